#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/TextColumns.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeScreen.h"
#include "tests/support/FolderTest.h"
#include "tests/support/LeakCheckOptions.h"
#include "tests/support/OutputLines.h"
#include "tests/support/TerminalProcess.h"

using testsupport::ChildProcess;
using testsupport::Contains;
using testsupport::Lines;
using testsupport::RunProgram;
using testsupport::TerminalProcess;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every run gets its own runtime folder (the single-instance lock lives there), its own state
// folder (the history) and no settings.
class ProgramTest : public testsupport::FolderTest {
 protected:
  std::vector<std::string> Env(const std::string& lang = "C") const {
    return {"XDG_RUNTIME_DIR=" + folder_,
            "XDG_STATE_HOME=" + folder_ + "/state",
            "RIRUD_UVARIZA_SETTINGS=" + folder_ + "/none.conf",
            "LANGUAGE=",
            "LC_ALL=",
            "LC_MESSAGES=",
            "LANG=" + lang,
            "TERM=xterm"};
  }
};

}  // namespace

// The problem stays on screen: two lines, the second pointing to --help, in either language.
TEST_F(ProgramTest, BadOptionsPrintTheProblemAndWhereTheOptionsAreAndExitTwo) {
  for (const char* lang : {"C", "zh_CN.UTF-8"}) {
    for (const char* bad : {"--frobnicate", "--simulate=tablet", "--simulate=keyboard,version=9"}) {
      const auto run = RunProgram({RIRUD_PROGRAM, bad}, Env(lang));
      ASSERT_TRUE(run.status.has_value()) << bad;
      EXPECT_EQ(*run.status, 2) << bad;
      EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 2) << run.errors;
      EXPECT_TRUE(Contains(run.errors, "rirud-uvariza --help")) << run.errors;
      EXPECT_TRUE(run.output.empty()) << "nothing may run: " << run.output;
    }
  }
}

TEST_F(ProgramTest, VersionNamesTheBuildAndTheCarriedFirmware) {
  const auto run = RunProgram({RIRUD_PROGRAM, "--version"}, Env());
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, "rirud-uvariza " RIRUD_PROGRAM_VERSION " (carries firmware 6.0.0)\n");
}

// With no system bus to keep the machine awake through, the upgrade goes on and says so once.
TEST_F(ProgramTest, UnattendedUpgradeOfTheSimulatedKeyboardEndsInSuccess) {
  std::vector<std::string> env = Env();
  env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + folder_ + "/no-bus");
  const auto run =
      RunProgram({RIRUD_PROGRAM, "--simulate=keyboard,pid=0074,restart-ms=200", "--headless", "--yes"}, env);
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string warning = "rirud-uvariza: sleep could not be inhibited during the upgrade";
  ASSERT_TRUE(Contains(run.errors, warning)) << run.errors;
  EXPECT_FALSE(Contains(run.errors.substr(run.errors.find(warning) + 1), warning)) << run.errors;
  std::vector<std::string> lines = Lines(run.output);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.back().rfind("{\"result\":\"upgraded\"", 0), 0u) << lines.back();
  lines.pop_back();
  EXPECT_TRUE(Contains(lines.front(), "\"buttons\":[\"UPGRADE NOW\"]")) << lines.front();
  EXPECT_TRUE(Contains(lines.back(), "Firmware upgrade was successful!")) << lines.back();
  EXPECT_TRUE(Contains(lines.back(), "version 6.0.0")) << lines.back();
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("{\"dialog\":", 0), 0u) << "not a screen: " << line;
}

// How each kind of run ends: its exit status, and the result line as the last line of output
// with every line before it a screen.
struct EndingCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;  // standard input, which then ends
  int status;
  std::string resultStart;         // the result line begins with this ...
  std::string resultEnd;           // ... and ends with this
  std::string errorsMention = {};  // standard error says this
  std::string lang = "C";
  std::string errorsLack = {};  // and not this
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class ProgramEndingTest : public ProgramTest, public testing::WithParamInterface<EndingCase> {};

