#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hid/SendCommand.h"
#include "platform/Clock.h"
#include "platform/sim/DirectHandle.h"
#include "platform/sim/SimulatedDevice.h"
#include "tests/support/ProgramState.h"

using platform::DirectHandle;
using platform::SimulatedBadAck;
using platform::SimulatedDevice;
using platform::SimulatedDeviceConfig;
using platform::SimulatedFaults;
using platform::SimulatedRequest;

namespace {

constexpr const char* kAccessCodeA = SimulatedDevice::kGroupAAccessCode;

class SendCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    SimulatedDeviceConfig config;
    config.firmware = {5, 1, 2};
    config.modelCode = 14;
    device = std::make_shared<SimulatedDevice>(config);
    link.clock = &clock;
    link.hid.devicePath = "sim";
    link.hid.device = std::make_unique<DirectHandle>(device);
    link.isOpen = true;
  }
  void TearDown() override { ResetProgramState(); }

  int Unlock() { return SendCommand(&link, CmdUnlock, reinterpret_cast<const std::uint8_t*>(kAccessCodeA), 33); }
  int Query() {
    const std::uint8_t zeros[59] = {};
    return SendCommand(&link, CmdQueryInfo, zeros, sizeof zeros);
  }
  void Faults(const SimulatedFaults& faults) { device->SetFaults(faults); }
  std::vector<SimulatedRequest> RequestsWithCode(std::uint8_t code) const {
    std::vector<SimulatedRequest> found;
    for (const auto& r : device->Requests()) {
      if (r.code == code) found.push_back(r);
    }
    return found;
  }

  platform::VirtualClock clock;
  std::shared_ptr<SimulatedDevice> device;
  DeviceLink link;
};

}  // namespace

TEST_F(SendCommandTest, CleanQueryTakesSevenMillisecondsAndAcknowledgesTheResponse) {
  ASSERT_EQ(Unlock(), 0);
  const platform::Millis start = clock.Now();
  ASSERT_EQ(Query(), 0);
  EXPECT_EQ(clock.Now() - start, 7);
  EXPECT_EQ(link.replyError, kReplyAccepted);
  EXPECT_EQ(link.sendError, kSendOk);
  EXPECT_TRUE(link.ackSeen);
  EXPECT_TRUE(link.responseSeen);
  EXPECT_EQ(link.reply[2], 21);
  EXPECT_EQ(link.reply[3], 2);  // the query carried 1
  EXPECT_EQ(link.reply[4], 5);
  EXPECT_EQ(link.reply[5], 1);
  EXPECT_EQ(link.reply[6], 2);
  EXPECT_EQ(link.reply[7], 14);
  const auto requests = device->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].code, 20);
  EXPECT_EQ(requests[2].sequence, 2);
  EXPECT_EQ(device->WriteCalls(), 3);
  EXPECT_EQ(device->ReadCalls(), 3);  // unlock: 1, query: acknowledgement + response
}

TEST_F(SendCommandTest, AcknowledgementOnlyCommandReadsOnceAndWritesOnce) {
  const platform::Millis start = clock.Now();
  ASSERT_EQ(Unlock(), 0);
  EXPECT_EQ(clock.Now() - start, 7);
  EXPECT_FALSE(link.expectResponse);
  EXPECT_EQ(device->WriteCalls(), 1);
  EXPECT_EQ(device->ReadCalls(), 1);
  EXPECT_TRUE(device->Unlocked());
}

class RefusedCode : public SendCommandTest, public ::testing::WithParamInterface<int> {};

TEST_P(RefusedCode, SendsNothingAndReturns1) {
  const std::uint8_t payload[4] = {1, 2, 3, 4};
  EXPECT_EQ(SendCommand(&link, static_cast<std::uint8_t>(GetParam()), payload, 4), 1);
  EXPECT_EQ(device->WriteCalls(), 0);
  EXPECT_EQ(device->ReadCalls(), 0);
  EXPECT_EQ(clock.Now(), 0);
  EXPECT_EQ(link.sequence, 1);  // a refused code still uses up its sequence number
}

INSTANTIATE_TEST_SUITE_P(Codes, RefusedCode, ::testing::Values(20, 21, 33, 34, 0, 39));

TEST_F(SendCommandTest, ClosedOrMissingLinkSendsNothing) {
  EXPECT_EQ(SendCommand(nullptr, CmdQueryInfo, nullptr, 0), 1);
  link.isOpen = false;
  EXPECT_EQ(Query(), 1);
  EXPECT_EQ(device->WriteCalls(), 0);
}

