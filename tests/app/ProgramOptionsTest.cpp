/*
 * Tests the command-line parser and its usage text. Each test runs a list of argument strings
 * through ParseProgramOptions and checks the options it fills in, or its single error string.
 * Values can be spaced or joined with '=', and short flags set the same fields as their long
 * forms. Each --simulate adds one device, starting from defaults for its kind, which KEY=VALUE
 * pairs then override. UsageText is checked to name each listed option and to fit a width that is
 * clamped to 72–120 columns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/ProgramOptions.h"
#include "platform/text/TextColumns.h"

namespace {

// Parse takes a vector so each test can pass a braced list of literals. The last part of the file
// calls ParseProgramOptions directly with a span, to cut a list down to its first 16 elements.
ParsedOptions Parse(std::vector<std::string_view> args) { return ParseProgramOptions(args); }

}  // namespace

// With no arguments there is no error and no simulated device, so the run targets real hardware in
// a window and asks before acting.
TEST(ProgramOptions, NoArgumentsMeansHardwareAndAWindow) {
  const ParsedOptions p = Parse({});
  EXPECT_TRUE(p.error.empty());
  EXPECT_TRUE(p.options.simulate.empty());
  EXPECT_FALSE(p.options.headless);
  EXPECT_FALSE(p.options.yes);
}

// Both vectors give the same options although the order and the value form differ, which shows
// option order does not matter.
TEST(ProgramOptions, FlagsAndScreenshotFolderInBothForms) {
  for (const auto& args : {std::vector<std::string_view>{"--headless", "--yes", "--debug", "--screenshots", "shots"},
                           std::vector<std::string_view>{"--screenshots=shots", "--debug", "--yes", "--headless"}}) {
    const ParsedOptions p = Parse(args);
    ASSERT_TRUE(p.error.empty()) << p.error;
    EXPECT_TRUE(p.options.headless);
    EXPECT_TRUE(p.options.yes);
    EXPECT_TRUE(p.options.debug);
    EXPECT_EQ(p.options.screenshotsDir, "shots");
  }
}

// "--record=a=1.jsonl" is split only at its first '=', so the file keeps its own '='. The last
// line shows --simulate may go with --record, though the error cases refuse it with --replay.
TEST(ProgramOptions, RecordAndReplayTakeAFileInBothForms) {
  const ParsedOptions spaced = Parse({"--record", "a.jsonl", "--replay", "b.jsonl"});
  ASSERT_TRUE(spaced.error.empty()) << spaced.error;
  EXPECT_EQ(spaced.options.recordFile, "a.jsonl");
  EXPECT_EQ(spaced.options.replayFile, "b.jsonl");
  const ParsedOptions joined = Parse({"--record=a=1.jsonl", "--headless"});
  ASSERT_TRUE(joined.error.empty()) << joined.error;
  EXPECT_EQ(joined.options.recordFile, "a=1.jsonl");
  EXPECT_TRUE(joined.options.headless) << "the option after the file is read as an option";
  EXPECT_TRUE(Parse({"--simulate", "--record", "s.jsonl"}).error.empty()) << "a simulated session can be recorded";
}

// --device goes with --check and with --notify. "./-shots" is taken as a value because only a
// leading '-' marks the next argument as an option.
TEST(ProgramOptions, TasksDeviceAndJsonInBothForms) {
  for (const auto& args : {std::vector<std::string_view>{"--check", "--device", "/dev/hidraw3", "--json"},
                           std::vector<std::string_view>{"--json", "--device=/dev/hidraw3", "--check"}}) {
    const ParsedOptions p = Parse(args);
    ASSERT_TRUE(p.error.empty()) << p.error;
    EXPECT_TRUE(p.options.check);
    EXPECT_TRUE(p.options.json);
    EXPECT_FALSE(p.options.list);
    EXPECT_FALSE(p.options.history);
    EXPECT_EQ(p.options.devicePath, "/dev/hidraw3");
  }
  EXPECT_TRUE(Parse({"--list"}).options.list);
  const ParsedOptions notify = Parse({"--notify", "--device", "/dev/hidraw3"});
  ASSERT_TRUE(notify.error.empty()) << notify.error;
  EXPECT_TRUE(notify.options.notify);
  EXPECT_EQ(notify.options.devicePath, "/dev/hidraw3");
  EXPECT_TRUE(Parse({"--history", "--simulate"}).options.history);
  EXPECT_EQ(Parse({"--screenshots", "./-shots"}).options.screenshotsDir, "./-shots");
}

// The three short flags are given separately; the error cases show that a bundle such as "-yh" is
// refused.
TEST(ProgramOptions, ShortOptionsAreTheirLongOnes) {
  const ParsedOptions p = Parse({"-y", "-h", "-V"});
  ASSERT_TRUE(p.error.empty()) << p.error;
  EXPECT_TRUE(p.options.yes);
  EXPECT_TRUE(p.options.help);
  EXPECT_TRUE(p.options.version);
}

// A forgotten value never swallows the option after it, whichever option it belongs to.
TEST(ProgramOptions, AValueNeverStartsWithADash) {
  // Each value-taking option is followed by "--yes". That argument is refused as a value rather
  // than consumed, so yes stays false and the error names it.
  for (const std::string_view option : {"--device", "--screenshots", "--record", "--replay", "--scale"}) {
    const ParsedOptions p = Parse({option, "--yes"});
    EXPECT_FALSE(p.options.yes) << option;
    EXPECT_NE(p.error.find("'--yes' starts with '-'"), std::string::npos) << p.error;
  }
  EXPECT_EQ(Parse({"--record", "./-r.jsonl"}).options.recordFile, "./-r.jsonl");
}

// The usage is made from the same table the parser reads: every option it accepts is described.
TEST(ProgramOptions, UsageDescribesEveryOptionWithinEightyColumns) {
  // Each option appears in the usage spelled as the user would type it, with its value
  // placeholder, so a renamed placeholder also fails here.
  const std::string usage = UsageText();
  for (const char* option : {"--simulate[=KIND", "--headless", "--json", "--screenshots DIR", "--scale N", "-y, --yes",
                             "--debug", "--record FILE", "--replay FILE", "--list", "--check", "--notify",
                             "--device DEVICE", "--history", "-h, --help", "-V, --version"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  // Lines are measured in bytes between newlines. A last line with no trailing '\n' is never
  // measured.
  std::size_t start = 0;
  for (std::size_t end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
  }
}

// --help fills the terminal it is printed on, within 72 and 120 columns.
TEST(ProgramOptions, UsageIsLaidOutForTheTerminalsWidth) {
  // This pass measures display width instead of bytes, so wide or multibyte characters are counted
  // as the terminal shows them.
  const auto widest = [](const std::string& usage) {
    std::size_t most = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1) {
      most = std::max(most, platform::DisplayWidth(usage.substr(start, end - start)));
    }
    return most;
  };
  for (const std::size_t width : {40u, 60u, 100u, 120u, 200u}) {
    const std::size_t used = widest(UsageText(width));
    // For example, width 40 is clamped to 72, so the widest line must be 63 to 72 columns. Width
    // 200 is clamped to 120, which gives 111 to 120.
    const std::size_t allowed = std::clamp<std::size_t>(width, 72, 120);
    EXPECT_LE(used, allowed) << width;
    EXPECT_GT(used, allowed - 10) << width << ": the lines should fill the width";
  }
}

// A scale of 0 means none was given; the error cases show 1 to 4 as the accepted range.
TEST(ProgramOptions, ScaleInBothFormsAndDefault) {
  EXPECT_EQ(Parse({"--scale", "2"}).options.scale, 2);
  EXPECT_EQ(Parse({"--scale=4"}).options.scale, 4);
  EXPECT_EQ(Parse({"--headless"}).options.scale, 0);
}

// The timeout is an optional, which stays empty when the option is absent, rather than a 0 meaning
// no limit.
TEST(ProgramOptions, RestartTimeoutIsWholeSecondsUpToADay) {
  EXPECT_EQ(Parse({"--restart-timeout", "5"}).options.restartTimeoutSeconds, 5);
  EXPECT_EQ(Parse({"--restart-timeout=86400"}).options.restartTimeoutSeconds, 86400);
  EXPECT_FALSE(Parse({"--headless"}).options.restartTimeoutSeconds.has_value()) << "no limit unless asked";
}

// The fault is parsed from the comma list after the kind. A plain --simulate has no fault.
TEST(ProgramOptions, JsonAndSimulatedFaults) {
  const ParsedOptions p = Parse({"--json", "--simulate=mouse,fault=old-version"});
  ASSERT_TRUE(p.error.empty()) << p.error;
  EXPECT_TRUE(p.options.json);
  EXPECT_EQ(p.options.simulate.at(0).fault, SimulatedFault::kOldVersion);
  EXPECT_EQ(Parse({"--simulate"}).options.simulate.at(0).fault, SimulatedFault::kNone);
}

TEST(ProgramOptions, SimulateDefaultsPerKind) {
  const ParsedOptions keyboard = Parse({"--simulate"});
  ASSERT_EQ(keyboard.options.simulate.size(), 1U);
  EXPECT_EQ(keyboard.options.simulate.at(0).group, platform::DeviceGroup::A);
  EXPECT_EQ(keyboard.options.simulate.at(0).productId, 0x0076);
  EXPECT_EQ(keyboard.options.simulate.at(0).modelCode, 14);
  EXPECT_EQ(keyboard.options.simulate.at(0).version, (platform::FirmwareVersion{5, 2, 1}));
  EXPECT_EQ(keyboard.options.simulate.at(0).newVersion, (platform::FirmwareVersion{6, 0, 0}));
  EXPECT_EQ(keyboard.options.simulate.at(0).restartMs, 3000);

  const ParsedOptions mouse = Parse({"--simulate=mouse"});
  ASSERT_EQ(mouse.options.simulate.size(), 1U);
  EXPECT_EQ(mouse.options.simulate.at(0).group, platform::DeviceGroup::B);
  EXPECT_EQ(mouse.options.simulate.at(0).productId, 0x0078);
  EXPECT_EQ(mouse.options.simulate.at(0).modelCode, 7);
}

// Keys after the kind replace its defaults, and 0 is a valid value for restart-ms and
// remove-at-block. The default for remove-at-block is -1, which means the device is never pulled
// out.
TEST(ProgramOptions, SimulateKeysOverrideTheKind) {
  const ParsedOptions p =
      Parse({"--simulate=keyboard,pid=0x00b5,version=1.3.7,model=4,newversion=6.0.1,restart-ms=0,remove-at-block=0"});
  ASSERT_TRUE(p.error.empty()) << p.error;
  const SimulatedDeviceOptions& d = p.options.simulate.at(0);
  EXPECT_EQ(d.productId, 0x00B5);
  EXPECT_EQ(d.version, (platform::FirmwareVersion{1, 3, 7}));
  EXPECT_EQ(d.modelCode, 4);
  EXPECT_EQ(d.newVersion, (platform::FirmwareVersion{6, 0, 1}));
  EXPECT_EQ(d.restartMs, 0);
  EXPECT_EQ(d.removeAtBlock, 0);
  EXPECT_EQ(Parse({"--simulate"}).options.simulate.at(0).removeAtBlock, -1) << "not pulled out unless asked";

  // A list may hold keys with no kind. pid is read as hexadecimal, so "74" becomes 0x0074.
  const ParsedOptions keysOnly = Parse({"--simulate=pid=74"});
  ASSERT_TRUE(keysOnly.error.empty()) << keysOnly.error;
  EXPECT_EQ(keysOnly.options.simulate.at(0).productId, 0x0074);
}

// Devices are added in command-line order even with another option between them. State paths are
// kept as written, the relative "b" included.
TEST(ProgramOptions, SimulateGivenAgainAddsADeviceEachWithItsOwnStateFile) {
  const ParsedOptions p =
      Parse({"--simulate=keyboard,state=/tmp/a", "--check", "--simulate=mouse,state=b,version=1.0.0"});
  ASSERT_TRUE(p.error.empty()) << p.error;
  ASSERT_EQ(p.options.simulate.size(), 2U);
  EXPECT_EQ(p.options.simulate[0].group, platform::DeviceGroup::A);
  EXPECT_EQ(p.options.simulate[0].stateFile, "/tmp/a");
  EXPECT_EQ(p.options.simulate[1].group, platform::DeviceGroup::B);
  EXPECT_EQ(p.options.simulate[1].stateFile, "b");
  EXPECT_EQ(p.options.simulate[1].version, (platform::FirmwareVersion{1, 0, 0}));
  EXPECT_TRUE(Parse({"--simulate"}).options.simulate.at(0).stateFile.empty()) << "no state file unless asked";

  // Seventeen copies of --simulate go over the limit of 16, while the first 16 of the same list
  // parse cleanly.
  std::vector<std::string> many(17, "--simulate");
  const std::vector<std::string_view> tooMany(many.begin(), many.end());
  EXPECT_NE(ParseProgramOptions(tooMany).error.find("at most 16"), std::string::npos);
  EXPECT_TRUE(ParseProgramOptions(std::span(tooMany).first(16)).error.empty());
}

// Each case pairs a bad command line with a fragment its error must contain. For "--simulate=,"
// the fragment is empty, so that case only checks that some error is given.
TEST(ProgramOptions, BadCommandLinesNameTheProblem) {
  const struct {
    std::vector<std::string_view> args;
    const char* mentions;
  } cases[] = {
      {{"--frobnicate"}, "--frobnicate"},
      {{"-x"}, "-x"},
      {{"--screenshots"}, "folder"},
      {{"--screenshots="}, "folder"},
      {{"--screenshots", "--yes"}, "'--yes' starts with '-'"},
      {{"--screenshots=-shots"}, "'-shots' starts with '-'"},
      {{"--device", "--yes"}, "'--yes' starts with '-'"},
      {{"--record", "-y"}, "'-y' starts with '-'"},
      {{"--scale", "-1"}, "'-1' starts with '-'"},
      {{"--simulate=-x"}, "'-x' starts with '-'"},
      {{"--yes=1"}, "--yes takes no value"},
      {{"-yh"}, "-yh"},
      {{"hidraw2"}, "unexpected argument 'hidraw2'"},
      {{"--device"}, "--device needs"},
      {{"--device="}, "--device needs"},
      {{"--list", "--check"}, "one of them"},
      {{"--history", "--check", "--json"}, "one of them"},
      {{"--notify", "--check"}, "one of them"},
      {{"--list", "--notify"}, "one of them"},
      {{"--list", "--device", "/dev/hidraw3"}, "--device does not go"},
      {{"--scale"}, "--scale"},
      {{"--scale=0"}, "1 to 4"},
      {{"--scale", "5"}, "1 to 4"},
      {{"--scale=1.5"}, "1 to 4"},
      {{"--simulate=tablet"}, "tablet"},
      {{"--simulate=keyboard,colour=red"}, "colour"},
      {{"--simulate=keyboard,fault=melt"}, "never-back"},
      {{"--simulate=keyboard,pid"}, "KEY=VALUE"},
      {{"--simulate=keyboard,pid="}, "KEY=VALUE"},
      {{"--simulate=keyboard,pid=12345"}, "pid"},
      {{"--simulate=keyboard,pid=zz"}, "pid"},
      {{"--simulate=keyboard,version=1.2"}, "version"},
      {{"--simulate=keyboard,version=1.2.256"}, "version"},
      {{"--simulate=keyboard,version=1.-2.3"}, "version"},
      {{"--simulate=keyboard,newversion=a.b.c"}, "newversion"},
      {{"--simulate=keyboard,model=300"}, "model"},
      {{"--simulate=keyboard,restart-ms=-1"}, "restart-ms"},
      {{"--simulate=keyboard,restart-ms=99999999999999999999"}, "restart-ms"},
      {{"--simulate=,"}, ""},
      {{"--simulate=keyboard,remove-at-block=-1"}, "remove-at-block"},
      {{"--simulate=keyboard,state="}, "KEY=VALUE"},
      {{"--simulate=state=a", "--simulate=mouse,state=a"}, "two devices keep their state in a"},
      {{"--restart-timeout"}, "--restart-timeout"},
      {{"--restart-timeout=0"}, "from 1 to 86400"},
      {{"--restart-timeout", "-5"}, "'-5' starts with '-'"},
      {{"--restart-timeout=1.5"}, "whole seconds"},
      {{"--restart-timeout=86401"}, "from 1 to 86400"},
      {{"--restart-timeout=99999999999999999999"}, "from 1 to 86400"},
      {{"--restart-timeout=5s"}, "whole seconds"},
      {{"--record"}, "--record needs a file"},
      {{"--replay="}, "--replay needs a file"},
      {{"--simulate", "--replay", "r.jsonl"}, "--simulate and --replay"},
  };
  // Each bad line must yield a non-empty error on one line. Failures print the first argument or
  // the whole error, so the failing case can be found.
  for (const auto& c : cases) {
    const ParsedOptions p = Parse(c.args);
    EXPECT_FALSE(p.error.empty()) << c.args[0];
    EXPECT_NE(p.error.find(c.mentions), std::string::npos) << p.error;
    EXPECT_EQ(p.error.find('\n'), std::string::npos) << "one line: " << p.error;
  }
}