TEST_P(ProgramEndingTest, ExitStatusAndResultLine) {
  const EndingCase& c = GetParam();
  std::vector<std::string> args = {RIRUD_PROGRAM, "--headless"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const auto run = RunProgram(args, Env(c.lang), std::chrono::seconds(60), c.input);
  ASSERT_TRUE(run.status.has_value()) << "still running: " << run.output;
  EXPECT_EQ(*run.status, c.status) << run.output << run.errors;
  std::vector<std::string> lines = Lines(run.output);
  ASSERT_FALSE(lines.empty()) << run.errors;
  const std::string result = lines.back();
  EXPECT_EQ(result.rfind(c.resultStart, 0), 0u) << result;
  EXPECT_TRUE(result.size() >= c.resultEnd.size() && result.ends_with(c.resultEnd)) << result;
  lines.pop_back();
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("{\"dialog\":", 0), 0u) << "not a screen: " << line;
  EXPECT_TRUE(Contains(run.errors, c.errorsMention)) << run.errors;
  if (!c.errorsLack.empty()) {
    EXPECT_FALSE(Contains(run.errors, c.errorsLack)) << run.errors;
  }
  // An offer not taken sends nothing: no transfer screen was ever shown.
  if (c.status == 7) {
    EXPECT_FALSE(Contains(run.output, "Transfer in progress")) << run.output;
  }
}

const std::string kKeyboard0074 = R"({"group":"keyboard","product":"0074","path":")";

INSTANTIATE_TEST_SUITE_P(
    EveryEnding, ProgramEndingTest,
    testing::Values(EndingCase{"Upgraded",
                               {"--simulate=keyboard,pid=0074,restart-ms=200", "--yes"},
                               "",
                               0,
                               R"({"result":"upgraded","exit":0,"device":)" + kKeyboard0074,
                               R"(","model":14,"version":"5.2.1"},"new_version":"6.0.0","firmware":"6.0.0"})"},
                    EndingCase{"MouseUpgraded",
                               {"--simulate=mouse,version=1.3.7,restart-ms=100", "--yes"},
                               "",
                               0,
                               R"({"result":"upgraded","exit":0,"device":{"group":"mouse","product":"0078","path":")",
                               R"(","model":7,"version":"1.3.7"},"new_version":"6.0.0","firmware":"6.0.0"})"},
                    EndingCase{"FailedTransfer",
                               {"--simulate=keyboard,pid=0074,fault=transfer-error", "--yes"},
                               "",
                               1,
                               R"({"result":"failed","exit":1,"device":)" + kKeyboard0074,
                               R"(,"version":"5.2.1"},"new_version":null,"firmware":"6.0.0"})"},
                    EndingCase{"VersionNotRaised",
                               {"--simulate=keyboard,pid=0074,restart-ms=100,fault=old-version", "--yes"},
                               "",
                               1,
                               R"({"result":"failed","exit":1,"device":)" + kKeyboard0074,
                               R"("version":"5.2.1"},"new_version":"5.2.1","firmware":"6.0.0"})"},
                    EndingCase{"DeviceDoesNotAnswer",
                               {"--simulate=keyboard,fault=silent", "--yes"},
                               "",
                               1,
                               R"({"result":"failed","exit":1,"device":null,"new_version":null,"firmware":"6.0.0"})",
                               "}"},
                    EndingCase{"Current",
                               {"--simulate=keyboard,pid=0074,version=6.0.0", "--yes"},
                               "",
                               3,
                               R"({"result":"up-to-date","exit":3,"device":)" + kKeyboard0074,
                               R"(,"version":"6.0.0"},"new_version":null,"firmware":"6.0.0"})"},
                    EndingCase{"Newer",
                               {"--simulate=mouse,version=7.0.1"},
                               "",
                               3,
                               R"({"result":"up-to-date","exit":3,)",
                               R"("version":"7.0.1"},"new_version":null,"firmware":"6.0.0"})"},
                    EndingCase{"NoDevice",
                               {"--yes"},
                               "",
                               4,
                               R"({"result":"not-found","exit":4,"device":null,"new_version":null,"firmware":"6.0.0"})",
                               "}"},
                    EndingCase{"NoAccess",
                               {"--simulate=keyboard,fault=no-access", "--yes"},
                               "",
                               5,
                               R"({"result":"no-access","exit":5,"device":null,"new_version":null,"firmware":"6.0.0"})",
                               "}"},
                    // Answers on standard input.
                    EndingCase{"EndOfInputClosesTheOffer",
                               {"--simulate=keyboard,pid=0074"},
                               "",
                               7,
                               R"({"result":"declined","exit":7,"device":)" + kKeyboard0074,
                               R"(,"version":"5.2.1"},"new_version":null,"firmware":"6.0.0"})"},
                    EndingCase{"CloseTyped", {"--simulate"}, "Close\n", 7, R"({"result":"declined","exit":7,)", "}"},
                    // Only the first is named: endless wrong answers make no endless messages.
                    EndingCase{"WrongAnswersAreNamedOncePerScreenAndSkipped",
                               {"--simulate"},
                               "\n2\nupgrade\nexit\n",
                               7,
                               R"({"result":"declined","exit":7,)",
                               "}",
                               R"("2" is not a button of this screen)",
                               "C",
                               R"("upgrade")"},
                    EndingCase{"CaptionInAnyCaseThenEndOfInputExits",
                               {"--simulate=keyboard,restart-ms=100"},
                               "upgrade NOW\n",
                               0,
                               R"({"result":"upgraded","exit":0,)",
                               R"("new_version":"6.0.0","firmware":"6.0.0"})"},
                    EndingCase{"NumberThenExitTyped",
                               {"--simulate=mouse,restart-ms=100"},
                               "1\n exit \n",
                               0,
                               R"({"result":"upgraded","exit":0,"device":{"group":"mouse",)",
                               "}"},
                    EndingCase{"CaptionInTheCurrentLanguage",
                               {"--simulate=keyboard,restart-ms=100"},
                               "点击升级\n退出\n",
                               0,
                               R"({"result":"upgraded","exit":0,)",
                               "}",
                               "",
                               "zh_CN.UTF-8"},
                    EndingCase{"YesIgnoresInput",
                               {"--simulate=keyboard,restart-ms=100", "--yes"},
                               "close\n",
                               0,
                               R"({"result":"upgraded","exit":0,)",
                               "}"}),
    [](const testing::TestParamInfo<EndingCase>& row) { return row.param.name; });

