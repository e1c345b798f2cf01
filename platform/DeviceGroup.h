#pragma once

namespace platform {

// The two kinds of supported device: group A are the keyboards, group B the mice. It lives in the
// platform layer because the simulated devices, which sit there, belong to a group too.
enum class DeviceGroup { A, B };

// The group's name wherever the program writes one for people or scripts.
constexpr const char* GroupName(DeviceGroup group) { return group == DeviceGroup::A ? "keyboard" : "mouse"; }

}  // namespace platform
