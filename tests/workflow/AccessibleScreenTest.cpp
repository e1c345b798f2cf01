#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/workflow/ProgramTexts.h"
#include "tests/workflow/WorkflowRig.h"
#include "ui/dialogs/AccessibleScreen.h"

namespace workflow_test {
namespace {

using platform::AccessibleNode;
using platform::AccessibleRole;
using platform::AccessibleWindow;

// What a reader finds in a node: role, key, name and focus, in one line for the comparison.
struct Seen {
  AccessibleRole role;
  std::string key;
  std::string name;
  bool focusable;
  bool focused;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* out) {
  *out << static_cast<int>(s.role) << " " << s.key << " \"" << s.name << "\"" << (s.focusable ? " focusable" : "")
       << (s.focused ? " focused" : "");
}

std::vector<Seen> SeenIn(const AccessibleWindow& window) {
  std::vector<Seen> seen;
  for (const AccessibleNode& n : window.children) seen.push_back({n.role, n.key, n.name, n.focusable, n.focused});
  return seen;
}

// The accessible tree of each screen of an upgrade, as the window describes it after each paint.
class AccessibleScreenTest : public WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    alsoOnPaint = [this](CBitmapMessageBox& box) {
      const ScreenDescription screen = box.DescribePaintedScreen();
      AccessibleWindow window = DescribeAccessibleWindow(box, windows.Focus());
      std::lock_guard<std::mutex> lock(treesMutex);
      trees[screen.name].push_back(std::move(window));
    };
  }

  std::vector<AccessibleWindow> TreesOf(const std::string& screen) {
    std::lock_guard<std::mutex> lock(treesMutex);
    return trees[screen];
  }

  std::mutex treesMutex;
  std::map<std::string, std::vector<AccessibleWindow>> trees;  // screen name -> tree after each paint
};

TEST_F(AccessibleScreenTest, OfferTransferAndResultReadAsShownWithFocusAndProgress) {
  Plug(platform::DeviceGroup::A, 0x0074, {5, 2, 1}, 5);
  RunProgram([&] {
    const Shot offer = NextScreenWithBody(kOfferBody);
    // Tab puts the focus on the close button, then on UPGRADE NOW.
    display.PressKey(platform::VK_TAB);
    Idle(100);
    display.PressKey(platform::VK_TAB);
    Idle(100);
    ClickAction(offer);
    const Shot result = NextScreenWithBody(kSuccessBody);
    ClickAction(result);
  });

  const std::vector<AccessibleWindow> offers = TreesOf("offer");
  ASSERT_FALSE(offers.empty());
  const AccessibleWindow& first = offers.front();
  EXPECT_EQ(first.title, "Rirud Uvariza Firmware Updater");
  EXPECT_EQ(first.name, AccessibleText(T(screen_text::kHeading) + u" 6.0.0"));
  const std::string status = AccessibleText(VersionLine(u" 5.2.1"));
  const std::string offerBody = AccessibleText(T(kOfferBody));
  EXPECT_EQ(SeenIn(first), (std::vector<Seen>{{AccessibleRole::kLabel, "heading", first.name, false, false},
                                              {AccessibleRole::kLabel, "status", status, false, false},
                                              {AccessibleRole::kLabel, "body", offerBody, false, false},
                                              {AccessibleRole::kPushButton, "close", "close", true, false},
                                              {AccessibleRole::kPushButton, "button0", "UPGRADE NOW", true, false}}));
  EXPECT_EQ(first.children[3].controlId, CBitmapMessageBox::kCloseCommand);
  EXPECT_EQ(first.children[4].controlId, CBitmapMessageBox::kFirstButtonCommand);
  // Labels and buttons lie inside the window.
  for (const AccessibleNode& n : first.children) {
    EXPECT_EQ(n.screenRect.Intersect(first.screenRect), n.screenRect) << n.key;
    EXPECT_FALSE(n.screenRect.IsEmpty()) << n.key;
  }

  // The focus as Tab moved it: the close button, then UPGRADE NOW, never both.
  std::vector<std::string> focusOrder;
  for (const AccessibleWindow& w : offers) {
    int focused = 0;
    for (const AccessibleNode& n : w.children) {
      if (!n.focused) continue;
      ++focused;
      if (focusOrder.empty() || focusOrder.back() != n.key) focusOrder.push_back(n.key);
    }
    EXPECT_LE(focused, 1);
  }
  EXPECT_EQ(focusOrder, (std::vector<std::string>{"close", "button0"}));

  // The transfer: its message and warning, no buttons, the bar with its range and a rising value.
  const std::vector<AccessibleWindow> transfers = TreesOf("transfer");
  ASSERT_FALSE(transfers.empty());
  double highest = -1;
  for (const AccessibleWindow& w : transfers) {
    for (const AccessibleNode& n : w.children) {
      EXPECT_NE(n.role, AccessibleRole::kPushButton) << "a button during the transfer";
      if (n.role != AccessibleRole::kProgressBar) continue;
      ASSERT_TRUE(n.value.has_value());
      EXPECT_EQ(n.value->minimum, 0);
      EXPECT_EQ(n.value->maximum, 432);
      EXPECT_GE(n.value->current, highest) << "the bar went back";
      highest = n.value->current;
    }
  }
  EXPECT_EQ(highest, 432);
  const AccessibleWindow& transfer = transfers.back();
  ASSERT_GE(transfer.children.size(), 2u);
  EXPECT_EQ(transfer.children[1].key, "message");
  EXPECT_EQ(transfer.children[1].name, AccessibleText(T(kTransferMessage)));

  // The result: the verdict and the new version, EXIT and the close button; the blank message
  // that only keeps its place is no label. The focus that was on UPGRADE NOW is on EXIT.
  const std::vector<AccessibleWindow> results = TreesOf("succeeded");
  ASSERT_FALSE(results.empty());
  const AccessibleWindow& result = results.back();
  EXPECT_EQ(SeenIn(result),
            (std::vector<Seen>{{AccessibleRole::kLabel, "heading", first.name, false, false},
                               {AccessibleRole::kLabel, "status", AccessibleText(VersionLine(u" 6.0.0")), false, false},
                               {AccessibleRole::kLabel, "body", "Firmware upgrade was successful!", false, false},
                               {AccessibleRole::kPushButton, "close", "close", true, false},
                               {AccessibleRole::kPushButton, "button0", "EXIT", true, true}}));
}

TEST(AccessibleText, ReadsLinesWithoutThePlacingBlanks) {
  EXPECT_EQ(AccessibleText(u"\n\nFIRMWARE UPGRADE  6.0.0"), "FIRMWARE UPGRADE  6.0.0");
  EXPECT_EQ(AccessibleText(u"Transfer completed.\r\n"), "Transfer completed.");
  EXPECT_EQ(AccessibleText(u"a\r\nb\rc\nd"), "a\nb\nc\nd");
  EXPECT_EQ(AccessibleText(u" "), "");
  EXPECT_EQ(AccessibleText(u"升级 "), "升级");
}

}  // namespace
}  // namespace workflow_test