// Host work handed to the exchange runs once, inside the rest before the first write: the
// device's rest is not lengthened by work shorter than it, and work longer than it delays the
// write only until the work is done. Retries do not run it again.
TEST_F(SendCommandTest, WorkWhileTheDeviceRestsRunsOnceInsideTheFirstWait) {
  struct Case {
    platform::Millis workMs;
    platform::Millis writeAfterMs;  // from the call to the first write
  };
  for (const Case c : {Case{0, 5}, Case{3, 5}, Case{5, 5}, Case{9, 9}}) {
    SCOPED_TRACE(c.workMs);
    SetUp();
    SimulatedFaults faults;
    faults.badAcknowledgements = 20;  // the first write goes unanswered: one retry
    Faults(faults);
    int runs = 0;
    link.whileResting = [&] {
      ++runs;
      EXPECT_EQ(device->WriteCalls(), 0) << "the work runs before the write";
      clock.SleepFor(c.workMs);
    };
    const platform::Millis start = clock.Now();
    ASSERT_EQ(Unlock(), 0);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(link.whileResting);
    EXPECT_EQ(device->WriteCalls(), 2);
    // One attempt: the rest (or the work), 20 reads 2 ms apart; then the second attempt's 7 ms.
    EXPECT_EQ(clock.Now() - start, c.writeAfterMs + 20 * 2 + 7);
  }
}

TEST_F(SendCommandTest, WorkIsLeftForTheCallerWhenNothingIsWritten) {
  bool ran = false;
  link.whileResting = [&] { ran = true; };
  link.isOpen = false;
  EXPECT_EQ(Query(), 1);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(link.whileResting) << "the caller still owes the work";
}

TEST_F(SendCommandTest, TwoUnlocksInARowBothCarrySequence1) {
  ASSERT_EQ(Unlock(), 0);
  EXPECT_EQ(link.sequence, 0);
  ASSERT_EQ(Unlock(), 0);
  EXPECT_EQ(link.sequence, 0);
  ASSERT_EQ(Query(), 0);
  const auto requests = device->Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].sequence, 1);
  EXPECT_EQ(requests[1].sequence, 1);
  EXPECT_EQ(requests[2].sequence, 1);  // the command after an unlock
}

TEST_F(SendCommandTest, SequenceWrapsFrom254To0AndTheResponseTo254Carries0) {
  ASSERT_EQ(Unlock(), 0);
  link.sequence = 253;
  ASSERT_EQ(Query(), 0);
  EXPECT_EQ(link.request[3], 254);
  EXPECT_EQ(link.reply[3], 0);
  EXPECT_EQ(link.replyError, kReplyAccepted);
  ASSERT_EQ(Query(), 0);
  EXPECT_EQ(link.request[3], 0);
  EXPECT_EQ(link.reply[3], 1);
}

TEST_F(SendCommandTest, AcknowledgementAtTheThirdReadNeedsOneWrite) {
  ASSERT_EQ(Unlock(), 0);
  SimulatedFaults faults;
  faults.badAcknowledgements = 2;
  faults.badAcknowledgementKind = SimulatedBadAck::WrongCode;
  Faults(faults);
  const int writes = device->WriteCalls();
  const int reads = device->ReadCalls();
  const platform::Millis start = clock.Now();
  EXPECT_EQ(Unlock(), 0);
  EXPECT_EQ(device->WriteCalls() - writes, 1);
  EXPECT_EQ(device->ReadCalls() - reads, 3);
  EXPECT_EQ(clock.Now() - start, 5 + 3 * 2);
}

TEST_F(SendCommandTest, WrongSequenceOnEveryReadGivesUpAfter100Writes) {
  ASSERT_EQ(Unlock(), 0);
  SimulatedFaults faults;
  faults.badAcknowledgements = platform::kForever;
  faults.badAcknowledgementKind = SimulatedBadAck::WrongSequence;
  Faults(faults);
  const platform::Millis start = clock.Now();
  EXPECT_EQ(Query(), 1);
  EXPECT_EQ(link.replyError, kReplyWrongSequence);
  const auto queries = RequestsWithCode(CmdQueryInfo);
  ASSERT_EQ(queries.size(), 100u);
  for (const auto& q : queries) EXPECT_EQ(q.sequence, 1);  // the same frame every time
  EXPECT_EQ(device->ReadCalls(), 1 + 100 * 20);
  EXPECT_EQ(clock.Now() - start, 100 * (5 + 20 * 2));
  EXPECT_TRUE(RequestsWithCode(CmdAck).empty());
}

