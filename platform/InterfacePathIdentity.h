#pragma once

#include <string>
#include <string_view>

namespace platform {

// When two interface paths name the same interface. The backends list paths in lower case, but a
// device notice may spell the same path in upper case, so a path is folded to its normal form
// where it enters the code that compares it, and compared in that form alone. Only the ASCII
// letters A-Z fold: a path is bytes, not text in the user's locale.

// The path in its normal form: A-Z folded onto a-z, every other byte kept.
std::string NormalisedInterfacePath(std::string_view path);

// Whether `a` and `b` name the same interface: their normal forms are equal.
bool SameInterface(std::string_view a, std::string_view b);

// Whether `part` (ids such as "vid_2D9B&pid_0074&mi_02", or a vendor's "vid_2d9b") occurs in
// `path`, compared in the normal form. An empty `part` occurs in every path.
bool InterfacePathContains(std::string_view path, std::string_view part);

}  // namespace platform
