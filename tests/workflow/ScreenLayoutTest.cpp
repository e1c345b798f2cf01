// Every screen of the program, in English and in Simplified Chinese, laid out with the fonts this
// system resolves: each text must fit its rectangle and keep clear of the buttons shown with it.

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <set>
#include <string>

#include "tests/workflow/ProgramTexts.h"
#include "tests/workflow/WorkflowRig.h"

namespace workflow_test {
namespace {

using platform::DeviceGroup;
using platform::Rect;

constexpr std::uint8_t kQuery = 17;

std::string Show(const Rect& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

bool Inside(const Rect& line, const Rect& rect) {
  return line.left >= rect.left && line.top >= rect.top && line.right <= rect.right && line.bottom <= rect.bottom;
}

// What is wrong with one screen's layout, one line per fault; empty when everything fits.
std::string LayoutFaults(const ScreenLayout& layout) {
  std::string faults;
  for (const PlacedText& text : layout.texts) {
    for (const Rect& line : text.lines) {
      const std::string where = text.slot + " " + Utf8(text.text) + ": a line at " + Show(line);
      if (!Inside(line, text.rect)) faults += where + " leaves its rectangle " + Show(text.rect) + "\n";
      if (line.IsEmpty()) continue;
      for (const Rect& button : layout.buttons) {
        if (!line.Intersect(button).IsEmpty()) faults += where + " runs under the button at " + Show(button) + "\n";
      }
    }
  }
  return faults;
}

struct Language {
  const char* name;
  int table;
};

void PrintTo(const Language& language, std::ostream* out) { *out << language.name; }

class ScreenLayoutTest : public WorkflowTest, public ::testing::WithParamInterface<Language> {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    SelectTable(GetParam().table);
  }

  // An upgrade that succeeds, with the restart message of its device group.
  void Upgrade(DeviceGroup group, std::uint16_t productId, std::uint8_t model, const char16_t* restart) {
    const auto device = Plug(group, productId, {5, 0, 0}, model);
    RunProgram([&] {
      ClickAction(NextScreenWithBody(kOfferBody));
      NextScreenWithMessage(kReprogramming);
      NextScreenWithMessage(restart);
      if (group == DeviceGroup::B) {
        // A mouse that is back but silent brings the initialisation message.
        platform::SimulatedFaults silent;
        silent.noResponse = true;
        device->SetFaults(silent);
        NextScreenWithMessage(kInitialize);
        device->SetFaults({});
      }
      ClickAction(NextScreenWithBody(kSuccessBody));
    });
    hid.Unplug(device);
  }
};

TEST_P(ScreenLayoutTest, EveryTextFitsAndKeepsClearOfTheButtons) {
  // Not found, then up to date.
  RunProgram([&] { ClickAction(NextScreenWithBody(kNotFoundBody)); });
  auto device = Plug(DeviceGroup::A, 0x0076, {6, 0, 0}, 5);
  RunProgram([&] { ClickAction(NextScreenWithBody(kUpToDateBody)); });
  hid.Unplug(device);

  // The offer, the transfer with both its warnings, each restart message and both results.
  Upgrade(DeviceGroup::A, 0x0076, 5, kKeyboardRestart);
  Upgrade(DeviceGroup::B, 0x0078, 7, kMouseRestart);
  platform::SimulatedFaults failing;
  failing.writeFailure = platform::SimulatedIoFailure{EIO, platform::kForever, 9, 10};
  device = Plug(DeviceGroup::A, 0x0076, {5, 0, 0}, 5, failing);
  RunProgram([&] {
    ClickAction(NextScreenWithBody(kOfferBody));
    ClickAction(NextScreenWithBody(kFailureBody));
  });
  hid.Unplug(device);

  // Old firmware: the requests to unplug and to connect the device again.
  platform::SimulatedFaults lastAcknowledgementLost;
  lastAcknowledgementLost.readFailure = platform::SimulatedIoFailure{EIO, platform::kForever, 9, 574};
  device = Plug(DeviceGroup::A, 0x0074, {1, 3, 7}, 5, lastAcknowledgementLost);
  RunProgram([&] {
    ClickAction(NextScreenWithBody(kOfferBody));
    NextScreenWithMessage(kUnplug);
    hid.Unplug(device);
    NextScreenWithMessage(kConnect);
    platform::SimulatedDeviceConfig reprogrammed;
    reprogrammed.group = DeviceGroup::A;
    reprogrammed.productId = 0x0074;
    reprogrammed.firmware = {6, 0, 0};
    device = hid.Plug(reprogrammed);
    ClickAction(NextScreenWithBody(kSuccessBody));
  });
  hid.Unplug(device);

  // A first query that fails: the waiting dialog.
  platform::SimulatedFaults firstQueryFails;
  firstQueryFails.badAcknowledgements = 100 * 20;
  firstQueryFails.badAcknowledgementCommand = kQuery;
  Plug(DeviceGroup::A, 0x0076, {6, 0, 0}, 5, firstQueryFails);
  RunProgram([&] { ClickAction(NextScreenWithBody(kUpToDateBody)); },
             [](CRirudUvarizaDlg& program) {
               for (const auto& waiting : program.WaitingDialogs()) waiting->WaitForThreads();
             });

  const std::vector<Shot> shots = Shots();
  std::set<std::u16string> seen;
  for (const Shot& shot : shots) {
    for (const PlacedText& text : shot.layout.texts) seen.insert(text.text);
    EXPECT_EQ(LayoutFaults(shot.layout), "");
  }
  // Every screen was there to be checked.
  for (const char16_t* english : {kNotFoundBody, kUpToDateBody, kOfferBody, kTransferMessage, kTransferBody,
                                  kFinalWarningBody, kReprogramming, kKeyboardRestart, kMouseRestart, kInitialize,
                                  kUnplug, kConnect, kSuccessBody, kFailureBody, u"Loading Profiles"}) {
    EXPECT_TRUE(seen.contains(T(english))) << "never shown: " << Utf8(T(english)) << "\n" << Transcript();
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, ScreenLayoutTest,
                         ::testing::Values(Language{"English", 4000}, Language{"SimplifiedChinese", 4008}),
                         [](const ::testing::TestParamInfo<Language>& param) { return std::string(param.param.name); });

// The check itself: a line past the right edge and a line under a button are both reported.
TEST(ScreenLayoutCheck, ReportsCutTextAndTextUnderAButton) {
  ScreenLayout layout;
  layout.buttons = {Rect{307, 294, 481, 339}};
  layout.texts = {PlacedText{"body", u"x", Rect{25, 240, 500, 353}, {Rect{25, 240, 25, 256}, Rect{25, 288, 320, 304}}},
                  PlacedText{"message", u"y", Rect{25, 132, 500, 353}, {Rect{25, 132, 510, 156}}}};
  const std::string faults = LayoutFaults(layout);
  EXPECT_NE(faults.find("body x: a line at (25,288)-(320,304) runs under the button"), std::string::npos) << faults;
  EXPECT_NE(faults.find("message y: a line at (25,132)-(510,156) leaves its rectangle"), std::string::npos) << faults;
  EXPECT_EQ(std::count(faults.begin(), faults.end(), '\n'), 2);
}

}  // namespace
}  // namespace workflow_test