TEST_F(ProgramTest, ChineseLocaleShowsChineseScreens) {
  const auto run =
      RunProgram({RIRUD_PROGRAM, "--simulate=keyboard,version=6.0.0", "--headless", "--yes"}, Env("zh_CN.UTF-8"));
  ASSERT_EQ(run.status, 3) << run.output;
  EXPECT_TRUE(Contains(run.output, "\"buttons\":[\"退出\"]")) << run.output;
  EXPECT_TRUE(Contains(run.output, "固件升级")) << run.output;
}

TEST_F(ProgramTest, WithoutADeviceTheNotFoundScreenEndsOnExit) {
  // No --simulate: the machine's own HID interfaces, where no supported device is plugged in.
  const auto run = RunProgram({RIRUD_PROGRAM, "--headless", "--yes"}, Env());
  ASSERT_EQ(run.status, 4) << run.output;
  EXPECT_TRUE(Contains(run.output, "Not found !")) << run.output;
  EXPECT_TRUE(Contains(run.output, "\"buttons\":[\"EXIT\"]")) << run.output;
}

TEST_F(ProgramTest, ASecondStartIsTurnedAwayWhileTheFirstRuns) {
  ChildProcess first;
  ASSERT_TRUE(first.Start({RIRUD_PROGRAM, "--simulate", "--headless"}, Env()));
  // The first instance shows its offer screen and waits for the user.
  ASSERT_TRUE(first.AwaitOutput("UPGRADE NOW", std::chrono::seconds(30))) << first.ReadErrors();

  const auto second = RunProgram({RIRUD_PROGRAM, "--simulate", "--headless", "--yes"}, Env());
  ASSERT_TRUE(second.status.has_value());
  EXPECT_EQ(*second.status, 6);
  EXPECT_TRUE(Contains(second.errors, "already running")) << second.errors;
  EXPECT_EQ(second.output, R"({"result":"busy","exit":6,"device":null,"new_version":null,"firmware":"6.0.0"})"
                           "\n");

  // A check talks to the device too, so it waits its turn as well.
  const auto check = RunProgram({RIRUD_PROGRAM, "--simulate", "--check"}, Env());
  EXPECT_EQ(check.status, 6) << check.errors;
  EXPECT_TRUE(Contains(check.errors, "another rirud-uvariza is running")) << check.errors;
  EXPECT_TRUE(check.output.empty()) << check.output;
}

// Started with standard output and error closed, the program must not let the files it opens
// take their numbers: its screens would go into the recording, its messages into its lock.
TEST_F(ProgramTest, ClosedStandardStreamsAreNotTakenByTheFilesItOpens) {
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(nothing, 0);
  const std::string recording = folder_ + "/session.jsonl";
  const auto status = testsupport::RunWithStreams(
      {RIRUD_PROGRAM, "--simulate=keyboard,pid=0074", "--headless", "--record", recording}, Env(), {nothing, -1, -1});
  close(nothing);
  EXPECT_EQ(status, 7) << "the offer is closed at the end of input";
  const std::vector<std::string> lines = Lines(ReadFile(recording));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"recording":"rirud-uvariza HID session","version":1})");
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with("{\"t\":")) << lines[i];
  EXPECT_EQ(ReadFile(folder_ + "/rirud-uvariza.lock"), "");
}

