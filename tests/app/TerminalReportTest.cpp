#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/frontend/TerminalReport.h"
#include "platform/Clock.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(TerminalReport, WrappedLinesJoinWithASpaceExceptBetweenChineseCharacters) {
  struct Row {
    std::u16string text;
    std::string line;
  };
  const Row rows[] = {
      {u"Your KORVEX 6.0\r\nis currently on\r\nVersion  5.2.1", "Your KORVEX 6.0 is currently on Version 5.2.1"},
      {u"您的 KORVEX 6.0\r\n目前正在使用\r\n版本 5.2.1", "您的 KORVEX 6.0 目前正在使用版本 5.2.1"},
      {u"断开设备\n可能损害您的设备。", "断开设备可能损害您的设备。"},
      {u"固件 \n 6.0.0", "固件 6.0.0"},
      {u"正在使用 版本", "正在使用 版本"},  // a blank the text has itself stays
      {u"  \r\n升级\t\n", "升级"},
  };
  for (const Row& row : rows) EXPECT_EQ(TerminalReport::OneLine(row.text), row.line);
}

// After UPGRADE NOW: neither the offer's texts again without buttons, nor a count of seconds
// during the pause before the first block; past a minute the wait counts minutes.
TEST(TerminalReport, TheTransfersFirstMomentsAreNoWaitAndALongWaitCountsMinutes) {
  platform::VirtualClock clock;
  std::ostringstream out;
  TerminalWriter writer(
      out, out, true,
      [] {
        return TerminalTraits{80, false};
      },
      [] { return 0u; });
  {
    TerminalReport report(writer, clock, false);
    ScreenDescription offer;
    offer.name = "offer";
    offer.body = u"With this upgrade package your product";
    offer.buttons = {u"UPGRADE NOW"};
    report.Painted(&report, "upgrade", offer);

    ScreenDescription cleared = offer;  // the buttons gone, the transfer's texts not yet up
    cleared.name = "transfer";
    cleared.buttons.clear();
    report.Painted(&report, "upgrade", cleared);
    ScreenDescription transfer = cleared;
    transfer.message = u"Transfer in progress ...";
    transfer.body = u"Do not disconnect your device until the transfer is complete.";
    report.Painted(&report, "upgrade", transfer);
    clock.SleepFor(2000);  // the pause after the header
    transfer.progress = ScreenDescription::Progress{575, 0, 575};
    report.Painted(&report, "upgrade", transfer);

    ScreenDescription wait = transfer;
    wait.name = "reprogramming";
    wait.message = u"Transfer completed. Reprogramming the device now.";
    wait.awaitingDevice = true;
    report.Painted(&report, "upgrade", wait);
    clock.SleepFor(61000);
  }
  const std::string text = out.str();
  EXPECT_EQ(text.find("With this upgrade package"), text.rfind("With this upgrade package")) << text;
  EXPECT_LT(text.find("block 575 of 575"), text.find("waiting: ")) << text;
  EXPECT_TRUE(Contains(text, "waiting: 50 s")) << text;
  EXPECT_TRUE(Contains(text, "waiting: 1 min 0 s")) << text;
}

}  // namespace
