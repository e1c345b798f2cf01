// The upgrade window as a desktop uses it: the keyboard in place of the pointer, the desktop's
// close, the end of the display, and the busy pointer while the dialog's thread waits.

#include <optional>
#include <string>
#include <vector>

#include "tests/workflow/ProgramTexts.h"
#include "tests/workflow/WorkflowRig.h"

namespace workflow_test {
namespace {

using platform::DeviceGroup;
using platform::Rect;
using platform::Surface;

constexpr std::uint8_t kTransferHeader = 8;

bool SentTransferHeader(const platform::SimulatedDevice& device) {
  for (const auto& request : device.Requests()) {
    if (request.code == kTransferHeader) return true;
  }
  return false;
}

// The smallest rectangle around the pixels in which two images of one size differ; empty when
// they are the same.
Rect Difference(const Surface& a, const Surface& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return a.Bounds().Union(b.Bounds());
  Rect changed;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      if (a.Pixel(x, y) != b.Pixel(x, y)) changed = changed.Union(Rect{x, y, x + 1, y + 1});
    }
  }
  return changed;
}

bool Within(const Rect& inner, const Rect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

Rect Scaled(const Rect& r, int scale) { return Rect{r.left * scale, r.top * scale, r.right * scale, r.bottom * scale}; }

// Where the dialog's skinned buttons are, in its client coordinates.
struct ButtonPlaces {
  Rect close;
  Rect action;
};

class DesktopWindowTest : public WorkflowTest {
 protected:
  // On the painting thread's dialog, read from the user's thread: the rectangles do not change
  // on these screens.
  ButtonPlaces PlacesOf(platform::WindowHandle window) {
    auto* box = dynamic_cast<CBitmapMessageBox*>(windows.Lookup(window));
    if (box == nullptr) return {};
    return ButtonPlaces{box->CloseButton().WindowRect(), box->ButtonAt(0)->button.WindowRect()};
  }
  bool HasFocus(platform::WindowHandle window) {
    auto* box = dynamic_cast<CBitmapMessageBox*>(windows.Lookup(window));
    return box != nullptr && box->ButtonAt(0)->button.HasFocus();
  }
  bool CuesShown(platform::WindowHandle window) {
    const platform::Window* box = windows.Lookup(window);
    return box != nullptr && box->KeyboardCuesShown();
  }
};

class FocusMarkTest : public DesktopWindowTest, public ::testing::WithParamInterface<int> {};

// Until the first Tab no key changes a pixel. Tab gives the close button the focus and Tab again
// UPGRADE NOW, each with its mark and nothing else changed on the screen; Shift+Tab goes back,
// and Enter on the close button ends the offer with nothing sent.
TEST_P(FocusMarkTest, TabMarksOnlyTheFocusedButtonAndEnterOnTheCloseButtonEndsTheOffer) {
  const int scale = GetParam();
  display.SetScale(scale);
  const auto device = Plug(DeviceGroup::A, 0x0074, {5, 0, 0}, 5);
  RunProgram([&] {
    const Shot offer = NextScreenWithBody(kOfferBody);
    const ButtonPlaces places = PlacesOf(offer.window);
    const Surface untouched = display.ImageOf(offer.window);
    const auto changedWithin = [&](const Rect& place) {
      return display.WaitUntil(
          [&] {
            const Rect changed = Difference(display.ImageOf(offer.window), untouched);
            return !changed.IsEmpty() && Within(changed, Scaled(place, scale));
          },
          1000);
    };
    for (const std::uint32_t key : {platform::VK_RETURN, platform::VK_ESCAPE, platform::VK_SPACE}) {
      display.PressKey(key);
    }
    Idle(1000);
    EXPECT_EQ(Difference(display.ImageOf(offer.window), untouched), Rect{}) << "a key without a focus drew";
    EXPECT_FALSE(CuesShown(offer.window));

    display.PressKey(platform::VK_TAB);
    EXPECT_TRUE(changedWithin(places.close)) << "the close button comes first";
    display.PressKey(platform::VK_TAB);
    EXPECT_TRUE(changedWithin(places.action));
    display.PressKey(platform::VK_TAB, {.shift = true});
    EXPECT_TRUE(changedWithin(places.close));
    display.PressKey(platform::VK_RETURN);
  });
  EXPECT_TRUE(userDone);
  EXPECT_FALSE(SentTransferHeader(*device));
  EXPECT_TRUE(display.ShownWindows().empty());
}

INSTANTIATE_TEST_SUITE_P(Scales, FocusMarkTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return "Scale" + std::to_string(param.param);
                         });