TEST_F(SendCommandTest, QueryAnsweredByAcknowledgementsForeverIsNotAcknowledged) {
  ASSERT_EQ(Unlock(), 0);
  SimulatedFaults faults;
  faults.noResponse = true;
  Faults(faults);
  EXPECT_EQ(Query(), 1);
  EXPECT_EQ(link.replyError, kReplyWrongCode);
  EXPECT_EQ(RequestsWithCode(CmdQueryInfo).size(), 100u);
  EXPECT_EQ(device->ReadCalls(), 1 + 100 * (1 + 20));
  EXPECT_TRUE(RequestsWithCode(CmdAck).empty());
}

TEST_F(SendCommandTest, ResponseWithWrongSequenceIsStillAcknowledgedAndReturns0) {
  ASSERT_EQ(Unlock(), 0);
  SimulatedFaults faults;
  faults.responseWrongSequence = true;
  Faults(faults);
  EXPECT_EQ(Query(), 0);
  EXPECT_EQ(link.replyError, kReplyWrongSequence);
  EXPECT_EQ(RequestsWithCode(CmdQueryInfo).size(), 100u);
  const auto acks = RequestsWithCode(CmdAck);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].sequence, 3);  // echoes the response's (wrong) sequence number
  EXPECT_EQ(link.sequence, 1);     // the host's acknowledgement does not advance the counter
}

TEST_F(SendCommandTest, WriteFailingEveryTimeReturnsTheErrno) {
  SimulatedFaults faults;
  faults.writeFailure.error = EIO;
  Faults(faults);
  const platform::Millis start = clock.Now();
  EXPECT_EQ(Unlock(), EIO);
  EXPECT_EQ(link.sendError, kSendRequestFailed);
  EXPECT_EQ(device->WriteCalls(), 100);
  EXPECT_EQ(device->ReadCalls(), 0);
  EXPECT_EQ(clock.Now() - start, 100 * 5);
  EXPECT_TRUE(device->Requests().empty());
}

// EPERM is 1, as is the result of an exchange that was never acknowledged: the link keeps the
// errno apart, and forgets it with the next command.
TEST_F(SendCommandTest, EpermIsKeptApartFromNoAcknowledgement) {
  SimulatedFaults faults;
  faults.writeFailure.error = EPERM;
  Faults(faults);
  ASSERT_EQ(Unlock(), EPERM);
  EXPECT_EQ(link.transferErrno, EPERM);
  EXPECT_TRUE(IsTransferErrno(link, EPERM));

  faults.writeFailure.error = 0;
  faults.badAcknowledgements = platform::kForever;
  faults.badAcknowledgementKind = SimulatedBadAck::WrongSequence;
  Faults(faults);
  ASSERT_EQ(Unlock(), 1);
  EXPECT_EQ(link.transferErrno, 0);
  EXPECT_FALSE(IsTransferErrno(link, 1));

  link.isOpen = false;
  ASSERT_EQ(Unlock(), 1);
  EXPECT_FALSE(IsTransferErrno(link, 1));
}

TEST_F(SendCommandTest, ReadFailingWhileAwaitingTheAcknowledgementGives9) {
  SimulatedFaults faults;
  faults.readFailure.error = ENODEV;
  Faults(faults);
  EXPECT_EQ(Unlock(), ENODEV);
  EXPECT_EQ(link.replyError, kReplyAcknowledgementReadFailed);
  EXPECT_EQ(link.sendError, kSendOk);
  EXPECT_EQ(device->ReadCalls(), 100 * 20);
}

TEST_F(SendCommandTest, FailedHostAcknowledgementGives7) {
  ASSERT_EQ(Unlock(), 0);
  SimulatedFaults faults;
  faults.writeFailure.error = EPIPE;
  faults.writeFailure.fromCommand = CmdAck;
  Faults(faults);
  EXPECT_EQ(Query(), EPIPE);
  EXPECT_EQ(link.sendError, kSendAcknowledgementFailed);
  EXPECT_EQ(link.replyError, kReplyAccepted);
  EXPECT_EQ(device->WriteCalls(), 1 + 1 + 100);
}

