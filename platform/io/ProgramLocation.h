#pragma once

#include <string>

namespace platform {

// The path of the running program's executable (/proc/self/exe); empty when the system does not
// say.
std::string ExecutablePath();

}  // namespace platform
