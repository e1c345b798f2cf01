#pragma once

#include <string_view>

#include "app/outcome/RunOutcome.h"

// How a run ended, in words for people and in their language ("upgraded", "already up to date");
// JSON and the history file keep ResultName's English names.
const char* ResultText(RunResult result);

// The same for a name as ResultName gives it (read back from the history); an unknown name comes
// back as it is.
const char* ResultText(const char* name);