TEST_F(SendCommandTest, HostAcknowledgementSucceedingLateReturns0) {
  ASSERT_EQ(Unlock(), 0);
  SimulatedFaults faults;
  faults.writeFailure.error = EPIPE;
  faults.writeFailure.fromCommand = CmdAck;
  faults.writeFailure.count = 3;
  Faults(faults);
  EXPECT_EQ(Query(), 0);
  EXPECT_EQ(RequestsWithCode(CmdAck).size(), 1u);
}

TEST_F(SendCommandTest, WrongCheckWordAcceptedOnlyWhileCheckingIsOff) {
  ASSERT_EQ(Unlock(), 0);
  SimulatedFaults faults;
  faults.badAcknowledgements = platform::kForever;
  faults.badAcknowledgementKind = SimulatedBadAck::WrongCheckWord;
  Faults(faults);
  EXPECT_EQ(Unlock(), 0);
  EXPECT_EQ(link.replyError, kReplyAccepted);
  EnableReplyCheck();
  EXPECT_EQ(Unlock(), 1);
  EXPECT_EQ(link.replyError, kReplyBadCheckWord);
}

TEST_F(SendCommandTest, NonZeroStatusFromALockedDeviceGives4) {
  EXPECT_EQ(Query(), 1);
  EXPECT_EQ(link.replyError, kReplyBadStatus);
  EXPECT_TRUE(RequestsWithCode(CmdAck).empty());
}

// A device whose answers are scripted per write, for what the simulated device does not do:
// a good acknowledgement followed by a failing read.
class ScriptedHandle final : public platform::HidDevice {
 public:
  int SetFeature(const platform::FeatureReport& r) override {
    writes.push_back(r);
    if (r[2] != CmdAck) readsSinceWrite = 0;
    return 0;
  }
  int GetFeature(platform::FeatureReport& r) override {
    ++reads;
    if (readsSinceWrite++ > 0) return EIO;
    r.fill(0);
    r[2] = CmdAck;
    r[3] = writes.back()[3];
    return 0;
  }
  std::vector<platform::FeatureReport> writes;
  int reads = 0;
  int readsSinceWrite = 0;
};

TEST(SendCommandScripted, ReadFailingWhileAwaitingTheResponseGives8) {
  platform::VirtualClock clock;
  DeviceLink link;
  link.clock = &clock;
  auto handle = std::make_unique<ScriptedHandle>();
  ScriptedHandle& script = *handle;
  link.hid.device = std::move(handle);
  link.isOpen = true;
  EXPECT_EQ(SendCommand(&link, CmdQueryInfo, nullptr, 0), EIO);
  EXPECT_EQ(link.replyError, kReplyResponseReadFailed);
  EXPECT_EQ(script.writes.size(), 100u);  // no host acknowledgement: no response was read
  EXPECT_EQ(script.reads, 200);
}

// A device that answers each read from a script: `reply(attempt, read)` gives the frame for the
// n-th read after the attempt-th write of the request (both from 1), with the request's sequence
// number at hand.
class AttemptScriptHandle final : public platform::HidDevice {
 public:
  using Script = std::function<Frame(int attempt, int read, std::uint8_t sequence)>;
  explicit AttemptScriptHandle(Script reply) : reply_(std::move(reply)) {}
  int SetFeature(const platform::FeatureReport& r) override {
    if (r[2] == CmdAck) {
      hostAcknowledgements.push_back(r);
    } else {
      ++attempts;
      sequence_ = r[3];
      readsSinceWrite_ = 0;
    }
    return 0;
  }
  int GetFeature(platform::FeatureReport& r) override {
    r = reply_(attempts, ++readsSinceWrite_, sequence_);
    return 0;
  }
  int attempts = 0;
  std::vector<platform::FeatureReport> hostAcknowledgements;

 private:
  Script reply_;
  std::uint8_t sequence_ = 0;
  int readsSinceWrite_ = 0;
};

Frame Reply(std::uint8_t code, std::uint8_t sequence) {
  Frame f{};
  f[2] = code;
  f[3] = sequence;
  return f;
}