// Tab, Tab, space starts the upgrade; during the transfer no key changes anything (the buttons
// are hidden, and no key may bring them or their marks back); the result's EXIT keeps the focus
// UPGRADE NOW had, and space ends the run.
TEST_F(DesktopWindowTest, TabThenSpaceRunsTheUpgradeAndKeysDuringTheTransferChangeNothing) {
  const auto device = Plug(DeviceGroup::A, 0x0074, {5, 0, 0}, 5);
  RunProgram([&] {
    const Shot offer = NextScreenWithBody(kOfferBody);
    const ButtonPlaces places = PlacesOf(offer.window);
    display.PressKey(platform::VK_TAB);
    display.PressKey(platform::VK_TAB);
    display.PressKey(platform::VK_SPACE);

    // Where the buttons were, the transfer shows its background; no key may draw there.
    const Shot transfer = NextScreenWithMessage(kTransferMessage);
    const auto buttonAreas = [&](const Surface& image) {
      std::vector<std::uint32_t> pixels;
      for (const Rect& r : {places.close, places.action}) {
        for (int y = r.top; y < r.bottom; ++y) {
          for (int x = r.left; x < r.right; ++x) pixels.push_back(image.Pixel(x, y));
        }
      }
      return pixels;
    };
    const std::vector<std::uint32_t> during = buttonAreas(display.ImageOf(transfer.window));
    for (const std::uint32_t key : {platform::VK_TAB, platform::VK_SPACE, platform::VK_RETURN, platform::VK_ESCAPE}) {
      display.PressKey(key);
    }
    display.PressKey(platform::VK_TAB, {.shift = true});
    display.PressKey(platform::VK_F4, {.alt = true});
    Idle(600);
    EXPECT_EQ(buttonAreas(display.ImageOf(transfer.window)), during);
    EXPECT_TRUE(NextScreen([](const Shot&) { return true; }, "any screen").screen.buttons.empty());

    const Shot result = NextScreenWithBody(kSuccessBody);
    EXPECT_TRUE(CuesShown(result.window));
    EXPECT_TRUE(HasFocus(result.window)) << "EXIT keeps the focus UPGRADE NOW had";
    display.PressKey(platform::VK_SPACE);
  });
  EXPECT_TRUE(userDone);
  EXPECT_EQ(device->Reprogrammings(), 1);
  EXPECT_EQ(device->BlocksReceived(), 432u);
  ASSERT_FALSE(Shots().empty());
  EXPECT_EQ(Shots().back().screen.body, T(kSuccessBody)) << Transcript();
  EXPECT_TRUE(display.ShownWindows().empty());
}

// The desktop's close presses the close button where the screen shows it, and is ignored while
// the transfer hides it.
TEST_F(DesktopWindowTest, DesktopClosePressesTheCloseButtonWhereItIsShown) {
  RunProgram([&] { display.RequestClose(NextScreenWithBody(kNotFoundBody).window); });
  EXPECT_TRUE(display.ShownWindows().empty());

  auto device = Plug(DeviceGroup::A, 0x0074, {5, 0, 0}, 5);
  RunProgram([&] { display.RequestClose(NextScreenWithBody(kOfferBody).window); });
  EXPECT_FALSE(SentTransferHeader(*device));
  hid.Unplug(device);

  device = Plug(DeviceGroup::A, 0x0074, {5, 0, 0}, 5);
  RunProgram([&] {
    ClickAction(NextScreenWithBody(kOfferBody));
    display.RequestClose(NextScreenWithMessage(kTransferMessage).window);
    display.RequestClose(NextScreenWithBody(kSuccessBody).window);
  });
  EXPECT_EQ(device->Reprogrammings(), 1);
  EXPECT_EQ(Shots().back().screen.body, T(kSuccessBody)) << Transcript();
  EXPECT_TRUE(display.ShownWindows().empty());
}

// A display that goes away on the offer ends the run at once, as its close would.
TEST_F(DesktopWindowTest, EndOfTheDisplayOnTheOfferEndsTheRunWithNothingSent) {
  const auto device = Plug(DeviceGroup::A, 0x0074, {5, 0, 0}, 5);
  RunProgram([&] {
    NextScreenWithBody(kOfferBody);
    display.EndDisplay();
  });
  EXPECT_FALSE(SentTransferHeader(*device));
  EXPECT_EQ(modalResult, -1);
}

