#include "platform/InterfacePathIdentity.h"

#include <algorithm>

namespace platform {

namespace {

char Folded(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameFolded(char a, char b) { return Folded(a) == Folded(b); }

}  // namespace

std::string NormalisedInterfacePath(std::string_view path) {
  std::string normalised(path);
  std::transform(normalised.begin(), normalised.end(), normalised.begin(), Folded);
  return normalised;
}

bool SameInterface(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameFolded);
}

bool InterfacePathContains(std::string_view path, std::string_view part) {
  return std::search(path.begin(), path.end(), part.begin(), part.end(), SameFolded) != path.end() || part.empty();
}

}  // namespace platform
