/*
 * Tests of mouse and keyboard routing, mouse capture, hover and leave tracking, push buttons and
 * the busy pointer. InputTest builds a top-level window with a tree of Recorder children that log
 * the messages they receive; each test drives the headless display as the user, calls Pump, and
 * then checks the logs. PushButtonTest puts an owner-drawn DrawnButton with id 2181 in a window
 * and counts the BN_CLICKED commands it sends to its parent. Key and mouse input is queued when
 * the display receives it, so what Pump delivers follows the state at the moment of input.
 */
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "tests/windowing/WindowingFixture.h"
#include "toolkit/windowing/PushButton.h"
#include "toolkit/windowing/WaitCursor.h"

namespace windowing_test {
namespace {

// A top-level window at (100, 100) with a small tree of children:
//   a (10,10)-(110,110) with its child inner at (20,20)-(40,40)
//   b (60,60)-(160,160), above a
//   off (150,10)-(190,50), disabled
//   hidden (10,150)-(50,190), not shown
class InputTest : public WindowingTest {
 protected:
  // Each Recorder logs its messages with time, sequence and thread; `hook` lets a test act on a
  // message as it arrives.
  Recorder top{clock}, a{clock}, inner{clock}, b{clock}, off{clock}, hidden{clock};

  void SetUp() override {
    // The top-level window is at screen (100,100), so screen (x,y) is top's client (x-100,y-100).
    ASSERT_TRUE(top.CreateTopLevel(system, u"Top", u"top", WS_POPUP | WS_VISIBLE, Rect{100, 100, 400, 400}));
    ASSERT_TRUE(a.CreateChild(top, u"Child", u"a", WS_CHILD | WS_VISIBLE, Rect{10, 10, 110, 110}, 1));
    ASSERT_TRUE(inner.CreateChild(a, u"Child", u"inner", WS_CHILD | WS_VISIBLE, Rect{20, 20, 40, 40}, 3));
    // Created after a, so b lies above a where the two overlap.
    ASSERT_TRUE(b.CreateChild(top, u"Child", u"b", WS_CHILD | WS_VISIBLE, Rect{60, 60, 160, 160}, 2));
    ASSERT_TRUE(off.CreateChild(top, u"Child", u"off", WS_CHILD | WS_VISIBLE | WS_DISABLED, Rect{150, 10, 190, 50}, 4));
    // No WS_VISIBLE, so this child is never shown and never takes input.
    ASSERT_TRUE(hidden.CreateChild(top, u"Child", u"hidden", WS_CHILD, Rect{10, 150, 50, 190}, 5));
    Pump();
  }