// Output that cannot be written is all a task makes, so the task failed; a run of the updater
// keeps the status of what happened to the device, and says what became of its output.
TEST_F(ProgramTest, OutputThatCannotBeWrittenIsNotTakenForSuccess) {
  const std::string history = folder_ + "/state/rirud-uvariza/history-simulated.jsonl";
  std::filesystem::create_directories(std::filesystem::path(history).parent_path());
  std::ofstream(history) << R"({"time":"2026-12-11T13:55:02Z","group":"keyboard","product":"0074","path":"p",)"
                            R"("model":14,"before":"5.2.1","after":"6.0.0","result":"upgraded","exit":0})"
                         << "\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string said;
  } cases[] = {
      {"list", {"--simulate", "--list", "--json"}, 1, "standard output could not be written: write: No space left"},
      {"check", {"--simulate", "--check"}, 1, "standard output could not be written: write: No space left"},
      {"history", {"--simulate", "--history", "--json"}, 1, "standard output could not be written: write: No space"},
      {"version", {"--version"}, 1, "standard output could not be written: write: No space left"},
      {"run", {"--simulate", "--headless"}, 7, "write: No space left on device; the exit status (7) is the run's own"},
  };
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string errors = folder_ + "/errors.txt";
    const int errorsFd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<std::string> args = {RIRUD_PROGRAM};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(testsupport::RunWithStreams(args, Env(), {nothing, full, errorsFd}), c.status);
    close(errorsFd);
    close(nothing);
    EXPECT_TRUE(Contains(ReadFile(errors), c.said)) << ReadFile(errors);
  }
  close(full);
}

TEST_F(ProgramTest, CheckSaysWhatAnUpgradeWouldDoAndExitsAccordingly) {
  const struct {
    const char* simulate;
    int status;
    const char* json;
    const char* text;
  } cases[] = {
      {"--simulate=keyboard,version=5.2.1", 7,
       "{\"check\":\"upgrade-available\",\"exit\":7,\"device\":{\"group\":\"keyboard\",\"product\":\"0076\","
       "\"path\":\"/dev/hidraw2 (usb-sim-1.1:1.2 vid_2d9b&pid_0076&mi_02)\",\"model\":14,\"version\":\"5.2.1\"},"
       "\"firmware\":\"6.0.0\"}\n",
       "keyboard 0076 at /dev/hidraw2 (usb-sim-1.1:1.2 vid_2d9b&pid_0076&mi_02): firmware 5.2.1, model 14\n"
       "an upgrade to firmware 6.0.0 is available (start rirud-uvariza to install it)\n"},
      {"--simulate=mouse,version=6.0.0", 3,
       "{\"check\":\"up-to-date\",\"exit\":3,\"device\":{\"group\":\"mouse\",\"product\":\"0078\","
       "\"path\":\"/dev/hidraw2 (usb-sim-1.1:1.2 vid_2d9b&pid_0078&mi_02)\",\"model\":7,\"version\":\"6.0.0\"},"
       "\"firmware\":\"6.0.0\"}\n",
       "mouse 0078 at /dev/hidraw2 (usb-sim-1.1:1.2 vid_2d9b&pid_0078&mi_02): firmware 6.0.0, model 7\n"
       "the firmware is current or newer than 6.0.0: nothing to do\n"},
      {"--simulate=keyboard,version=7.0.0", 3, "\"check\":\"up-to-date\"", "firmware 7.0.0"},
  };
  for (const auto& c : cases) {
    const auto json = RunProgram({RIRUD_PROGRAM, c.simulate, "--check", "--json"}, Env());
    EXPECT_EQ(json.status, c.status) << c.simulate << json.errors;
    EXPECT_TRUE(Contains(json.output, c.json)) << json.output;
    const auto text = RunProgram({RIRUD_PROGRAM, "--check", c.simulate}, Env());
    EXPECT_EQ(text.status, c.status) << c.simulate << text.errors;
    EXPECT_TRUE(Contains(text.output, c.text)) << text.output;
  }
  // Without a supported device: exit status 4.
  const auto none = RunProgram({RIRUD_PROGRAM, "--check", "--json"}, Env());
  EXPECT_EQ(none.status, 4) << none.errors;
  EXPECT_EQ(none.output, "{\"check\":\"not-found\",\"exit\":4,\"device\":null,\"firmware\":\"6.0.0\"}\n");
}

