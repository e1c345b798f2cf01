#include "app/outcome/ResultLine.h"

#include <cstdio>

#include "app/frontend/ScreenReport.h"
#include "engine/FirmwareVersion.h"

namespace {

std::string VersionJson(const FirmwareVersion& v) { return "\"" + platform::VersionText(v) + "\""; }

std::string DeviceJson(const DeviceSummary& device) {
  char product[8];
  std::snprintf(product, sizeof product, "%04x", static_cast<unsigned>(device.productId));
  return std::string("{\"group\":\"") + platform::GroupName(device.group) + "\",\"product\":\"" + product +
         "\",\"path\":" + JsonString(std::string_view(device.path)) + ",\"model\":" + std::to_string(device.modelCode) +
         ",\"version\":" + VersionJson(device.version) + "}";
}

}  // namespace

std::string FormatResultLine(const RunOutcome& outcome) {
  std::string line = std::string("{\"result\":\"") + ResultName(outcome.result) + "\"";
  line += ",\"exit\":" + std::to_string(ExitCode(ExitStatusOf(outcome.result)));
  line += ",\"device\":" + (outcome.device ? DeviceJson(*outcome.device) : std::string("null"));
  line += ",\"new_version\":" + (outcome.newVersion ? VersionJson(*outcome.newVersion) : std::string("null"));
  line += ",\"firmware\":" + VersionJson(kPackageVersion);
  return line + "}";
}
