// Every screen of the program, in English and in Simplified Chinese, laid out with the fonts this
// system resolves: each text must fit its rectangle and keep clear of the buttons shown with it.

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/AccessProblem.h"
#include "tests/workflow/EveryScreen.h"
#include "tests/workflow/ProgramTexts.h"
#include "tests/workflow/WorkflowRig.h"

namespace workflow_test {
namespace {

using platform::Rect;

std::string Show(const Rect& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

bool Inside(const Rect& line, const Rect& rect) {
  return line.left >= rect.left && line.top >= rect.top && line.right <= rect.right && line.bottom <= rect.bottom;
}

// What is wrong with the lines of one text, one line per fault; empty when they fit. `margin`
// keeps the lines that far from the window's bottom edge.
std::string LineFaults(const PlacedText& text, const std::vector<Rect>& lines, const ScreenLayout& layout, int margin) {
  std::string faults;
  for (const Rect& line : lines) {
    const std::string where = text.slot + " " + Utf8(text.text) + ": a line at " + Show(line);
    if (!Inside(line, text.rect)) faults += where + " leaves its rectangle " + Show(text.rect) + "\n";
    if (line.IsEmpty()) continue;
    if (line.bottom > layout.client.bottom - margin) {
      faults += where + " comes closer than " + std::to_string(margin) + " pixels to the window's edge\n";
    }
    for (const Rect& button : layout.buttons) {
      if (!line.Intersect(button).IsEmpty()) faults += where + " runs under the button at " + Show(button) + "\n";
    }
  }
  return faults;
}

// What is wrong with one screen's layout; empty when everything fits.
std::string LayoutFaults(const ScreenLayout& layout, int margin = 0) {
  std::string faults;
  for (const PlacedText& text : layout.texts) faults += LineFaults(text, text.lines, layout, margin);
  return faults;
}

struct Language {
  const char* name;
  int table;
};

void PrintTo(const Language& language, std::ostream* out) { *out << language.name; }

class ScreenLayoutTest : public EveryScreenTest, public ::testing::WithParamInterface<Language> {
 protected:
  void SetUp() override {
    EveryScreenTest::SetUp();
    SelectTable(GetParam().table);
  }
};

TEST_P(ScreenLayoutTest, EveryTextFitsAndKeepsClearOfTheButtons) {
  ShowEveryScreen();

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

// The screen for a keyboard that is found but may not be opened, at both scales in both
// languages: its texts fit, keep clear of EXIT, and end a margin above the window's bottom, with
// the rule named as the source tree has it and as an installed package has it (the longer).
class AccessProblemLayoutTest : public WorkflowTest, public ::testing::WithParamInterface<std::tuple<Language, int>> {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    SelectTable(std::get<0>(GetParam()).table);
    display.SetScale(std::get<1>(GetParam()));
  }
};

TEST_P(AccessProblemLayoutTest, FoundButNotOpenedFitsWithAMargin) {
  constexpr int kMargin = 8;
  const int scale = std::get<1>(GetParam());
  platform::SimulatedFaults noPermission;
  noPermission.openError = EACCES;
  Plug(DeviceGroup::A, 0x0076, {5, 0, 0}, 5, noPermission);
  const std::u16string status = AccessProblemStatus(AccessProblem{});
  RunProgram([&] {
    ClickAction(NextScreen([&](const Shot& s) { return s.screen.status == status; }, "the access problem's screen"));
  });
  const Shot shot = Shots().back();
  ASSERT_EQ(shot.screen.status, status) << Transcript();
  EXPECT_EQ(LayoutFaults(shot.layout, kMargin), "");

  const AccessProblem problem{"/dev/hidraw2", EACCES};
  ASSERT_EQ(shot.screen.body, AccessProblemBody(problem)) << Transcript();
  // The status line that names the case, for every case a real node can have.
  for (const PlacedText& text : shot.layout.texts) {
    if (text.slot != std::string("status")) continue;
    for (const AccessCase accessCase : {AccessCase::kRuleMissing, AccessCase::kRuleNotApplied, AccessCase::kNoLogind,
                                        AccessCase::kNoSeat, AccessCase::kNotInGroup, AccessCase::kGranted}) {
      AccessProblem diagnosed = problem;
      diagnosed.diagnosis = AccessDiagnosis{accessCase, ""};
      diagnosed.facts.ruleGroup = "plugdev";
      const std::u16string named = AccessProblemStatus(diagnosed);
      EXPECT_EQ(LineFaults(text, MeasureLinesAsPainted(named, text.rect, text.format, text.font, scale), shot.layout,
                           kMargin),
                "")
          << AccessCaseName(accessCase);
    }
  }
  for (const PlacedText& text : shot.layout.texts) {
    if (text.slot != std::string("body")) continue;
    const std::u16string installed = AccessProblemBody(problem, RIRUD_INSTALLED_UDEV_RULE_FOR_TEST);
    EXPECT_EQ(LineFaults(text, MeasureLinesAsPainted(installed, text.rect, text.format, text.font, scale), shot.layout,
                         kMargin),
              "");
  }
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndScales, AccessProblemLayoutTest,
                         ::testing::Combine(::testing::Values(Language{"English", 4000},
                                                              Language{"SimplifiedChinese", 4008}),
                                            ::testing::Values(1, 2)),
                         [](const ::testing::TestParamInfo<std::tuple<Language, int>>& param) {
                           return std::string(std::get<0>(param.param).name) + "AtScale" +
                                  std::to_string(std::get<1>(param.param));
                         });

// The check itself: a line past the right edge, a line under a button and, with a margin, a line
// too near the window's bottom are all reported.
TEST(ScreenLayoutCheck, ReportsCutTextTextUnderAButtonAndTextAtTheEdge) {
  ScreenLayout layout;
  layout.client = Rect{0, 0, 500, 353};
  layout.buttons = {Rect{307, 294, 481, 339}};
  const auto placed = [](const char* slot, const char16_t* text, Rect rect, std::vector<Rect> lines) {
    PlacedText placedText;
    placedText.slot = slot;
    placedText.text = text;
    placedText.rect = rect;
    placedText.lines = std::move(lines);
    return placedText;
  };
  layout.texts = {placed("body", u"x", Rect{25, 240, 500, 353}, {Rect{25, 240, 25, 256}, Rect{25, 288, 320, 304}}),
                  placed("message", u"y", Rect{25, 132, 500, 353}, {Rect{25, 132, 510, 156}}),
                  placed("status", u"z", Rect{25, 144, 500, 353}, {Rect{25, 330, 200, 350}})};
  const std::string faults = LayoutFaults(layout);
  EXPECT_NE(faults.find("body x: a line at (25,288)-(320,304) runs under the button"), std::string::npos) << faults;
  EXPECT_NE(faults.find("message y: a line at (25,132)-(510,156) leaves its rectangle"), std::string::npos) << faults;
  EXPECT_EQ(std::count(faults.begin(), faults.end(), '\n'), 2);
  const std::string withMargin = LayoutFaults(layout, 8);
  EXPECT_NE(withMargin.find("status z: a line at (25,330)-(200,350) comes closer than 8 pixels"), std::string::npos)
      << withMargin;
  EXPECT_EQ(std::count(withMargin.begin(), withMargin.end(), '\n'), 3);
}

}  // namespace
}  // namespace workflow_test