// --device takes the device's node with or without /dev/, its full path and its USB location; a
// device that is not there is bad usage before anything runs.
TEST_F(ProgramTest, DeviceIsNamedInEveryFormAndABadOneIsBadUsage) {
  const std::string path = "/dev/hidraw2 (usb-sim-1.1:1.2 vid_2d9b&pid_0076&mi_02)";
  for (const std::string& form :
       {std::string("hidraw2"), std::string("/dev/hidraw2"), path, std::string("usb:sim-1.1")}) {
    const auto chosen = RunProgram({RIRUD_PROGRAM, "--simulate", "--check", "--json", "--device", form}, Env());
    EXPECT_EQ(chosen.status, 7) << form << chosen.errors;
    EXPECT_TRUE(Contains(chosen.output, "\"path\":\"" + path + "\"")) << form << chosen.output;
  }
  for (const char* bad : {"/dev/hidraw9", "hidraw9", "usb:9-9", "usb:", "sim-1.1"}) {
    for (const char* task : {"--check", "--headless"}) {
      const auto run = RunProgram({RIRUD_PROGRAM, "--simulate", task, "--device", bad}, Env());
      EXPECT_EQ(run.status, 2) << task << " " << bad;
      EXPECT_TRUE(Contains(run.errors, std::string("--device ") + bad + ": no such HID device")) << run.errors;
      EXPECT_TRUE(run.output.empty()) << run.output;
    }
  }
}

TEST_F(ProgramTest, UpgradesOfTheSimulatedDeviceGoToTheirOwnHistory) {
  const auto run =
      RunProgram({RIRUD_PROGRAM, "--simulate=keyboard,pid=0074,restart-ms=100", "--headless", "--yes"}, Env());
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  // Neither a declined offer nor an up-to-date device is an upgrade.
  ASSERT_EQ(RunProgram({RIRUD_PROGRAM, "--simulate=keyboard,version=6.0.0", "--headless", "--yes"}, Env()).status, 3);

  const auto json = RunProgram({RIRUD_PROGRAM, "--history", "--simulate", "--json"}, Env());
  EXPECT_EQ(json.status, 0) << json.errors;
  const std::vector<std::string> lines = Lines(json.output);
  ASSERT_EQ(lines.size(), 1u) << json.output;
  EXPECT_TRUE(lines[0].starts_with("{\"time\":\"20")) << lines[0];
  EXPECT_TRUE(Contains(lines[0],
                       "\"group\":\"keyboard\",\"product\":\"0074\",\"path\":\"/dev/hidraw2 (usb-sim-1.1:1.2 "
                       "vid_2d9b&pid_0074&mi_02)\",\"model\":14,\"before\":\"5.2.1\",\"after\":\"6.0.0\","
                       "\"result\":\"upgraded\",\"exit\":0,\"reason\":null}"))
      << lines[0];

  const auto text = RunProgram({RIRUD_PROGRAM, "--history", "--simulate"}, Env());
  EXPECT_TRUE(Contains(text.output, "keyboard 0074 model 14  5.2.1 -> 6.0.0  upgraded (exit 0)")) << text.output;

  // The real devices' history stays empty.
  const auto real = RunProgram({RIRUD_PROGRAM, "--history", "--json"}, Env());
  EXPECT_EQ(real.status, 0);
  EXPECT_EQ(real.output, "");
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/state/rirud-uvariza/history.jsonl"));
}

TEST_F(ProgramTest, AnUnwritableHistoryDoesNotStopTheUpgrade) {
  std::ofstream(folder_ + "/blocker") << "a file where the state folder would be";
  std::vector<std::string> env = Env();
  for (std::string& e : env) {
    if (e.starts_with("XDG_STATE_HOME=")) e = "XDG_STATE_HOME=" + folder_ + "/blocker/state";
  }
  const auto run =
      RunProgram({RIRUD_PROGRAM, "--simulate=keyboard,pid=0074,restart-ms=100", "--headless", "--yes"}, env);
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  EXPECT_TRUE(Contains(run.output, "Firmware upgrade was successful!")) << run.output;
  EXPECT_TRUE(Lines(run.output).back().starts_with("{\"result\":\"upgraded\"")) << run.output;
  EXPECT_TRUE(Contains(run.errors, "the upgrade is not recorded in the history: create_directories " + folder_ +
                                       "/blocker/state/rirud-uvariza: Not a directory"))
      << run.errors;
}

// Outside the transfer a signal ends the program as usual; the transfer itself, up to the
// verdict, is not cut short (tests/e2e/TransferWindowTest.cpp).
TEST_F(ProgramTest, ASignalOutsideTheTransferEndsTheRunWithTheUsualStatus) {
  ChildProcess program;
  ASSERT_TRUE(program.Start({RIRUD_PROGRAM, "--simulate=keyboard", "--headless"}, Env()));
  ASSERT_TRUE(program.AwaitOutput("UPGRADE NOW", std::chrono::seconds(60))) << program.ReadOutput();
  kill(program.Pid(), SIGINT);
  EXPECT_EQ(program.Wait(std::chrono::seconds(10)), 128 + SIGINT);
}

