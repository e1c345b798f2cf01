#pragma once

#include "platform/text/ProgramTexts.h"

namespace platform {

// The two kinds of supported device: group A are the keyboards, group B the mice. It lives in the
// platform layer because the simulated devices, which sit there, belong to a group too.
enum class DeviceGroup { A, B };

// The group's name wherever the program writes one for people or scripts: as it is in JSON and
// the history, and through _() in a line for people.
constexpr const char* GroupName(DeviceGroup group) { return group == DeviceGroup::A ? N_("keyboard") : N_("mouse"); }

}  // namespace platform