  // Who got the last left-button press, and where.
  struct Hit {
    const Recorder* window;
    Point client;
  };
  // Checks the recorders in a fixed order and returns the first one with any press, together with
  // the client point of its last press; tests clear the logs first so that this is the window just
  // clicked.
  Hit LastPress() {
    for (const Recorder* r : {&top, &a, &inner, &b, &off, &hidden}) {
      auto presses = r->Only(WM_LBUTTONDOWN);
      if (!presses.empty()) return Hit{r, PointFromLParam(presses.back().lParam)};
    }
    return Hit{nullptr, {}};
  }
  void ClearLogs() {
    for (Recorder* r : {&top, &a, &inner, &b, &off, &hidden}) r->ClearLog();
  }
};

TEST_F(InputTest, ClickGoesToDeepestVisibleEnabledWindowUnderPointer) {
  struct Case {
    Point screen;
    const Recorder* expected;
    Point client;
  } cases[] = {
      {{130, 130}, &inner, {0, 0}},   // a's child
      {{125, 125}, &a, {15, 15}},     // a, beside its child
      {{170, 170}, &b, {10, 10}},     // where a and b overlap, b is on top
      {{260, 120}, &top, {160, 20}},  // a disabled child passes the click to its parent
      {{120, 260}, &top, {20, 160}},  // a hidden child is not there
      {{399, 399}, &top, {299, 299}},
  };
  // Worked example: screen (130,130) is top (30,30), which is a (20,20), which is inner's origin
  // (0,0).
  for (const Case& c : cases) {
    ClearLogs();
    display.Click(c.screen);
    Pump();
    const Hit hit = LastPress();
    EXPECT_EQ(hit.window, c.expected) << "at " << c.screen.x << "," << c.screen.y;
    EXPECT_EQ(hit.client, c.client) << "at " << c.screen.x << "," << c.screen.y;
    // The window that got the press also got exactly one release.
    EXPECT_EQ(c.expected->Count(WM_LBUTTONUP), 1);
  }

  ClearLogs();
  // (50,50) lies above and left of top's origin (100,100).
  display.Click(Point{50, 50});  // outside every window
  Pump();
  EXPECT_EQ(LastPress().window, nullptr);
}

TEST_F(InputTest, ResizedChildGoesToTopOfItsSiblings) {
  // No SWP_NOZORDER here, so a rises above b. It now covers (10,10)-(130,130), and screen
  // (170,170), top (70,70), hits a at (60,60).
  a.SetPosition(0, 0, 120, 120, SWP_NOMOVE | SWP_NOOWNERZORDER);
  EXPECT_EQ(a.WindowRect(), (Rect{10, 10, 130, 130}));
  display.Click(Point{170, 170});
  Pump();
  EXPECT_EQ(LastPress().window, &a);
  EXPECT_EQ(LastPress().client, (Point{60, 60}));

  ClearLogs();
  // With SWP_NOZORDER, b keeps its place below a.
  b.SetPosition(0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);  // keeps its place in the order
  display.Click(Point{170, 170});
  Pump();
  EXPECT_EQ(LastPress().window, &a);
}

TEST_F(InputTest, CaptureKeepsMouseInputWhileButtonHeld) {
  a.hook = [this](MessageId id, WParam, LParam, LResult&) {
    // Capture is taken on the press and released on the release, as a button would do.
    if (id == WM_LBUTTONDOWN) a.SetCapture();
    if (id == WM_LBUTTONUP) system.ReleaseCapture();
    return false;
  };
  display.MoveMouse(Point{125, 125});
  display.PressMouse(Point{125, 125});
  Pump();
  EXPECT_TRUE(a.HasCapture());
  display.MoveMouse(Point{250, 250});  // over b, then outside a entirely
  display.ReleaseMouse(Point{250, 250});
  Pump();
  EXPECT_EQ(b.Count(WM_MOUSEMOVE), 0);
  EXPECT_EQ(b.Count(WM_LBUTTONUP), 0);
  ASSERT_EQ(a.Count(WM_LBUTTONUP), 1);
  // Screen (250,250) is top (150,150), which is a (140,140), beyond a's 100x100 client area.
  EXPECT_EQ(PointFromLParam(a.Only(WM_LBUTTONUP)[0].lParam), (Point{140, 140}));  // outside a's client area
  EXPECT_FALSE(a.HasCapture());

  // With the capture released, a move over b reaches b again.
  display.MoveMouse(Point{250, 250});
  Pump();
  EXPECT_EQ(b.Count(WM_MOUSEMOVE), 1);
}

TEST_F(InputTest, HoverAfterPointerRestsAndLeaveWhenItGoes) {
  b.hook = [this](MessageId id, WParam, LParam, LResult&) {
    // Tracking starts on b's first mouse move, with a 100 ms hover time.
    if (id == WM_MOUSEMOVE && b.Count(WM_MOUSEMOVE) == 1) b.TrackMouseEvent(TME_HOVER | TME_LEAVE, 100);
    return false;
  };
  display.MoveMouse(Point{200, 200});
  Pump();
  const Millis start = clock.Now();
  // The clock advances without any pumping, and no hover arrives.
  clock.SleepFor(500);  // blocked elsewhere: hover waits for the message loop
  EXPECT_EQ(b.Count(WM_MOUSEHOVER), 0);
  display.MoveMouse(Point{210, 200});  // moved: the hover time starts again
  Pump();
  const Millis moved = clock.Now();
  EXPECT_EQ(moved, start + 500);
  PumpUntil([&] { return b.Count(WM_MOUSEHOVER) == 1; });
  // The hover comes 100 ms after the last move. The point (210,200) is top (110,100), which is b
  // (50,40).
  EXPECT_EQ(b.Only(WM_MOUSEHOVER)[0].time, moved + 100);
  EXPECT_EQ(PointFromLParam(b.Only(WM_MOUSEHOVER)[0].lParam), (Point{50, 40}));
  EXPECT_EQ(b.Count(WM_MOUSELEAVE), 0);

  display.MoveMouse(Point{120, 120});  // onto a
  Pump();
  EXPECT_EQ(b.Count(WM_MOUSELEAVE), 1);
  display.MoveMouse(Point{121, 120});
  Pump();
  // No second leave arrives: leave tracking ended with the first one.
  EXPECT_EQ(b.Count(WM_MOUSELEAVE), 1);  // tracking ended with the leave
}

TEST_F(InputTest, LeaveWhenPointerLeavesTheScreenOrIsNotOverTheWindow) {
  display.MoveMouse(Point{200, 200});
  Pump();
  ASSERT_TRUE(b.TrackMouseEvent(TME_LEAVE));
  // The pointer leaving the screen counts as leaving b.
  display.LeaveScreen();
  Pump();
  EXPECT_EQ(b.Count(WM_MOUSELEAVE), 1);

  a.TrackMouseEvent(TME_LEAVE);  // the pointer is not over a
  Pump();
  EXPECT_EQ(a.Count(WM_MOUSELEAVE), 1);
}

TEST_F(InputTest, KeysGoToTheActiveWindow) {
  Recorder other{clock};
  ASSERT_TRUE(other.CreateTopLevel(system, u"Other", u"other", WS_POPUP | WS_VISIBLE, Rect{500, 500, 600, 600}));
  // The window created last becomes the active one.
  EXPECT_EQ(system.ActiveWindow(), other.Handle());
  // Routed to `other` when pressed, before top is brought to the front.
  display.PressKey('A');
  top.BringToFront();
  display.PressKey(VK_F4, {.alt = true});
  Pump();
  ASSERT_EQ(other.Count(WM_KEYDOWN), 1);
  EXPECT_EQ(other.Only(WM_KEYDOWN)[0].wParam, WParam{'A'});
  EXPECT_EQ(top.Count(WM_SYSKEYDOWN), 1);
  // Alt+F4 reaches top as WM_SYSKEYDOWN, which closes it, and `other` becomes active again.
  EXPECT_FALSE(top.Exists());  // Alt+F4 closes a plain window
  EXPECT_EQ(system.ActiveWindow(), other.Handle());
}

// Owner-drawn button that records the states it was drawn in.
class DrawnButton : public PushButton {
 public:
  ~DrawnButton() override { Destroy(); }
  std::vector<std::uint32_t> states;

