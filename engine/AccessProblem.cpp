#include "engine/AccessProblem.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "localization/PortTexts.h"
#include "platform/Format.h"
#include "platform/ProgramTexts.h"
#include "platform/TextEncoding.h"

namespace {

void ReplaceFirst(std::u16string& text, std::u16string_view marker, const std::u16string& value) {
  if (const std::size_t at = text.find(marker); at != std::u16string::npos) {
    text.replace(at, marker.size(), value);
  }
}

}  // namespace

std::string DescribeNoAccess(const AccessProblem& problem) {
  return platform::Format(_("open %s: %s; install packaging/70-rirud-uvariza.rules (see README) to give your "
                            "login access to the device, then unplug and reconnect it"),
                          problem.node.c_str(), std::strerror(problem.error));
}

bool IsAccessError(int error) { return error == EACCES || error == EPERM; }

std::u16string AccessProblemBody(const AccessProblem& problem) {
  std::u16string body = TranslatePortText(kNoAccessBodyText);
  // The reason goes in first: a node name cannot then smuggle in a marker of its own.
  ReplaceFirst(body, u"%2", platform::FromUtf8(std::strerror(problem.error)));
  ReplaceFirst(body, u"%1", platform::FromUtf8(problem.node));
  return body;
}