// Without a display the program must not run invisibly: SDL's fallbacks draw into memory.
TEST_F(ProgramTest, WithoutADisplayOrTerminalItEndsBeforeTouchingTheDevice) {
  const std::vector<std::vector<std::string>> noDisplays = {
      {"DISPLAY=:917", "WAYLAND_DISPLAY=rirud-no-such-socket", "SDL_VIDEODRIVER"},  // nobody answers
      {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=offscreen"},
      {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=dummy"},
  };
  for (const auto& display : noDisplays) {
    std::vector<std::string> env = Env();
    env.insert(env.end(), display.begin(), display.end());
    env.push_back(testsupport::FullUnwindLeakOptions());
    const auto run = RunProgram({RIRUD_PROGRAM, "--simulate"}, env, std::chrono::seconds(30), "1\n");
    ASSERT_TRUE(run.status.has_value()) << display[2];
    EXPECT_EQ(*run.status, 1) << display[2];
    EXPECT_TRUE(Contains(run.errors, "--headless")) << run.errors;
    EXPECT_TRUE(run.output.empty()) << run.output;
  }
}

// Without any desktop the program says so in its own words, in the user's language, and no
// display library gets to print a message of its own first.
TEST_F(ProgramTest, WithoutAnyDesktopOnlyTheProgramsOwnWordsAreSaid) {
  std::vector<std::string> env = Env("zh_CN.UTF-8");
  env.insert(env.end(), {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XDG_RUNTIME_DIR"});
  const auto run = RunProgram({RIRUD_PROGRAM, "--simulate"}, env, std::chrono::seconds(30), "1\n");
  ASSERT_TRUE(run.status.has_value());
  EXPECT_EQ(*run.status, 1);
  EXPECT_TRUE(Contains(run.errors, "DISPLAY 和 WAYLAND_DISPLAY 均未设置")) << run.errors;
  EXPECT_FALSE(Contains(run.errors, "XDG_RUNTIME_DIR")) << run.errors;
  for (const std::string& line : testsupport::Lines(run.errors)) {
    EXPECT_EQ(line.rfind("rirud-uvariza: ", 0), 0u) << line;
  }
}

namespace {

// Rows of a terminal joined into one text, as a person reads wrapped lines.
std::string Joined(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += (text.empty() ? "" : " ") + row;
  return text;
}

}  // namespace

// A person at a terminal: the offer as wrapped text with a numbered choice, Enter alone starting
// nothing; then the terminal is narrowed to 24 columns, the caption typed, the progress rewritten
// in place, a message on standard error during the transfer, the seconds of the restart, the
// result. What stays on the narrow screen is at most one progress line per tenth of the transfer,
// no row wider than the terminal, and every message starts a row.
TEST_F(ProgramTest, TerminalFrontEndLeadsAPersonThroughTheUpgrade) {
  constexpr std::size_t kWide = 80;
  constexpr std::size_t kColumns = 24;
  TerminalProcess program;
  program.SetColumns(kWide);
  std::vector<std::string> env = Env();
  env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + folder_ + "/no-bus");  // a message during the transfer
  ASSERT_TRUE(program.Start({RIRUD_PROGRAM, "--simulate=keyboard,restart-ms=2500", "--headless"}, env));
  const auto kWait = std::chrono::seconds(60);
  const auto prompt = program.WaitFor("Type 1 or a caption, or close: ", kWait);
  ASSERT_TRUE(prompt) << program.Screen();
  EXPECT_FALSE(Contains(program.Screen(), "{")) << "no JSON for a person: " << program.Screen();

  program.Type("\n");
  const auto again = program.WaitFor("Type 1 or a caption, or close: ", kWait, *prompt + 1);
  ASSERT_TRUE(again) << program.Screen();
  EXPECT_FALSE(Contains(program.Screen(), "block")) << "Enter alone started the upgrade";

  // The program waits for an answer, so all it wrote so far was for the wide terminal.
  const std::size_t narrowedAt = program.Screen().size();
  ASSERT_TRUE(program.Resize(kColumns));
  program.Type("Upgrade Now\n");
  ASSERT_TRUE(program.WaitFor("\x1b[A\rblock ", kWait)) << "the progress is not rewritten in place";
  const auto result = program.WaitFor("successful!", kWait);
  ASSERT_TRUE(result) << program.Screen();
  ASSERT_TRUE(program.WaitFor("close: ", kWait, *result)) << "the prompt, wrapped at 24 columns";
  program.Type("exit\n");
  EXPECT_EQ(program.Wait(kWait), 0) << program.Screen();

  testsupport::FakeScreen screen(kWide);
  screen.Feed(program.Screen().substr(0, narrowedAt));
  screen.Resize(kColumns);
  screen.Feed(program.Screen().substr(narrowedAt));
  const std::vector<std::string> rows = screen.Rows();
  const std::string text = Joined(rows);
  SCOPED_TRACE(testing::PrintToString(rows));
  EXPECT_TRUE(Contains(text, "FIRMWARE UPGRADE 6.0.0 Your KORVEX 6.0 is currently on version 5.2.1")) << text;
  EXPECT_TRUE(Contains(text, "[1] UPGRADE NOW [close]")) << text;

  // The program's own rows after the resize: what it wraps and cuts, before the terminal would.
  testsupport::FakeScreen unbounded;
  unbounded.Feed(program.Screen().substr(narrowedAt));
  for (const std::string& row : unbounded.Rows()) {
    EXPECT_LE(platform::DisplayWidth(row), kColumns) << "wider than the terminal after SIGWINCH: " << row;
  }
  EXPECT_TRUE(Contains(text, "rirud-uvariza: sleep could not be inhibited during the upgrade")) << text;
  EXPECT_TRUE(Contains(text, "waiting: ")) << text;
  EXPECT_TRUE(Contains(text, "Firmware upgrade was successful!")) << text;
  EXPECT_TRUE(Contains(text, "Result: upgraded (exit status 0)")) << text;

  std::map<int, int> progressRowsPerTenth;
  for (const std::string& row : rows) {
    EXPECT_EQ(row.find("rirud-uvariza:"), row.starts_with("rirud-uvariza:") ? 0 : std::string::npos)
        << "a message glued to other output: " << row;
    int done = 0;
    int total = 0;
    if (row.find("waiting") == std::string::npos && std::sscanf(row.c_str(), "block %d of %d", &done, &total) == 2) {
      ASSERT_GT(total, 0) << row;
      ++progressRowsPerTenth[done * 10 / total];
    }
  }
  EXPECT_FALSE(progressRowsPerTenth.empty());
  for (const auto& [tenth, count] : progressRowsPerTenth) EXPECT_EQ(count, 1) << "progress lines at tenth " << tenth;
}

namespace {

// Whether `text` holds an English sentence: two English words in a row, once what stays the same
// in every language is taken out (commands, paths, option names and values, versions, numbers:
// every word with a digit or one of -/_.:&=$[]).
bool HasEnglishSentence(const std::string& text) {
  static const std::regex kSameInEveryLanguage(R"([^\s（）“”：，、]*[-/_.:&=$\[\]0-9][^\s（）“”：，、]*)");
  static const std::regex kTwoWords(R"([A-Za-z]{2,}[ ,]+[A-Za-z]{2,})");
  return std::regex_search(std::regex_replace(text, kSameInEveryLanguage, " "), kTwoWords);
}

bool HasChinese(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0xE4 && c <= 0xE9) return true;  // the lead byte of U+4E00 .. U+9FFF in UTF-8
  }
  return false;
}

}  // namespace

// The program's own texts follow the language: in a zh_CN session no English sentence of the
// program's own is left, and with LANG=C there is no Chinese.
TEST_F(ProgramTest, TheProgramsOwnTextsAreInTheUsersLanguage) {
  const std::string history = folder_ + "/state/rirud-uvariza/history-simulated.jsonl";
  std::filesystem::create_directories(folder_ + "/state/rirud-uvariza");
  std::ofstream(history) << R"json({"time":"2026-12-11T13:55:02Z","group":"keyboard","product":"0076",)json"
                            R"json("path":"/dev/hidraw2 (usb-sim-1.1:1.2 vid_2d9b&pid_0076&mi_02)","model":14,)json"
                            R"json("before":"5.2.1","after":"6.0.0","result":"upgraded","exit":0})json"
                            "\n";
  const struct {
    std::vector<std::string> args;
    int status;
  } runs[] = {
      {{"--help"}, 0},
      {{"--version"}, 0},
      {{"--frobnicate"}, 2},
      {{"--check", "--simulate"}, 7},
      {{"--check"}, 4},
      {{"--check", "--simulate", "--device", "hidraw9"}, 2},
      {{"--list", "--simulate"}, 0},
      {{"--history", "--simulate"}, 0},
      {{"--history"}, 0},
  };
  for (const auto& run : runs) {
    std::vector<std::string> args = {RIRUD_PROGRAM};
    args.insert(args.end(), run.args.begin(), run.args.end());
    for (const std::string& lang : {std::string("zh_CN.UTF-8"), std::string("C")}) {
      const auto ran = RunProgram(args, Env(lang));
      const std::string said = ran.output + ran.errors;
      SCOPED_TRACE(args[1] + " " + lang + ":\n" + said);
      EXPECT_EQ(ran.status, run.status);
      EXPECT_FALSE(said.empty());
      EXPECT_EQ(HasChinese(said), lang != "C");
      EXPECT_EQ(HasEnglishSentence(said), lang == "C");
    }
  }
}

// The same at a plain terminal (TERM=dumb), through a transfer that fails: the screens, the
// prompt, the progress, the message on standard error and the result, in Chinese, the Chinese
// word for close, and not one escape sequence.
TEST_F(ProgramTest, AChineseSessionAtAPlainTerminalIsInChineseWithoutEscapes) {
  TerminalProcess program;
  program.SetColumns(40);
  std::vector<std::string> env = Env("zh_CN.UTF-8");
  std::replace(env.begin(), env.end(), std::string("TERM=xterm"), std::string("TERM=dumb"));
  env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + folder_ + "/no-bus");
  ASSERT_TRUE(program.Start({RIRUD_PROGRAM, "--simulate=keyboard,fault=transfer-error", "--headless"}, env));
  const auto kWait = std::chrono::seconds(60);
  ASSERT_TRUE(program.WaitFor("关闭： ", kWait)) << program.Screen();
  program.Type("1\n");
  const auto failed = program.WaitFor("失败", kWait);
  ASSERT_TRUE(failed) << program.Screen();
  ASSERT_TRUE(program.WaitFor("关闭： ", kWait, *failed)) << program.Screen();
  program.Type("关闭\n");
  EXPECT_EQ(program.Wait(kWait), 1) << program.Screen();
  EXPECT_FALSE(Contains(program.Screen(), "\x1b")) << program.Screen();

  testsupport::FakeScreen screen(40);
  screen.Feed(program.Screen());
  const std::string text = Joined(screen.Rows());
  EXPECT_FALSE(HasEnglishSentence(text)) << text;
  EXPECT_TRUE(Contains(text, "rirud-uvariza: 写入块 ")) << "the transfer's failure: " << text;
  EXPECT_TRUE(Contains(text, "第 ")) << "the progress: " << text;
  EXPECT_TRUE(Contains(text, "结果：失败（退出状态 1）")) << text;
}

