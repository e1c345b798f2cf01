#include "app/tasks/VersionCheck.h"

#include <optional>
#include <string>

#include "app/outcome/DeviceJson.h"
#include "app/outcome/ExitStatus.h"
#include "app/tasks/DeviceText.h"
#include "engine/UpgradeEngine.h"
#include "platform/DeviceGroup.h"
#include "platform/FirmwareVersion.h"
#include "platform/text/Format.h"
#include "platform/text/JsonLine.h"
#include "platform/text/PrintableText.h"
#include "platform/text/ProgramTexts.h"
#include "platform/text/TextEncoding.h"

namespace {

// Takes the screen the engine would show instead of showing it. Detection is run without the
// waiting dialog, whose retries would go on talking to the device.
class CheckHost final : public EngineHost {
 public:
  int RunUpgradeDialog(const UpgradeDialogSetup& setup) override {
    if (!screen) screen = setup.screen;
    return 0;
  }
  void StartWaitingDialog(const WaitingDialogSetup&) override {}
  void PostQuit() override {}
  std::intptr_t SendToWindow(const std::u16string&, const std::u16string&, unsigned) override { return 0; }

  std::optional<UpgradeScreen> screen;
};

struct Verdict {
  const char* name;
  ExitStatus exit;
};

Verdict VerdictOf(const CheckHost& host, const DetectionReport& detection) {
  if (detection.accessProblem) return {"no-access", ExitStatus::kNoAccess};
  if (!host.screen)
    return {detection.detected ? "no-answer" : "not-found",
            detection.detected ? ExitStatus::kFailed : ExitStatus::kNoDevice};
  switch (*host.screen) {
    case UpgradeScreen::Offer: return {"upgrade-available", ExitStatus::kDeclined};
    case UpgradeScreen::UpToDate: return {"up-to-date", ExitStatus::kNothingToDo};
    case UpgradeScreen::NotFound: break;
  }
  return {"not-found", ExitStatus::kNoDevice};
}

// The device detection found, with the version it reported, if it answered.
std::optional<DeviceSummary> DetectedSummary(const DetectionReport& detection) {
  if (!detection.detected) return std::nullopt;
  const DetectedDevice& d = *detection.detected;
  DeviceSummary device{d.group, d.productId, d.path, detection.deviceInfo[kDeviceInfoModelCode], std::nullopt};
  if (detection.firstVersionSet) device.version = detection.firstVersion;
  return device;
}

// Which step of detection the device failed, and how, for a person.
std::string NoAnswerText(const DetectionReport& detection) {
  const char* step = detection.detectionFailure && detection.detectionFailure->step == "unlock"
                         ? _("the device did not accept the unlock")
                         : _("the device did not answer the version query");
  if (!detection.detectionFailure) return platform::Format(_("%s; nothing more was sent to it"), step);
  return platform::Format(_("%s (%s); nothing more was sent to it"), step, detection.detectionFailure->text.c_str());
}

std::string JsonLine(const Verdict& verdict, const std::optional<DeviceSummary>& device,
                     const DetectionReport& detection, const FirmwareVersion& expectedVersion) {
  platform::JsonObjectWriter line;
  line.Add("check", verdict.name).Add("exit", ExitCode(verdict.exit));
  AddDevice(line, device).Add("firmware", expectedVersion);
  // Why a device cannot be opened, where the system could be asked, and what mends it.
  if (detection.accessProblem && detection.accessProblem->diagnosis) {
    const AccessDiagnosis& diagnosis = *detection.accessProblem->diagnosis;
    line.Add("cause", AccessCaseName(diagnosis.accessCase)).Add("fix", diagnosis.command);
  }
  return line.Text();
}

void PrintText(const Verdict& verdict, const std::optional<DeviceSummary>& device, const DetectionReport& detection,
               const FirmwareVersion& expectedVersion, std::ostream& out) {
  if (device) {
    out << platform::Format(_("%s %s at %s"), _(platform::GroupName(device->group)), HexId(device->productId).c_str(),
                            platform::PrintableText(device->path).c_str());
    if (device->version) {
      out << platform::Format(_(": firmware %s, model %d"), platform::VersionText(*device->version).c_str(),
                              int(device->modelCode));
    }
    out << '\n';
  }
  const std::string package = platform::VersionText(expectedVersion);
  switch (verdict.exit) {
    case ExitStatus::kDeclined:
      out << platform::Format(_("an upgrade to firmware %s is available (start rirud-uvariza to install it)"),
                              package.c_str())
          << '\n';
      break;
    case ExitStatus::kNothingToDo:
      out << platform::Format(_("the firmware is current or newer than %s: nothing to do"), package.c_str()) << '\n';
      break;
    case ExitStatus::kNoAccess: {
      // The node's name came from the system and is shown escaped; the advice around it is ours,
      // with its own line breaks.
      AccessProblem shown = *detection.accessProblem;
      shown.node = platform::PrintableText(shown.node);
      out << platform::ToUtf8(AccessProblemBody(shown)) << '\n';
      if (shown.diagnosis) {
        out << platform::PrintableText(DescribeAccessCase(shown)) << '\n';
        if (!shown.diagnosis->command.empty()) {
          out << _("To mend it, run:") << "\n  " << platform::PrintableText(shown.diagnosis->command) << '\n';
        }
      }
      break;
    }
    case ExitStatus::kNoDevice: out << _("no supported keyboard or mouse is connected") << '\n'; break;
    default: out << NoAnswerText(detection) << '\n'; break;
  }
}

}  // namespace

DeviceVersionFound FindDeviceVersion(platform::HidSystem& system, platform::Clock& clock) {
  CheckHost host;
  UpgradeEngine engine(clock, system, host);
  engine.DetectAndCheck(false, true, 0);
  const DetectionReport detection = engine.Detection();
  return {VerdictOf(host, detection).exit, DetectedSummary(detection), engine.ExpectedVersion()};
}

int RunVersionCheck(platform::HidSystem& system, platform::Clock& clock, bool json, std::ostream& out) {
  CheckHost host;
  UpgradeEngine engine(clock, system, host);
  engine.DetectAndCheck(false, true, 0);

  const DetectionReport detection = engine.Detection();
  const Verdict verdict = VerdictOf(host, detection);
  const std::optional<DeviceSummary> device = DetectedSummary(detection);
  if (json) {
    out << JsonLine(verdict, device, detection, engine.ExpectedVersion()) << '\n';
  } else {
    PrintText(verdict, device, detection, engine.ExpectedVersion(), out);
  }
  out.flush();
  return ExitCode(verdict.exit);
}

int ReportBusyCheck(bool json, std::ostream& out) {
  if (!json) return ExitCode(ExitStatus::kBusy);
  platform::JsonObjectWriter line;
  line.Add("check", "busy").Add("exit", ExitCode(ExitStatus::kBusy));
  out << AddDevice(line, std::nullopt).Add("firmware", kPackageVersion).Text() << '\n';
  out.flush();
  return ExitCode(ExitStatus::kBusy);
}