// During the transfer the end of the display waits for the verdict: the device is reprogrammed,
// found again and judged, and the run ends on its own without anybody pressing EXIT.
TEST_F(DesktopWindowTest, EndOfTheDisplayDuringTheTransferEndsTheRunAfterTheVerdict) {
  const auto device = Plug(DeviceGroup::A, 0x0074, {5, 0, 0}, 5);
  RunProgram([&] {
    ClickAction(NextScreenWithBody(kOfferBody));
    NextScreenWithMessage(kTransferMessage);
    display.EndDisplay();
  });
  EXPECT_EQ(device->Reprogrammings(), 1);
  EXPECT_EQ(device->BlocksReceived(), 432u);
  ASSERT_FALSE(Shots().empty());
  EXPECT_EQ(Shots().back().screen.body, T(kSuccessBody)) << Transcript();
}

// A display that goes away while a device that never comes back would be awaited leaves nobody to
// close the wait: whether it went during the transfer or during the wait, the run ends by itself
// once the device has been awaited for kUnwatchedWaitMs, with the reason recorded.
class UnwatchedWaitTest : public DesktopWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UnwatchedWaitTest, EndOfTheDisplayBoundsTheWaitForADeviceThatNeverComesBack) {
  const bool duringTheTransfer = GetParam();
  platform::SimulatedFaults faults;
  faults.neverComesBack = true;
  const auto device = Plug(DeviceGroup::A, 0x0076, {5, 0, 0}, 5, faults);
  constexpr platform::Millis kLatest = CUpgradeDlg::kUnwatchedWaitMs + 2 * CUpgradeDlg::kPollIntervalMs;
  platform::Millis waitFrom = 0, endedAt = 0;
  UpgradeRecord record;
  RunProgram(
      [&] {
        ClickAction(NextScreenWithBody(kOfferBody));
        if (duringTheTransfer) display.EndDisplay();
        const Shot waiting = NextScreenWithMessage(kKeyboardRestart);
        waitFrom = waiting.time;
        if (!duringTheTransfer) display.EndDisplay();
        // A wait without its bound would go on for ever: the desktop's close ends it here, so
        // that the test fails instead of hanging.
        Idle(kLatest);
        windows.PostMessage(waiting.window, platform::WM_SYSCOMMAND, platform::SC_CLOSE);
      },
      [&](CRirudUvarizaDlg& program) {
        endedAt = clock.Now();
        record = program.Upgrade();
      });
  EXPECT_EQ(device->Reprogrammings(), 1);
  EXPECT_GE(endedAt - waitFrom, CUpgradeDlg::kUnwatchedWaitMs);
  EXPECT_LT(endedAt - waitFrom, kLatest);
  ASSERT_TRUE(record.failure.has_value());
  EXPECT_EQ(record.failure->step, "await the restarted device");
}

INSTANTIATE_TEST_SUITE_P(DisplayGone, UnwatchedWaitTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "DuringTheTransfer" : "DuringTheWait";
                         });

// The settle wait after the restarted keyboard's return holds the dialog's thread for 20 s: all
// that time the busy pointer is over the window, and not one new picture is painted. (The mouse's
// 7 s wait follows an arrival notice, which its removal switched off: it is found by polling.)
TEST_F(DesktopWindowTest, SettleWaitShowsTheBusyPointerAndPaintsNothing) {
  const auto device = Plug(DeviceGroup::A, 0x0076, {5, 0, 0}, 5);
  RunProgram([&] {
    const Shot offer = NextScreenWithBody(kOfferBody);
    ClickAction(offer);
    ASSERT_TRUE(display.WaitUntil([&] { return display.IsBusy(offer.window); }, kPatience));
    const platform::Millis from = clock.Now();
    const int presents = display.PresentCount(offer.window);
    const Shot waiting = NextScreenWithMessage(kKeyboardRestart);
    ASSERT_TRUE(display.WaitUntil([&] { return !display.IsBusy(offer.window); }, kPatience));
    EXPECT_GE(clock.Now() - from, CUpgradeDlg::kGroupASettleMs);
    EXPECT_EQ(display.PresentCount(offer.window), presents) << "painted during the settle wait";
    EXPECT_LT(waiting.time, from);
    ClickAction(NextScreenWithBody(kSuccessBody));
  });
  EXPECT_EQ(device->Reprogrammings(), 1);
  EXPECT_FALSE(display.IsBusy(platform::WindowHandle{}));
}

}  // namespace
}  // namespace workflow_test
