/*
 * Builds the screen-reader tree of a skinned dialog from the texts it last painted and from its
 * buttons. DescribeAccessibleWindow starts from the box's painted-screen description. It adds one
 * label per non-blank text slot, in the order heading, status, message, body, then the close
 * button and each button item, then the progress bar when one is shown. LabelPlaces supplies label
 * rectangles: it reuses the previous description's rectangle when key and name match, and
 * otherwise asks the box for its layout. AccessibleText normalises every label, window name and
 * button name the same way.
 */
#include "ui/dialogs/AccessibleScreen.h"

#include <optional>

#include "platform/text/ProgramTexts.h"
#include "platform/text/TextEncoding.h"
#include "ui/dialogs/CUpgradeDlg.h"

using platform::AccessibleNode;
using platform::AccessibleRole;

namespace {

// Only these four characters count as blank for trimming; any other character, including other
// kinds of space, is kept.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Where the painted texts are on the screen, measured once and only when asked.
class LabelPlaces {
 public:
  LabelPlaces(const CBitmapMessageBox& box, const platform::Rect& screenRect,
              const platform::AccessibleWindow* previous)
      : box_(box), screenRect_(screenRect), previous_(previous) {}

  // Looks in three places in turn: a node of the previous description with the same key and name;
  // the measured lines of the layout slot with that key, united and moved by the dialog's screen
  // origin; and, when no slot matches, the whole dialog rectangle. For example, lines starting at
  // client (25, 21) in a dialog at screen (100, 50) start at (125, 71).
  platform::Rect Of(const std::string& key, const std::string& name) {
    if (previous_ != nullptr) {
      for (const AccessibleNode& node : previous_->children) {
        if (node.key == key && node.name == name) return node.screenRect;
      }
    }
    // The layout is measured at most once per LabelPlaces, and only when a label was not found in
    // the previous description.
    if (!layout_) layout_ = box_.DescribeLayout();
    for (const PlacedText& text : layout_->texts) {
      if (text.slot != key) continue;
      platform::Rect drawn;
      for (const platform::Rect& line : text.lines) drawn = drawn.Union(line);
      return drawn.Offset(screenRect_.left, screenRect_.top);
    }
    return screenRect_;
  }

 private:
  const CBitmapMessageBox& box_;
  platform::Rect screenRect_;
  const platform::AccessibleWindow* previous_;
  // Empty until the first label that the previous description cannot place.
  std::optional<ScreenLayout> layout_;
};

void AddLabel(platform::AccessibleWindow& window, LabelPlaces& places, const char* key,
              const std::optional<std::u16string>& text) {
  // An absent slot gives no label.
  if (!text) return;
  std::string name = AccessibleText(*text);
  if (name.empty()) return;  // a slot that holds a blank only keeps the place of a text
  AccessibleNode node;
  node.role = AccessibleRole::kLabel;
  node.key = key;
  // The name is passed before it is moved into the node, so the previous rectangle is reused only
  // when both the key and the read text match.
  node.screenRect = places.Of(node.key, name);
  node.name = std::move(name);
  window.children.push_back(std::move(node));
}

void AddButton(platform::AccessibleWindow& window, std::string key, std::string name, const CHoverButtonV2& button,
               platform::WindowHandle focus) {
  // Buttons that do not exist, are hidden, disabled or zero-sized are left out, so the tree lists
  // only what can be pressed.
  if (!CBitmapMessageBox::IsUsable(button)) return;
  AccessibleNode node;
  node.role = AccessibleRole::kPushButton;
  node.key = std::move(key);
  node.name = std::move(name);
  node.screenRect = button.ScreenRect();
  node.focusable = true;
  // A null focus handle marks no button as focused.
  node.focused = focus && button.Handle() == focus;
  node.controlId = button.Id();
  window.children.push_back(std::move(node));
}

}  // namespace

// Turns CR and CR LF into LF, then trims blanks at both ends, keeping those inside. For example,
// u"\r\n Hi\r\nyou \r" becomes "\n Hi\nyou \n" and then "Hi\nyou".
std::string AccessibleText(std::u16string_view text) {
  std::u16string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      lines += u'\n';
      // Skipping the LF after a CR makes a CR LF pair one line end rather than two.
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      lines += text[i];
    }
  }
  std::size_t first = 0;
  while (first < lines.size() && IsBlank(lines[first])) ++first;
  std::size_t end = lines.size();
  while (end > first && IsBlank(lines[end - 1])) --end;
  return platform::ToUtf8(std::u16string_view(lines).substr(first, end - first));
}

platform::AccessibleWindow DescribeAccessibleWindow(CBitmapMessageBox& box, platform::WindowHandle focus,
                                                    const platform::AccessibleWindow* previous) {
  // The texts of the image just presented, as the reports and the screenshots take them.
  const ScreenDescription screen = box.DescribePaintedScreen();
  platform::AccessibleWindow window;
  window.window = box.Handle();
  window.title = platform::ToUtf8(box.Title());
  // The window is named by its heading; with no heading painted, the name is empty.
  window.name = screen.heading ? AccessibleText(*screen.heading) : std::string();
  window.screenRect = box.ScreenRect();
  // Built after the screen rectangle is set, because it places measured lines relative to that
  // rectangle.
  LabelPlaces places(box, window.screenRect, previous);
  AddLabel(window, places, "heading", screen.heading);
  AddLabel(window, places, "status", screen.status);
  AddLabel(window, places, "message", screen.message);
  AddLabel(window, places, "body", screen.body);

  // The close button has no caption: it is read by the name the terminal gives it.
  AddButton(window, "close", _("close"), box.CloseButton(), focus);
  // Item buttons are keyed by their index ("button0", "button1", ...) and named by their caption
  // as read.
  for (int i = 0; i < box.ButtonCount(); ++i) {
    const ButtonItem* item = box.ButtonAt(i);
    AddButton(window, "button" + std::to_string(i), AccessibleText(item->button.Caption()), item->button, focus);
  }

  if (screen.progress) {
    AccessibleNode bar;
    bar.role = AccessibleRole::kProgressBar;
    bar.key = "progress";
    bar.value = platform::AccessibleValue{static_cast<double>(screen.progress->position),
                                          static_cast<double>(screen.progress->low),
                                          static_cast<double>(screen.progress->high)};
    // Only the upgrade dialog has a progress-bar control to locate; any other box gives the bar
    // the whole window's rectangle.
    auto* upgrade = dynamic_cast<CUpgradeDlg*>(&box);
    bar.screenRect = upgrade != nullptr ? upgrade->progressBar.ScreenRect() : window.screenRect;
    window.children.push_back(std::move(bar));
  }
  return window;
}
