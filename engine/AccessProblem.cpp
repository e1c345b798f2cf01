#include "engine/AccessProblem.h"

#include <cerrno>
#include <cstring>

#include "localization/PortTexts.h"
#include "platform/Format.h"
#include "platform/ProgramLocation.h"
#include "platform/ProgramTexts.h"
#include "platform/TextEncoding.h"

namespace {

constexpr std::string_view kInstalledPrefix = "/usr/";

void ReplaceFirst(std::u16string& text, std::u16string_view marker, const std::u16string& value) {
  if (const std::size_t at = text.find(marker); at != std::u16string::npos) {
    text.replace(at, marker.size(), value);
  }
}

}  // namespace

bool IsAccessError(int error) { return error == EACCES || error == EPERM; }

std::string UdevRuleFor(std::string_view executable) {
  return executable.starts_with(kInstalledPrefix) ? RIRUD_INSTALLED_UDEV_RULE : RIRUD_SOURCE_UDEV_RULE;
}

std::string UdevRule() { return UdevRuleFor(platform::ExecutablePath()); }

std::string DescribeNoAccess(const AccessProblem& problem) {
  return platform::Format(_("open %s: %s; the udev rule %s gives your login access to the device: install it if "
                            "it is missing (see README), then unplug and reconnect the device"),
                          problem.node.c_str(), std::strerror(problem.error), UdevRule().c_str());
}

std::u16string AccessProblemStatus() { return TranslatePortText(kNoAccessStatusText); }

std::u16string AccessProblemBody(const AccessProblem& problem, const std::string& rule) {
  std::u16string body = TranslatePortText(kNoAccessBodyText);
  // The values go in last first: a node name cannot then smuggle in a marker of its own.
  ReplaceFirst(body, u"%3", platform::FromUtf8(rule));
  ReplaceFirst(body, u"%2", platform::FromUtf8(std::strerror(problem.error)));
  ReplaceFirst(body, u"%1", platform::FromUtf8(problem.node));
  return body;
}
