// How a run's screens and facts become its result, exit status and result line.

#include <gtest/gtest.h>

#include "app/outcome/ResultLine.h"
#include "app/outcome/RunOutcome.h"

namespace {

DeviceSummary Keyboard() {
  DeviceSummary device;
  device.productId = 0x0074;
  device.path = "/dev/hidraw3";
  device.modelCode = 14;
  device.version = FirmwareVersion{5, 2, 1};
  return device;
}

ScreenRecord Screen(UpgradeScreen screen) {
  ScreenRecord record;
  record.screen = screen;
  if (screen != UpgradeScreen::NotFound) record.device = Keyboard();
  return record;
}

RunFacts Shown(std::vector<ScreenRecord> screens, bool busy = false, bool unreadable = false) {
  RunFacts facts;
  facts.screens = std::move(screens);
  facts.deviceBusy = busy;
  facts.deviceUnreadable = unreadable;
  return facts;
}

// The offer was taken: the engine's record of the upgrade, and the screens around it.
RunFacts Started(UpgradeVerdict verdict, std::optional<FirmwareVersion> newVersion = std::nullopt,
                 std::vector<ScreenRecord> laterScreens = {}) {
  RunFacts facts = Shown({Screen(UpgradeScreen::Offer)});
  facts.screens.insert(facts.screens.end(), laterScreens.begin(), laterScreens.end());
  facts.upgrade.started = true;
  facts.upgrade.device = Keyboard();
  facts.upgrade.verdict = verdict;
  facts.upgrade.newVersion = newVersion;
  return facts;
}

// The firmware was sent and the restarted device awaited, but no verdict came.
RunFacts WaitEnded(std::optional<FirmwareVersion> readMeanwhile = std::nullopt, std::string endedBy = "") {
  RunFacts facts = Started(UpgradeVerdict::kNone, readMeanwhile);
  facts.upgrade.restartAwaited = true;
  facts.waitEndedBy = std::move(endedBy);
  return facts;
}

RunFacts TurnedAway() {
  RunFacts facts;
  facts.anotherUpdaterRuns = true;
  return facts;
}

RunOutcome Outcome(RunResult result) {
  RunOutcome outcome;
  outcome.result = result;
  return outcome;
}

struct OutcomeCase {
  const char* name;
  RunFacts facts;
  RunResult result;
  bool device;
  std::optional<FirmwareVersion> newVersion;
};

class RunOutcomeOfTest : public testing::TestWithParam<OutcomeCase> {};

TEST_P(RunOutcomeOfTest, ResultDeviceAndNewVersion) {
  const OutcomeCase& c = GetParam();
  const RunOutcome outcome = RunOutcomeOf(c.facts);
  EXPECT_STREQ(ResultName(outcome.result), ResultName(c.result));
  EXPECT_EQ(outcome.device.has_value(), c.device);
  EXPECT_EQ(outcome.newVersion, c.newVersion);
}

INSTANTIATE_TEST_SUITE_P(
    EveryWayARunEnds, RunOutcomeOfTest,
    testing::Values(
        OutcomeCase{"NoScreenMeansTheDeviceDidNotAnswer", {}, RunResult::kFailed, false, std::nullopt},
        OutcomeCase{"NotFound", Shown({Screen(UpgradeScreen::NotFound)}), RunResult::kNotFound, false, std::nullopt},
        OutcomeCase{"UpToDate", Shown({Screen(UpgradeScreen::UpToDate)}), RunResult::kUpToDate, true, std::nullopt},
        OutcomeCase{"OfferNotTaken", Shown({Screen(UpgradeScreen::Offer)}), RunResult::kDeclined, true, std::nullopt},
        OutcomeCase{"Upgraded", Started(UpgradeVerdict::kSucceeded, FirmwareVersion{6, 0, 0}), RunResult::kUpgraded,
                    true, FirmwareVersion{6, 0, 0}},
        OutcomeCase{"NotRaised", Started(UpgradeVerdict::kFailed, FirmwareVersion{5, 2, 1}), RunResult::kFailed, true,
                    FirmwareVersion{5, 2, 1}},
        OutcomeCase{"TransferFailed", Started(UpgradeVerdict::kFailed), RunResult::kFailed, true, std::nullopt},
        // Closed before its transfer was over: the device was never awaited.
        OutcomeCase{"NoVerdict", Started(UpgradeVerdict::kNone), RunResult::kFailed, true, std::nullopt},
        // The wait for the restarted device was ended; a version read by a query that failed its
        // checks is not the device's verdict.
        OutcomeCase{"WaitEnded", WaitEnded(FirmwareVersion{5, 2, 1}), RunResult::kUnverified, true, std::nullopt},
        // The waiting dialog's thread may close a screen after the one the upgrade ran on.
        OutcomeCase{"StartedUpgradeDecides",
                    Started(UpgradeVerdict::kSucceeded, FirmwareVersion{6, 0, 0}, {Screen(UpgradeScreen::UpToDate)}),
                    RunResult::kUpgraded, true, FirmwareVersion{6, 0, 0}},
        OutcomeCase{"AnotherInstance", TurnedAway(), RunResult::kBusy, false, std::nullopt},
        OutcomeCase{"DeviceHeldElsewhere", Shown({Screen(UpgradeScreen::NotFound)}, true), RunResult::kBusy, false,
                    std::nullopt},
        OutcomeCase{"NodeUnreadable", Shown({Screen(UpgradeScreen::NotFound)}, false, true), RunResult::kNoAccess,
                    false, std::nullopt}),
    [](const testing::TestParamInfo<OutcomeCase>& row) { return row.param.name; });

// The reason travels with an upgrade that did not succeed only; the record keeps no reason for a success.
TEST(RunOutcomeOf, AFailedUpgradeCarriesItsReasonAndASuccessNone) {
  RunFacts failed = Started(UpgradeVerdict::kFailed);
  failed.upgrade.failure = StepFailure("verify version", "/dev/hidraw3", "not newer");
  EXPECT_EQ(RunOutcomeOf(failed).reason, failed.upgrade.failure);
  EXPECT_TRUE(RunOutcomeOf(failed).upgradeStarted);

  RunFacts succeeded = Started(UpgradeVerdict::kSucceeded, FirmwareVersion{6, 0, 0});
  succeeded.upgrade.failure = failed.upgrade.failure;  // a query that failed before a later one succeeded
  EXPECT_FALSE(RunOutcomeOf(succeeded).reason.has_value());

  const std::optional<UpgradeFailure> signalled = RunOutcomeOf(WaitEnded(std::nullopt, "SIGTERM")).reason;
  ASSERT_TRUE(signalled.has_value());
  EXPECT_NE(signalled->text.find("ended by SIGTERM before the device was back"), std::string::npos) << signalled->text;

  RunFacts declined = Shown({Screen(UpgradeScreen::Offer)});
  EXPECT_FALSE(RunOutcomeOf(declined).upgradeStarted);
  EXPECT_FALSE(RunOutcomeOf(declined).reason.has_value());
}

TEST(ExitStatusOf, EveryResultHasItsDocumentedNumber) {
  const std::pair<RunResult, int> expected[] = {
      {RunResult::kUpgraded, 0}, {RunResult::kFailed, 1}, {RunResult::kUpToDate, 3}, {RunResult::kNotFound, 4},
      {RunResult::kNoAccess, 5}, {RunResult::kBusy, 6},   {RunResult::kDeclined, 7}, {RunResult::kUnverified, 8}};
  for (const auto& [result, status] : expected) EXPECT_EQ(ExitCode(ExitStatusOf(result)), status) << ResultName(result);
}

TEST(ResultLine, FullAndEmptyOutcomes) {
  RunOutcome upgraded;
  upgraded.result = RunResult::kUpgraded;
  upgraded.device = Keyboard();
  upgraded.device->group = platform::DeviceGroup::B;
  upgraded.device->productId = 0x00AB;
  upgraded.newVersion = FirmwareVersion{6, 0, 0};
  EXPECT_EQ(FormatResultLine(upgraded),
            R"({"result":"upgraded","exit":0,"device":{"group":"mouse","product":"00ab","path":"/dev/hidraw3",)"
            R"("model":14,"version":"5.2.1"},"new_version":"6.0.0","firmware":"6.0.0"})");

  EXPECT_EQ(FormatResultLine(Outcome(RunResult::kDeclined)),
            R"({"result":"declined","exit":7,"device":null,"new_version":null,"firmware":"6.0.0"})");
}

TEST(ResultLine, PathIsEscaped) {
  RunOutcome outcome;
  outcome.device = Keyboard();
  outcome.device->path = "/dev/odd \"name\"\\\n\x01";
  const std::string line = FormatResultLine(outcome);
  EXPECT_NE(line.find(R"("path":"/dev/odd \"name\"\\\n\u0001")"), std::string::npos) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

}  // namespace