// A keyboard that never comes back after its transfer: at a terminal there is no desktop to close
// the window from, so "close" typed while the device is awaited ends the wait, and the run ends
// unverified. Typed during the transfer it ends nothing: it waits for a screen that asks.
TEST_F(ProgramTest, CloseTypedAtATerminalEndsTheWaitForADeviceThatNeverComesBack) {
  TerminalProcess program;
  ASSERT_TRUE(program.Start({RIRUD_PROGRAM, "--simulate=keyboard,fault=never-back", "--headless"}, Env()));
  const auto kWait = std::chrono::seconds(60);
  ASSERT_TRUE(program.WaitFor("Type 1 or a caption, or close: ", kWait)) << program.Screen();
  program.Type("1\n");
  ASSERT_TRUE(program.WaitFor("\x1b[A\rblock ", kWait)) << program.Screen();
  program.Type("close\n");

  const auto hint = program.WaitFor("The firmware was sent. Ctrl+C or close stops waiting", kWait);
  ASSERT_TRUE(hint) << program.Screen();
  ASSERT_TRUE(program.WaitFor("waiting: 3 s", kWait, *hint))
      << "the close typed earlier ended the wait: " << program.Screen();
  program.Type("close\n");
  EXPECT_EQ(program.Wait(kWait), 8) << program.Screen();
  // What the result means, and how to find out the version: said once, before the result.
  EXPECT_TRUE(Contains(program.Screen(), "was not back in time")) << program.Screen();
  EXPECT_TRUE(Contains(program.Screen(), "rirud-uvariza --check")) << program.Screen();
  EXPECT_TRUE(Contains(program.Screen(), "Result: firmware sent, new version not read back (exit status 8)"))
      << program.Screen();
}

TEST_F(ProgramTest, WithoutADisplayATerminalIsUsedWithANote) {
  TerminalProcess program;
  std::vector<std::string> env = Env();
  env.insert(env.end(), {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
  ASSERT_TRUE(program.Start({RIRUD_PROGRAM, "--simulate=keyboard,version=6.0.0"}, env));
  ASSERT_TRUE(program.WaitFor("using this terminal", std::chrono::seconds(30))) << program.Screen();
  ASSERT_TRUE(program.WaitFor("Type 1 or a caption, or close: ", std::chrono::seconds(30))) << program.Screen();
  program.Type("close\n");
  EXPECT_EQ(program.Wait(std::chrono::seconds(30)), 3) << program.Screen();
}
