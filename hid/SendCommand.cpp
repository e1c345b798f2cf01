#include "hid/SendCommand.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

constexpr int kAttempts = 100;
constexpr int kAcknowledgementReads = 20;
constexpr int kResponseReads = 20;
constexpr int kHostAcknowledgementWrites = 100;
constexpr platform::Millis kBeforeWriteMs = 5;
constexpr platform::Millis kBeforeReadMs = 2;
// A device that stalls makes every call wait for the kernel's timeout (seconds) before it fails,
// which the fixed retry counts would stretch to hours. Once a call has failed that way, the
// exchange ends when it has taken this long in all.
constexpr platform::Millis kSlowCallMs = 1000;
constexpr platform::Millis kStalledExchangeLimitMs = 30000;

// What carries over from one attempt to the next.
struct Exchange {
  DeviceLink& link;
  platform::HidDevice& device;
  int result = 1;
  bool resultIsErrno = false;  // `result` is a failed transfer's errno (which may be 1: EPERM)
  bool gotResponse = false;    // a response was read (and must be acknowledged)
  bool awaitResponse = false;  // the acknowledgement came; the response is still to be read
  platform::Millis started = 0;
  bool stalled = false;  // a call failed with a timeout, or blocked for seconds
  platform::Millis longestCall = 0;
};

// Runs one feature-report call and notes whether the device stalls.
template <typename Call>
int Timed(Exchange& x, Call call) {
  const platform::Millis before = x.link.clock->Now();
  const int error = call();
  const platform::Millis took = x.link.clock->Now() - before;
  x.longestCall = std::max(x.longestCall, took);
  if (error == ETIMEDOUT || (error != 0 && took >= kSlowCallMs)) x.stalled = true;
  return error;
}

// Whether a stalled exchange has no time left for another call.
bool OutOfTime(const Exchange& x) {
  return x.stalled && x.link.clock->Now() - x.started + x.longestCall > kStalledExchangeLimitMs;
}

void ClearReply(DeviceLink& link) { link.reply.fill(0); }

// The exchange's result is now a failed transfer's errno.
void Failed(Exchange& x, int error) {
  x.result = error;
  x.resultIsErrno = true;
}

// The exchange's result is now 0 (done) or 1 (not acknowledged).
void Judged(Exchange& x, int result) {
  x.result = result;
  x.resultIsErrno = false;
}

bool WriteRequest(Exchange& x) {
  if (int error = Timed(x, [&] { return x.device.SetFeature(x.link.request); })) {
    Failed(x, error);
    x.link.sendError = kSendRequestFailed;
    x.gotResponse = false;
    return false;
  }
  return true;
}

void AwaitAcknowledgement(Exchange& x) {
  DeviceLink& link = x.link;
  const std::uint8_t sequence = FrameSequence(link.request);
  for (int read = 0; read < kAcknowledgementReads && !OutOfTime(x); ++read) {
    link.ackSeen = false;
    ClearReply(link);
    link.replyError = kReplyAccepted;
    link.clock->SleepFor(kBeforeReadMs);
    if (int error = Timed(x, [&] { return x.device.GetFeature(link.reply); })) {
      Failed(x, error);
      link.replyError = kReplyAcknowledgementReadFailed;
      x.awaitResponse = false;
      continue;
    }
    if (ReplyCode(link.reply) != CmdAck) {
      link.replyError = kReplyWrongCode;
      continue;
    }
    link.replyError = JudgeAcknowledgement(link.reply, sequence);
    link.ackSeen = true;
    if (link.replyError == kReplyAccepted) {
      Judged(x, 0);
      if (link.expectResponse) x.awaitResponse = true;
      return;
    }
  }
}

// The response follows the acknowledgement at once, so its reads are not spaced.
void AwaitResponse(Exchange& x) {
  DeviceLink& link = x.link;
  const std::uint8_t sequence = FrameSequence(link.request);
  for (int read = 0; read < kResponseReads && x.awaitResponse && !OutOfTime(x); ++read) {
    link.responseSeen = false;
    ClearReply(link);
    link.replyError = kReplyAccepted;
    Judged(x, 1);
    if (int error = Timed(x, [&] { return x.device.GetFeature(link.reply); })) {
      Failed(x, error);
      link.replyError = kReplyResponseReadFailed;
      x.awaitResponse = false;
      return;
    }
    if (ReplyCode(link.reply) != CmdResponse) {
      link.replyError = kReplyWrongCode;
      continue;
    }
    link.replyError = JudgeResponse(link.reply, sequence);
    if (link.replyError == kReplyAccepted) Judged(x, 0);
    link.responseSeen = true;
    x.gotResponse = true;
    x.awaitResponse = false;
  }
}

bool AttemptSucceeded(const DeviceLink& link) {
  return link.sendError == kSendOk && link.replyError == kReplyAccepted && link.ackSeen &&
         (!link.expectResponse || link.responseSeen);
}

// The device keeps offering its response until the host acknowledges it, even one it judged
// bad, so the acknowledgement echoes whatever sequence number the last frame carried.
int WriteHostAcknowledgement(Exchange& x) {
  Frame acknowledgement;
  BuildHostAcknowledgement(acknowledgement, FrameSequence(x.link.reply));
  for (int write = 0; write < kHostAcknowledgementWrites && !OutOfTime(x); ++write) {
    const int error = Timed(x, [&] { return x.device.SetFeature(acknowledgement); });
    if (error == 0) {
      Judged(x, 0);
      return 0;
    }
    Failed(x, error);
    x.link.sendError = kSendAcknowledgementFailed;
  }
  if (x.result == 0) {
    // A stalled exchange ran out of time before the acknowledgement could be written.
    Failed(x, ETIMEDOUT);
    x.link.sendError = kSendAcknowledgementFailed;
  }
  return x.result;
}

}  // namespace

int SendCommand(DeviceLink* link, std::uint8_t code, const std::uint8_t* payload, std::size_t length) {
  if (link) link->transferErrno = 0;
  if (!link || !link->isOpen || !link->hid.device || !link->clock) return 1;

  link->request.fill(0);
  link->reply.fill(0);
  link->sequence = NextSequence(link->sequence);
  link->ackSeen = false;
  link->responseSeen = false;
  link->expectResponse = false;
  link->replyError = kReplyAccepted;
  link->sendError = kSendOk;

  // A refused code still uses up its sequence number.
  const CommandKind kind = ClassifyCommand(code);
  if (kind == CommandKind::Refused) return 1;
  BuildRequest(link->request, code, link->sequence, payload, length);
  link->expectResponse = kind == CommandKind::WithResponse;
  if (kind == CommandKind::Unlock) link->sequence = 0;

  Exchange x{*link, *link->hid.device};
  x.started = link->clock->Now();
  for (int attempt = 0; attempt < kAttempts && !OutOfTime(x); ++attempt) {
    link->sendError = kSendOk;
    link->clock->SleepFor(kBeforeWriteMs, std::exchange(link->whileResting, nullptr));
    if (!WriteRequest(x)) continue;
    AwaitAcknowledgement(x);
    if (x.awaitResponse) AwaitResponse(x);
    if (AttemptSucceeded(*link)) break;
  }
  if (x.gotResponse) WriteHostAcknowledgement(x);
  link->transferErrno = x.resultIsErrno ? x.result : 0;
  return x.result;
}
