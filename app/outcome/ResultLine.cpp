#include "app/outcome/ResultLine.h"

#include "app/outcome/DeviceJson.h"
#include "engine/FirmwareVersion.h"
#include "platform/text/JsonLine.h"

std::string FormatResultLine(const RunOutcome& outcome) {
  platform::JsonObjectWriter line;
  line.Add("result", ResultName(outcome.result)).Add("exit", ExitCode(ExitStatusOf(outcome.result)));
  AddDevice(line, outcome.device);
  return line.Add("new_version", outcome.newVersion).Add("firmware", kPackageVersion).Text();
}
