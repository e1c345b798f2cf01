#include "app/tasks/VersionCheck.h"

#include <optional>
#include <string>

#include "app/outcome/ExitStatus.h"
#include "app/tasks/DeviceChoice.h"
#include "app/tasks/DeviceText.h"
#include "engine/UpgradeEngine.h"
#include "platform/FirmwareVersion.h"
#include "platform/JsonLine.h"
#include "platform/PrintableText.h"
#include "platform/TextEncoding.h"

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

Verdict VerdictOf(const CheckHost& host, const UpgradeEngine& engine) {
  if (engine.accessProblem) return {"no-access", ExitStatus::kNoAccess};
  if (!host.screen)
    return {engine.detected ? "no-answer" : "not-found", engine.detected ? ExitStatus::kFailed : ExitStatus::kNoDevice};
  switch (*host.screen) {
    case UpgradeScreen::Offer: return {"upgrade-available", ExitStatus::kDeclined};
    case UpgradeScreen::UpToDate: return {"up-to-date", ExitStatus::kNothingToDo};
    case UpgradeScreen::NotFound: break;
  }
  return {"not-found", ExitStatus::kNoDevice};
}

std::string DeviceJson(const UpgradeEngine& engine, bool versionKnown) {
  if (!engine.detected) return "null";
  const DetectedDevice& d = *engine.detected;
  return std::string("{\"group\":\"") + GroupName(d.group) + "\",\"product\":\"" + HexId(d.productId) +
         "\",\"path\":" + platform::JsonQuoted(d.path) + ",\"model\":" + std::to_string(engine.deviceInfo[3]) +
         ",\"version\":" + (versionKnown ? "\"" + platform::VersionText(engine.firstVersion) + "\"" : "null") + "}";
}

// Which step of detection the device failed, and how, for a person.
std::string NoAnswerText(const UpgradeEngine& engine) {
  const std::string step = engine.detectionFailure && engine.detectionFailure->step == "unlock"
                               ? "the device did not accept the unlock"
                               : "the device did not answer the version query";
  const std::string how = engine.detectionFailure ? " (" + engine.detectionFailure->text + ")" : "";
  return step + how + "; nothing more was sent to it";
}

void PrintText(const Verdict& verdict, const UpgradeEngine& engine, bool versionKnown, std::ostream& out) {
  if (engine.detected) {
    const DetectedDevice& d = *engine.detected;
    out << GroupName(d.group) << " " << HexId(d.productId) << " at " << platform::PrintableText(d.path);
    if (versionKnown)
      out << ": firmware " << platform::VersionText(engine.firstVersion) << ", model " << int(engine.deviceInfo[3]);
    out << '\n';
  }
  const std::string package = platform::VersionText(engine.expectedVersion);
  switch (verdict.exit) {
    case ExitStatus::kDeclined:
      out << "an upgrade to firmware " << package << " is available (start rirud-uvariza to install it)\n";
      break;
    case ExitStatus::kNothingToDo:
      out << "the firmware is current or newer than " << package << ": nothing to do\n";
      break;
    case ExitStatus::kNoAccess:
      out << platform::PrintableText(platform::ToUtf8(AccessProblemBody(*engine.accessProblem))) << '\n';
      break;
    case ExitStatus::kNoDevice: out << "no supported keyboard or mouse is connected\n"; break;
    default: out << NoAnswerText(engine) << '\n'; break;
  }
}

}  // namespace

int RunVersionCheck(platform::HidSystem& system, platform::Clock& clock, bool json, std::ostream& out) {
  CheckHost host;
  UpgradeEngine engine(clock, system, host);
  engine.DetectAndCheck(false, true, 0);

  const Verdict verdict = VerdictOf(host, engine);
  const bool versionKnown = engine.firstVersionSet;
  if (json) {
    out << "{\"check\":\"" << verdict.name << "\",\"exit\":" << ExitCode(verdict.exit)
        << ",\"device\":" << DeviceJson(engine, versionKnown) << ",\"firmware\":\""
        << platform::VersionText(engine.expectedVersion) << "\"}\n";
  } else {
    PrintText(verdict, engine, versionKnown, out);
  }
  out.flush();
  return ExitCode(verdict.exit);
}