 protected:
  void DrawItem(Canvas& canvas, std::uint32_t itemState) override {
    states.push_back(itemState);
    // Red while selected and green otherwise, so pixel checks can read the drawn state.
    FillRect(canvas, ClientRect(), (itemState & ODS_SELECTED) ? Rgb(255, 0, 0) : Rgb(0, 255, 0));
  }
};

class PushButtonTest : public WindowingTest {
 protected:
  Recorder top{clock};
  DrawnButton button;

  void SetUp() override {
    ASSERT_TRUE(top.CreateTopLevel(system, u"Top", u"top", WS_POPUP | WS_VISIBLE, Rect{0, 0, 300, 200}));
    // Top is at the screen origin, so the button's rectangle (50,50)-(150,100) is the same on
    // screen and in top's client area.
    ASSERT_TRUE(button.Create(top, u"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, Rect{50, 50, 150, 100}, 2181));
    Pump();
  }
  int Clicks() {
    int clicks = 0;
    // Counts only BN_CLICKED commands carrying this button's id with its handle in lParam.
    for (const auto& e : top.Only(WM_COMMAND)) {
      if (e.wParam == MakeWParam(2181, BN_CLICKED) && e.lParam == static_cast<LParam>(button.Handle().value)) ++clicks;
    }
    return clicks;
  }
};

TEST_F(PushButtonTest, ClickInsideSendsCommandToParent) {
  display.Click(Point{60, 60});
  Pump();
  EXPECT_EQ(Clicks(), 1);
  EXPECT_FALSE(button.IsPushed());
  EXPECT_FALSE(button.HasCapture());
}

TEST_F(PushButtonTest, PushedWhilePressedOnItAndNoCommandWhenReleasedOutside) {
  display.MoveMouse(Point{60, 60});
  display.PressMouse(Point{60, 60});
  Pump();
  EXPECT_TRUE(button.IsPushed());
  EXPECT_EQ(button.Send(BM_GETSTATE), LResult{BST_PUSHED});
  EXPECT_EQ(display.ImageOf(top.Handle()).Pixel(60, 60), PixelOf(Rgb(255, 0, 0)));
  ASSERT_FALSE(button.states.empty());
  EXPECT_EQ(button.states.back(), ODS_SELECTED);

  // Dragging off the button while the mouse is held un-pushes it, and coming back pushes it again;
  // releasing outside the button sends no command and ends the capture.
  display.MoveMouse(Point{250, 150});
  Pump();
  EXPECT_FALSE(button.IsPushed());
  display.MoveMouse(Point{70, 70});
  Pump();
  EXPECT_TRUE(button.IsPushed());
  display.MoveMouse(Point{250, 150});
  display.ReleaseMouse(Point{250, 150});
  Pump();
  EXPECT_EQ(Clicks(), 0);
  EXPECT_FALSE(button.HasCapture());
  EXPECT_EQ(display.ImageOf(top.Handle()).Pixel(60, 60), PixelOf(Rgb(0, 255, 0)));
}

TEST_F(PushButtonTest, ReleaseWithoutPressOnItDoesNothing) {
  // The press began outside the button, so a release over it does not make a click.
  display.PressMouse(Point{250, 150});
  display.MoveMouse(Point{60, 60});
  display.ReleaseMouse(Point{60, 60});
  Pump();
  EXPECT_EQ(Clicks(), 0);
}

TEST_F(PushButtonTest, DisabledButtonGetsNoClicksAndDrawsDisabled) {
  button.Enable(false);
  display.Click(Point{60, 60});
  Pump();
  EXPECT_EQ(Clicks(), 0);
  // A disabled button passes the click on to its parent.
  EXPECT_EQ(top.Count(WM_LBUTTONDOWN), 1);  // the parent got it
  ASSERT_FALSE(button.states.empty());
  EXPECT_EQ(button.states.back(), ODS_DISABLED);
}

TEST_F(PushButtonTest, SetStateAndSetStyle) {
  button.Send(BM_SETSTATE, 1);
  Pump();
  EXPECT_TRUE(button.IsPushed());
  button.Send(BM_SETSTATE, 0);
  EXPECT_FALSE(button.IsPushed());

  // Dropping the owner-draw type makes it a plain button that draws itself.
  button.Send(BM_SETSTYLE, (button.Style() & 0xFFF4) & 0xFFFF, 1);
  EXPECT_EQ(button.Style() & BS_TYPEMASK, BS_PUSHBUTTON);
  const auto drawnBefore = button.states.size();
  Pump();
  // Once it is no longer owner-drawn, the button draws itself and DrawItem is not called again.
  EXPECT_EQ(button.states.size(), drawnBefore);
  const Surface image = display.ImageOf(top.Handle());
  EXPECT_NE(image.Pixel(100, 75), PixelOf(Rgb(0, 255, 0)));
  EXPECT_NE(image.Pixel(100, 75), PixelOf(Rgb(200, 200, 200)));
}

TEST_F(PushButtonTest, SpaceWithTheFocusClicksOnReleaseUnlessTheFocusLeftFirst) {
  button.SetFocus();
  display.KeyDown(VK_SPACE);
  Pump();
  EXPECT_TRUE(button.IsPushed());
  // A repeated key-down while the key is held adds no second click.
  display.KeyDown(VK_SPACE);  // the key repeats while held: still one click
  display.KeyUp(VK_SPACE);
  Pump();
  EXPECT_EQ(Clicks(), 1);
  EXPECT_FALSE(button.IsPushed());

  display.KeyDown(VK_SPACE);
  Pump();
  // Moving the focus away before the release cancels the click.
  top.SetFocus();
  display.KeyUp(VK_SPACE);
  Pump();
  EXPECT_EQ(Clicks(), 1);
  EXPECT_FALSE(button.IsPushed());

  // A release whose press the button never saw clicks nothing either.
  button.SetFocus();
  display.KeyUp(VK_SPACE);
  Pump();
  EXPECT_EQ(Clicks(), 1);

  // BM_CLICK counts at once, with no Pump needed.
  button.Send(BM_CLICK);
  EXPECT_EQ(Clicks(), 2);
}

TEST_F(PushButtonTest, KeysGoToTheFocusOnlyWhileItIsSeenAndEnabled) {
  button.SetFocus();
  EXPECT_EQ(system.Focus(), button.Handle());
  display.PressKey('A');
  Pump();
  // With the focus on the button, top does not get the key itself.
  EXPECT_EQ(top.Count(WM_KEYDOWN), 0);

  for (const auto& [unusable, undo] : std::vector<std::pair<std::function<void()>, std::function<void()>>>{
           {[&] { button.ShowWindow(SW_HIDE); }, [&] { button.ShowWindow(SW_SHOW); }},
           {[&] { button.Enable(false); }, [&] { button.Enable(true); }}}) {
    top.ClearLog();
    unusable();
    display.PressKey(VK_SPACE);
    Pump();
    // While the button is hidden or disabled, keys go to top and Space clicks nothing.
    EXPECT_EQ(top.Count(WM_KEYDOWN), 1);  // the window itself, not the button
    EXPECT_EQ(Clicks(), 0);
    undo();
  }

  button.Destroy();
  // Destroying the focused button leaves nothing focused.
  EXPECT_EQ(system.Focus(), WindowHandle{});
}

// The focus is drawn only once the keyboard cues are shown; until then the button is told it has
// the focus but not to draw it.
TEST_F(PushButtonTest, FocusReachesDrawItemHiddenUntilTheKeyboardCuesAreShown) {
  button.SetFocus();
  Pump();
  ASSERT_FALSE(button.states.empty());
  // The focus state is passed to DrawItem, but with ODS_NOFOCUSRECT until the keyboard cues are
  // shown.
  EXPECT_EQ(button.states.back(), ODS_FOCUS | ODS_NOFOCUSRECT);
  EXPECT_FALSE(button.KeyboardCuesShown());

  button.ShowKeyboardCues();
  Pump();
  EXPECT_EQ(button.states.back(), ODS_FOCUS);
  // Showing the cues on the button shows them on its parent too.
  EXPECT_TRUE(top.KeyboardCuesShown());

  top.SetFocus();
  Pump();
  EXPECT_EQ(button.states.back(), 0u);
  EXPECT_EQ(top.Count(WM_SETFOCUS), 1);
  // Top's WM_SETFOCUS carries the handle of the button that lost the focus in wParam.
  EXPECT_EQ(top.Only(WM_SETFOCUS)[0].wParam, static_cast<WParam>(button.Handle().value));
}

TEST_F(InputTest, ShiftTravelsWithTheKey) {
  display.PressKey(VK_TAB, {.shift = true});
  Message message;
  bool seen = false;
  // Drains the queue and checks that the Shift held at the press is carried in keyState.
  while (system.PeekMessage(message)) {
    if (message.id == WM_KEYDOWN) {
      EXPECT_EQ(message.wParam, WParam{VK_TAB});
      EXPECT_EQ(message.keyState, MK_SHIFT);
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
}

TEST_F(WindowingTest, BusyPointerIsCountedAndToldToTheDisplay) {
  Recorder top{clock};
  Recorder child{clock};
  ASSERT_TRUE(top.CreateTopLevel(system, u"Top", u"top", WS_POPUP | WS_VISIBLE, Rect{0, 0, 300, 200}));
  ASSERT_TRUE(child.CreateChild(top, u"Child", u"", WS_CHILD | WS_VISIBLE, Rect{10, 10, 50, 50}, 1));
  {
    // One WaitCursor on a child marks its whole top-level window busy. The nested one, destroyed
    // at once, leaves it busy, and the busy state ends only when the outer one goes.
    WaitCursor outer(child);  // over the whole top-level window
    EXPECT_TRUE(display.IsBusy(top.Handle()));
    { WaitCursor inner(top); }
    EXPECT_TRUE(display.IsBusy(top.Handle()));
  }
  EXPECT_FALSE(display.IsBusy(top.Handle()));
}

}  // namespace
}  // namespace windowing_test
