/*
 * Tests of the modal dialog loop, run against the fixture's virtual clock, headless display and
 * window system. Each test builds a dialog from the template registered in SetUp and runs DoModal
 * on the test thread. The user is played either by the dialog's own timer (TimedDialog with its
 * onTick hook) or by a helper thread from WhenShown, which waits until a window is shown and then
 * acts on it. The cases cover the template's size and centring, how keys and close requests become
 * result codes, moving the focus among tab stops, and how the end of the display, WM_QUIT, nesting
 * and several threads end the loops.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "tests/windowing/WindowingFixture.h"
#include "toolkit/windowing/Dialog.h"
#include "toolkit/windowing/PushButton.h"

namespace windowing_test {
namespace {

// The only registered template; any other id, such as 4242, has none.
constexpr int kTestTemplate = 9001;
// With this code the timer handler only kills the timer and runs onTick, so something else has to
// end the dialog.
constexpr int kKeepOpen = -100;  // a TimedDialog code: the timer does not end the dialog

class DialogTest : public WindowingTest {
 protected:
  // Runs before each test, so every dialog built on kTestTemplate is a 200x100 popup; centred on
  // the 1000x800 screen, it lands at (400,350)-(600,450).
  void SetUp() override { RegisterDialogTemplate(kTestTemplate, DialogTemplate{200, 100, WS_POPUP, u"Test dialog"}); }

  // Gives `action` to a helper thread that runs it once a dialog is on the screen.
  Thread WhenShown(std::function<void(WindowHandle)> action) {
    // The action is moved into the thread so it outlives the caller's argument. The helper waits
    // up to 60000 ms of clock time and hands the front shown window, which these tests take to be
    // the dialog, to the action.
    return clock.StartThread([this, action = std::move(action)] {
      // A failed ASSERT_TRUE returns from this lambda only, so the action is skipped when no
      // window appears.
      ASSERT_TRUE(display.WaitUntil([&] { return !display.ShownWindows().empty(); }, 60000));
      action(display.ShownWindows().front());
    });
  }
};

// A dialog that ends after `lifetime` ms through its own timer.
class TimedDialog : public Dialog {
 public:
  // `lifetime` is the timer period in ms; `code` is what EndDialog gets, or kKeepOpen to leave the
  // dialog open.
  TimedDialog(WindowSystem& system, Millis lifetime, int code)
      : Dialog(system, kTestTemplate), lifetime_(lifetime), code_(code) {}
  ~TimedDialog() override { Destroy(); }
  // Runs inside the timer handler on the dialog's thread while the dialog still exists, so it can
  // read its rectangle or start a nested modal loop.
  std::function<void()> onTick;

 protected:
  bool OnInitDialog() override {
    SetTimer(1, lifetime_);
    return true;
  }
  LResult HandleMessage(MessageId message, WParam wParam, LParam lParam) override {
    if (message == WM_TIMER) {
      // Killed before onTick so that a nested modal loop started from onTick, which keeps
      // dispatching messages, cannot deliver a second tick.
      KillTimer(1);
      if (onTick) onTick();
      if (code_ != kKeepOpen) EndDialog(code_);
      return 0;
    }
    return Dialog::HandleMessage(message, wParam, lParam);
  }

 private:
  Millis lifetime_;
  int code_;
};

// With no template, DoModal returns -1 and leaves no window behind.
TEST_F(DialogTest, MissingTemplateReturnsMinusOneWithoutWindow) {
  Dialog dialog(system, 4242);
  EXPECT_EQ(dialog.DoModal(), -1);
  EXPECT_FALSE(dialog.Exists());
  EXPECT_TRUE(system.TopLevelWindows().empty());
}

TEST_F(DialogTest, TemplateSizeAndCentredOnScreen) {
  TimedDialog dialog(system, 100, 5);
  Rect seen;
  // The rectangle is captured during the tick because the window no longer exists once DoModal
  // returns.
  dialog.onTick = [&] { seen = dialog.ScreenRect(); };
  EXPECT_EQ(dialog.DoModal(), 5);
  // The 200x100 template is centred on the 1000x800 screen: left (1000-200)/2 = 400, top
  // (800-100)/2 = 350.
  EXPECT_EQ(seen, (Rect{400, 350, 600, 450}));
  EXPECT_FALSE(dialog.Exists());
}

TEST_F(DialogTest, KeysAndSystemCloseBecomeOkAndCancel) {
  struct Case {
    const char* name;
    std::function<void(HeadlessDisplay&, WindowHandle)> act;
    int expected;
  } cases[] = {
      {"Enter", [](HeadlessDisplay& d, WindowHandle) { d.PressKey(VK_RETURN); }, IDOK},
      {"Escape", [](HeadlessDisplay& d, WindowHandle) { d.PressKey(VK_ESCAPE); }, IDCANCEL},
      {"Alt+F4", [](HeadlessDisplay& d, WindowHandle) { d.PressKey(VK_F4, {.alt = true}); }, IDCANCEL},
      {"window manager close", [](HeadlessDisplay& d, WindowHandle w) { d.RequestClose(w); }, IDCANCEL},
  };
  // Each case gets a fresh dialog and helper thread. The base Dialog maps Enter to IDOK and the
  // other three to IDCANCEL.
  for (const Case& c : cases) {
    Dialog dialog(system, kTestTemplate);
    Thread user = WhenShown([&](WindowHandle w) { c.act(display, w); });
    EXPECT_EQ(dialog.DoModal(), c.expected) << c.name;
  }
}

// Like the skinned dialogs: Enter, Escape and close do nothing; a button ends it with its id.
class ButtonDialog : public Dialog {
 public:
  explicit ButtonDialog(WindowSystem& system) : Dialog(system, kTestTemplate) {}
  ~ButtonDialog() override { Destroy(); }
  PushButton button;

 protected:
  bool OnInitDialog() override {
    // Resized to 300x150 during init; the test expects it centred at this final size:
    // ((1000-300)/2, (800-150)/2) = (350, 325).
    SetPosition(0, 0, 300, 150, SWP_NOMOVE | SWP_NOZORDER);
    button.Create(*this, u"OK", WS_CHILD | WS_VISIBLE, Rect{100, 100, 200, 130}, 2181);
    return true;
  }
  // Empty overrides, so Enter, Escape and close requests leave the dialog open and only the
  // button's command ends it.
  void OnOK() override {}
  void OnCancel() override {}
  LResult HandleMessage(MessageId message, WParam wParam, LParam lParam) override {
    // 2181 is the id given to the button in OnInitDialog; its command ends the dialog with 3.
    if (message == WM_COMMAND && LowWord(wParam) == 2181) {
      EndDialog(3);
      return 0;
    }
    return Dialog::HandleMessage(message, wParam, lParam);
  }
};

TEST_F(DialogTest, ClickOnButtonEndsDialogWhileKeysAreIgnored) {
  ButtonDialog dialog(system);
  Thread user = WhenShown([&](WindowHandle w) {
    display.PressKey(VK_RETURN);
    display.PressKey(VK_ESCAPE);
    display.RequestClose(w);
    // One second of clock time lets the dialog thread handle all three requests before the check
    // shows the dialog still up.
    clock.SleepFor(1000);
    EXPECT_TRUE(display.IsShown(w));
    EXPECT_EQ(display.ScreenRectOf(w), (Rect{350, 325, 650, 475}));  // centred at its final size
    // (150,115) lies inside the button's rectangle (100,100)-(200,130).
    display.Click(w, Point{150, 115});
  });
  EXPECT_EQ(dialog.DoModal(), 3);
  EXPECT_FALSE(dialog.button.Exists());  // destroyed with the dialog
}

// Four buttons in z-order: A and B are tab stops, C is not, D is a disabled tab stop; a button's
// command ends the dialog with its id.
class TabDialog : public Dialog {
 public:
  explicit TabDialog(WindowSystem& system) : Dialog(system, kTestTemplate) {}
  ~TabDialog() override { Destroy(); }
  PushButton a, b, c, d;

 protected:
  bool OnInitDialog() override {
    a.Create(*this, u"A", WS_CHILD | WS_VISIBLE | WS_TABSTOP, Rect{10, 10, 40, 30}, 11);
    b.Create(*this, u"B", WS_CHILD | WS_VISIBLE | WS_TABSTOP, Rect{50, 10, 80, 30}, 12);
    c.Create(*this, u"C", WS_CHILD | WS_VISIBLE, Rect{90, 10, 120, 30}, 13);
    d.Create(*this, u"D", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_DISABLED, Rect{130, 10, 160, 30}, 14);
    return true;
  }
  void OnOK() override {}
  void OnCancel() override {}
  LResult HandleMessage(MessageId message, WParam wParam, LParam lParam) override {
    // A command from any of the four buttons ends the dialog with that button's id, so the result
    // tells which one was pressed.
    if (message == WM_COMMAND && LowWord(wParam) >= 11 && LowWord(wParam) <= 14) {
      EndDialog(static_cast<int>(LowWord(wParam)));
      return 0;
    }
    return Dialog::HandleMessage(message, wParam, lParam);
  }
};

// Only A and B are usable stops: C lacks WS_TABSTOP and D is disabled. Starting with no focus, Tab
// goes to the first stop (A) and Shift+Tab to the last (B).
TEST_F(DialogTest, TabMovesTheFocusAmongUsableTabStopsAndEnterOrSpacePressesIt) {
  const KeyModifiers shift{.shift = true};
  struct Case {
    const char* name;
    std::function<void(HeadlessDisplay&, TabDialog&)> keys;
    int expected;
  } cases[] = {
      {"Tab",
       [](HeadlessDisplay& d, TabDialog&) {
         d.PressKey(VK_TAB);
         d.PressKey(VK_RETURN);
       },
       11},
      {"Tab Tab",
       [](HeadlessDisplay& d, TabDialog&) {
         d.PressKey(VK_TAB);
         d.PressKey(VK_TAB);
         d.PressKey(VK_SPACE);
       },
       12},
      {"round to the first",
       [](HeadlessDisplay& d, TabDialog&) {
         // A, then B, then round to A again.
         for (int i = 0; i < 3; ++i) d.PressKey(VK_TAB);
         d.PressKey(VK_RETURN);
       },
       11},
      {"Shift+Tab from none",
       [&](HeadlessDisplay& d, TabDialog&) {
         d.PressKey(VK_TAB, shift);
         d.PressKey(VK_SPACE);
       },
       12},
      {"Shift+Tab back",
       [&](HeadlessDisplay& d, TabDialog&) {
         d.PressKey(VK_TAB);
         d.PressKey(VK_TAB);
         d.PressKey(VK_TAB, shift);
         d.PressKey(VK_RETURN);
       },
       11},
      {"a hidden stop is skipped",
       [](HeadlessDisplay& d, TabDialog& dialog) {
         // With A hidden, B is the only usable stop, so both Tabs leave the focus on B.
         dialog.a.ShowWindow(SW_HIDE);
         d.PressKey(VK_TAB);
         d.PressKey(VK_TAB);
         d.PressKey(VK_RETURN);
       },
       12},
  };
  for (const Case& c : cases) {
    TabDialog dialog(system);
    Thread user = WhenShown([&](WindowHandle) {
      // Until the keyboard moves the focus, nothing is focused and Enter presses nothing.
      display.PressKey(VK_RETURN);
      display.PressKey(VK_SPACE);
      c.keys(display, dialog);
    });
    EXPECT_EQ(dialog.DoModal(), c.expected) << c.name;
    // Once the dialog has ended, nothing holds the focus.
    EXPECT_EQ(system.Focus(), WindowHandle{}) << c.name;
  }
}

// With A hidden and B disabled, Tab has nowhere to go and the cues stay hidden; once B is enabled
// again, Tab focuses B and shows the cues.
TEST_F(DialogTest, TabShowsTheKeyboardCuesOnlyWhenThereIsAStopToMoveTo) {
  TabDialog dialog(system);
  Thread user = WhenShown([&](WindowHandle) {
    display.PressKey(VK_RETURN);
    // Each sleep gives the dialog thread clock time to handle the key before the check runs.
    clock.SleepFor(100);
    EXPECT_FALSE(dialog.KeyboardCuesShown());
    dialog.a.ShowWindow(SW_HIDE);
    dialog.b.Enable(false);
    display.PressKey(VK_TAB);
    clock.SleepFor(100);
    EXPECT_FALSE(dialog.KeyboardCuesShown()) << "no button could take the focus";
    dialog.b.Enable(true);
    display.PressKey(VK_TAB);
    clock.SleepFor(100);
    EXPECT_TRUE(dialog.KeyboardCuesShown());
    EXPECT_TRUE(dialog.b.HasFocus());
    display.PressKey(VK_RETURN);
  });
  EXPECT_EQ(dialog.DoModal(), 12);
}

// The end of the display ends the modal loop that runs, and a dialog opened afterwards, on this
// thread or another, ends at once without a window.
TEST_F(DialogTest, EndOfTheDisplayEndsTheLoopAndEveryLaterDialog) {
  TimedDialog first(system, 60000, kKeepOpen);
  Thread user = WhenShown([&](WindowHandle) { display.EndDisplay(); });
  EXPECT_EQ(first.DoModal(), -1);
  EXPECT_LT(clock.Now(), 60000);
  user.Join();

  // Drains whatever the ended loop left on the test thread's queue.
  Message quit;
  while (system.PeekMessage(quit)) {
  }
  // A dialog opened on another thread after the display has ended returns -1 at once and creates
  // no window.
  Thread other = clock.StartThread([&] {
    TimedDialog later(system, 60000, 5);
    EXPECT_EQ(later.DoModal(), -1);
    EXPECT_FALSE(later.Exists());
  });
  other.Join();
  EXPECT_TRUE(system.DisplayEnded());
}

// Quit is posted before any dialog runs. Both DoModal calls return -1 without painting or
// advancing the clock, and WM_QUIT is still found afterwards, peeked with false.
TEST_F(DialogTest, QuitEndsLaterModalLoopsAtOnceAndStaysPending) {
  system.PostQuitMessage(0);
  std::atomic<int> shows{0};
  // Counts presented images; zero shows that neither dialog ever reached the screen.
  display.SetPaintObserver([&](WindowHandle, const Surface&) { ++shows; });
  for (int i = 0; i < 2; ++i) {
    TimedDialog dialog(system, 100, 5);
    EXPECT_EQ(dialog.DoModal(), -1);
  }
  EXPECT_EQ(shows.load(), 0);
  EXPECT_EQ(clock.Now(), 0);
  Message message;
  ASSERT_TRUE(system.PeekMessage(message, false));
  EXPECT_EQ(message.id, WM_QUIT);
  // Cleared so the observer no longer refers to `shows` after this test.
  display.SetPaintObserver({});
}

// The outer tick opens the inner dialog, and the inner tick posts quit. Both loops return -1, and
// the quit is still queued at the end.
TEST_F(DialogTest, QuitInsideNestedDialogEndsBothLoops) {
  TimedDialog outer(system, 100, kKeepOpen);
  TimedDialog inner(system, 100, kKeepOpen);
  int innerResult = 0;
  outer.onTick = [&] {
    inner.onTick = [&] { system.PostQuitMessage(0); };
    innerResult = inner.DoModal();
  };
  EXPECT_EQ(outer.DoModal(), -1);
  EXPECT_EQ(innerResult, -1);
  Message message;
  EXPECT_TRUE(system.PeekMessage(message, false));
  EXPECT_EQ(message.id, WM_QUIT);
}

TEST_F(DialogTest, EndDialogBeforeQuitIsTakenKeepsItsCode) {
  TimedDialog dialog(system, 100, 4);
  // EndDialog(4) runs right after the quit is posted in the same tick, and the dialog keeps that
  // code.
  dialog.onTick = [&] { system.PostQuitMessage(0); };
  EXPECT_EQ(dialog.DoModal(), 4);
  Message message;
  EXPECT_TRUE(system.PeekMessage(message, false));  // left for the loops around it
  EXPECT_EQ(message.id, WM_QUIT);
}

// The outer tick fires at 100 ms and opens the inner dialog, whose timer fires 300 ms later. The
// inner loop ends at 400 ms, and the outer one, its timer already killed, ends with 1 at the same
// clock time.
TEST_F(DialogTest, NestedModalLoopsEndInnerFirst) {
  TimedDialog outer(system, 100, 1);
  TimedDialog inner(system, 300, 2);
  int innerResult = 0;
  Millis innerEnded = 0;
  outer.onTick = [&] {
    innerResult = inner.DoModal();
    innerEnded = clock.Now();
  };
  EXPECT_EQ(outer.DoModal(), 1);
  EXPECT_EQ(innerResult, 2);
  EXPECT_EQ(innerEnded, 400);
  EXPECT_EQ(clock.Now(), 400);
}

// Each thread runs its own loop without waiting for the other: the 200 ms dialog ends at 200 and
// the 500 ms dialog at 500.
TEST_F(DialogTest, ModalLoopsOnSeveralThreadsAtOnce) {
  std::atomic<int> first{0}, second{0};
  std::atomic<Millis> firstEnd{0}, secondEnd{0};
  Thread a = clock.StartThread([&] {
    TimedDialog dialog(system, 500, 10);
    first = dialog.DoModal();
    firstEnd = clock.Now();
  });
  Thread b = clock.StartThread([&] {
    TimedDialog dialog(system, 200, 20);
    second = dialog.DoModal();
    secondEnd = clock.Now();
  });
  a.Join();
  b.Join();
  EXPECT_EQ(first.load(), 10);
  EXPECT_EQ(second.load(), 20);
  EXPECT_EQ(firstEnd.load(), 500);
  EXPECT_EQ(secondEnd.load(), 200);
}

TEST_F(DialogTest, EndDialogFromAnotherThread) {
  Dialog dialog(system, kTestTemplate);
  // EndDialog called from the helper thread ends the loop running on the test thread.
  Thread other = WhenShown([&](WindowHandle) { dialog.EndDialog(77); });
  EXPECT_EQ(dialog.DoModal(), 77);
}

}  // namespace
}  // namespace windowing_test