// A response that did not come within the 20 reads of one attempt is still awaited in the next:
// that attempt's acknowledgements are all wrong, yet its response phase reads the response.
TEST(SendCommandScripted, AResponseLateForItsAttemptIsReadInTheNextOne) {
  platform::VirtualClock clock;
  DeviceLink link;
  link.clock = &clock;
  auto handle = std::make_unique<AttemptScriptHandle>([](int attempt, int read, std::uint8_t seq) {
    if (attempt == 1) return Reply(CmdAck, seq);  // a good acknowledgement, then no response
    if (read <= 20) return Reply(CmdAck, static_cast<std::uint8_t>(seq + 7));  // wrong sequence
    return Reply(CmdResponse, NextSequence(seq));
  });
  AttemptScriptHandle& device = *handle;
  link.hid.device = std::move(handle);
  link.isOpen = true;

  EXPECT_EQ(SendCommand(&link, CmdQueryInfo, nullptr, 0), 0);
  EXPECT_EQ(device.attempts, 2);
  EXPECT_EQ(link.replyError, kReplyAccepted);
  ASSERT_EQ(device.hostAcknowledgements.size(), 1u);
  EXPECT_EQ(device.hostAcknowledgements[0][3], NextSequence(link.request[3]));
}

// Every call blocks for `blockMs` of clock time and then fails with `error`.
class StalledHandle final : public platform::HidDevice {
 public:
  StalledHandle(platform::Clock& clock, platform::Millis blockMs, int error)
      : clock_(clock), blockMs_(blockMs), error_(error) {}
  int SetFeature(const platform::FeatureReport&) override { return Stall(); }
  int GetFeature(platform::FeatureReport&) override { return Stall(); }
  int calls = 0;

 private:
  int Stall() {
    ++calls;
    clock_.SleepFor(blockMs_);
    return error_;
  }
  platform::Clock& clock_;
  platform::Millis blockMs_;
  int error_;
};

struct StallCase {
  const char* name;
  platform::Millis blockMs;
  int error;
};

class StalledDevice : public ::testing::TestWithParam<StallCase> {};

TEST_P(StalledDevice, GivesUpWithinThirtySeconds) {
  platform::VirtualClock clock;
  DeviceLink link;
  link.clock = &clock;
  auto handle = std::make_unique<StalledHandle>(clock, GetParam().blockMs, GetParam().error);
  StalledHandle& stalled = *handle;
  link.hid.device = std::move(handle);
  link.isOpen = true;
  EXPECT_EQ(SendCommand(&link, CmdQueryInfo, nullptr, 0), GetParam().error);
  EXPECT_LE(clock.Now(), 30000);
  EXPECT_GT(stalled.calls, 0);
}

// The kernel's 5 s timeout on a call that then fails; ETIMEDOUT after a wait too short to count as
// blocking, which without the bound would still add up to 100 x 405 ms.
INSTANTIATE_TEST_SUITE_P(Calls, StalledDevice,
                         ::testing::Values(StallCase{"BlockingForFiveSeconds", 5000, EIO},
                                           StallCase{"TimingOutAfterAShortWait", 400, ETIMEDOUT}),
                         [](const ::testing::TestParamInfo<StallCase>& c) { return std::string(c.param.name); });

// Failures that come at once keep every retry of the fixed counts, however long they add up to.
TEST(StalledDevice, FastFailuresKeepTheFullRetries) {
  platform::VirtualClock clock;
  DeviceLink link;
  link.clock = &clock;
  auto handle = std::make_unique<StalledHandle>(clock, 300, EIO);
  StalledHandle& failing = *handle;
  link.hid.device = std::move(handle);
  link.isOpen = true;
  EXPECT_EQ(SendCommand(&link, CmdQueryInfo, nullptr, 0), EIO);
  EXPECT_EQ(failing.calls, 100);  // each write fails: 100 attempts, no read
  EXPECT_GT(clock.Now(), 30000);
}

TEST(SetUpLink, ClearsProtocolStateAndKeepsTheClock) {
  platform::VirtualClock clock;
  DeviceLink link;
  link.clock = &clock;
  link.isOpen = link.ackSeen = link.responseSeen = link.expectResponse = true;
  link.sequence = 77;
  link.request.fill(1);
  link.reply.fill(2);
  link.replyError = kReplyBadStatus;
  link.sendError = kSendRequestFailed;
  link.transferErrno = EIO;
  SetUpLink(link);
  EXPECT_FALSE(link.isOpen || link.ackSeen || link.responseSeen || link.expectResponse);
  EXPECT_EQ(link.sequence, 0);
  EXPECT_EQ(link.request, Frame{});
  EXPECT_EQ(link.reply, Frame{});
  EXPECT_EQ(link.replyError, kReplyAccepted);
  EXPECT_EQ(link.sendError, kSendOk);
  EXPECT_EQ(link.transferErrno, 0);
  EXPECT_EQ(link.clock, &clock);
}
