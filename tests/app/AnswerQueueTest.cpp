// Answers on standard input: which button a line presses, and on which screen.

#include <gtest/gtest.h>

#include "app/frontend/AnswerQueue.h"

namespace {

constexpr platform::Point kUpgrade{10, 10};
constexpr platform::Point kExit{20, 20};
constexpr platform::Point kClose{30, 30};

ScreenChoices Offer() {
  ScreenChoices choices;
  choices.question = "offer";
  choices.buttons = {{u"UPGRADE NOW", kUpgrade}};
  choices.close = kClose;
  return choices;
}

ScreenChoices Result() {
  ScreenChoices choices;
  choices.question = "result";
  choices.buttons = {{u"退出", kExit}};
  choices.exitButton = 0;
  choices.close = kClose;
  return choices;
}

ScreenChoices Transfer() {
  ScreenChoices choices;
  choices.question = "transfer";
  return choices;
}

constexpr std::uint64_t kWaitingWindow = 7;

struct Recorder {
  std::vector<platform::Point> pressed;
  std::vector<std::string> complaints;
  AnswerQueue queue{[this](platform::Point p) { pressed.push_back(p); },
                    [this](const std::string& line, const ScreenChoices&) { complaints.push_back(line); }};
};

TEST(AnswerQueue, LinesResolveByNumberCaptionInAnyCaseOrClose) {
  const struct {
    std::string line;
    std::optional<platform::Point> press;
  } cases[] = {
      {"1", kUpgrade},      {" upgrade now \r", kUpgrade}, {"Upgrade Now", kUpgrade}, {"CLOSE", kClose},
      {"", std::nullopt},   {"0", std::nullopt},           {"2", std::nullopt},       {"upgrade", std::nullopt},
      {"1x", std::nullopt}, {"exit", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(AnswerQueue::Resolve(c.line, Offer()), c.press) << '"' << c.line << '"';
  EXPECT_EQ(AnswerQueue::Resolve("退出", Result()), kExit);
}

TEST(AnswerQueue, EachLineAnswersTheNextScreenThatAsks) {
  Recorder r;
  r.queue.Typed("upgrade now");  // before any screen: kept
  r.queue.Typed("退出");
  EXPECT_TRUE(r.pressed.empty());
  r.queue.Offered(Offer());
  r.queue.Offered(Offer());  // a repaint of the answered screen asks nothing
  r.queue.Offered(Transfer());
  ASSERT_EQ(r.pressed, std::vector<platform::Point>{kUpgrade});
  r.queue.Offered(Result());
  EXPECT_EQ(r.pressed, (std::vector<platform::Point>{kUpgrade, kExit}));
  EXPECT_TRUE(r.complaints.empty());
}

// The waiting dialog, painting on its own thread, leaves the upgrade dialog's question standing.
TEST(AnswerQueue, AnotherDialogWithoutButtonsDoesNotWithdrawTheQuestion) {
  Recorder r;
  r.queue.Offered(Offer());
  ScreenChoices waiting = Transfer();
  waiting.window = kWaitingWindow;
  r.queue.Offered(waiting);
  r.queue.Typed("1");
  EXPECT_EQ(r.pressed, std::vector<platform::Point>{kUpgrade});
}

// Endless wrong lines (`yes | rirud-uvariza`) are named once per screen, not once each.
TEST(AnswerQueue, WrongLinesAreNamedOncePerScreenAndTheScreenStillAsks) {
  Recorder r;
  r.queue.Offered(Offer());
  for (int i = 0; i < 1000; ++i) r.queue.Typed(i % 2 == 0 ? "yes" : "");
  EXPECT_TRUE(r.pressed.empty());
  EXPECT_EQ(r.complaints, (std::vector<std::string>{"yes", ""}));
  r.queue.Typed("1");
  r.queue.Offered(Transfer());
  r.queue.Offered(Result());
  r.queue.Typed("upgrade now");
  r.queue.Typed("upgrade now");
  EXPECT_EQ(r.complaints, (std::vector<std::string>{"yes", "", "upgrade now"}));
  r.queue.Typed("close");
  EXPECT_EQ(r.pressed, (std::vector<platform::Point>{kUpgrade, kClose}));
}

// The end of input never starts an upgrade: the offer gets its close button, later screens EXIT.
TEST(AnswerQueue, EndOfInputClosesTheOfferAndExitsLaterScreens) {
  Recorder offer;
  offer.queue.InputEnded();
  offer.queue.Offered(Offer());
  EXPECT_EQ(offer.pressed, std::vector<platform::Point>{kClose});

  Recorder result;
  result.queue.Typed("1");
  result.queue.InputEnded();
  result.queue.Offered(Offer());
  result.queue.Offered(Transfer());
  result.queue.Offered(Result());
  EXPECT_EQ(result.pressed, (std::vector<platform::Point>{kUpgrade, kExit}));

  Recorder noClose;
  ScreenChoices actionOnly = Offer();
  actionOnly.close.reset();
  noClose.queue.InputEnded();
  noClose.queue.Offered(actionOnly);
  EXPECT_TRUE(noClose.pressed.empty());
}

// A person at a terminal ends the wait for a device that never comes back with "close"; only a
// line typed while that wait is on screen does it, and only where the front end allows it.
TEST(AnswerQueue, CloseTypedWhileTheDeviceIsAwaitedEndsTheWait) {
  ScreenChoices awaiting = Transfer();
  awaiting.question = "awaiting";
  awaiting.awaitingDevice = true;
  const struct {
    const char* name;
    bool allowed;
    bool typedBeforeTheWait;
    bool stops;
  } cases[] = {
      {"typed during the wait", true, false, true},
      {"typed during the transfer: kept for the result", true, true, false},
      {"front end without the stop", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    std::vector<std::uint64_t> stopped;
    if (c.allowed) r.queue.StopWaitingOnClose([&](std::uint64_t window) { stopped.push_back(window); });
    r.queue.Offered(Offer());
    r.queue.Typed("upgrade now");
    r.queue.Offered(Transfer());
    if (c.typedBeforeTheWait) r.queue.Typed(" Close ");
    r.queue.Offered(awaiting);
    if (!c.typedBeforeTheWait) r.queue.Typed(" Close ");
    EXPECT_EQ(stopped, c.stops ? std::vector<std::uint64_t>{awaiting.window} : std::vector<std::uint64_t>{});
    r.queue.Offered(Result());
    const std::vector<platform::Point> closedResult{kUpgrade, kClose};
    EXPECT_EQ(r.pressed, c.stops ? std::vector<platform::Point>{kUpgrade} : closedResult);
  }
}

}  // namespace
