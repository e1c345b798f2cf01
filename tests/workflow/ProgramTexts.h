#pragma once

#include "localization/ScreenTexts.h"

// The program's English texts as the screens are checked against them (each is turned into the
// selected table's form with T()).
namespace workflow_test {

using namespace screen_text;

}  // namespace workflow_test
