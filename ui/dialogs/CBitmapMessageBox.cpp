/*
 * A skinned modal dialog: a background bitmap that sets the window's size, up to four painted text
 * slots, a close button and owner-drawn item buttons that end the dialog with their code. The
 * owner configures it before it opens: skin, SetSkinBitmaps, AllocateButtons and then AddButton,
 * texts and fonts. OnInitDialog then loads the background, fits the window to it and creates the
 * controls at the fitted size. The texts, background and the record of the last painted texts live
 * under stateMutex, so other threads can change texts and read descriptions while the dialog
 * thread paints. PaintTextSlots records what it drew, so that DescribePaintedScreen reports the
 * screen as seen rather than as configured.
 */
#include "ui/dialogs/CBitmapMessageBox.h"

#include <algorithm>
#include <string_view>

#include "localization/PortTexts.h"
#include "localization/TranslationSettings.h"
#include "toolkit/graphics/Graphics.h"
#include "toolkit/graphics/TextDrawing.h"
#include "toolkit/windowing/Display.h"

using namespace platform;

namespace {

// Tab stops, so that the keyboard reaches every button the pointer does.
constexpr std::uint32_t kButtonStyle = WS_CHILD | WS_VISIBLE | BS_OWNERDRAW | WS_TABSTOP;

// The upgrade screens' text layout: rectangles from 25 pixels right of the client's left edge to
// its right and bottom edges.
constexpr int kTextLeft = 25;
// Slot tops in client pixels. Each slot rectangle runs from its top to the client's bottom, so the
// slots overlap and vertical centring uses all of that space. For example, the message slot in a
// 254-pixel-high client is 122 pixels tall.
constexpr int kHeadingTop = 21;
constexpr int kMessageTop = 132;
constexpr int kStatusTop = 144;
constexpr int kBodyTop = 240;
// The heading stays on one line and is shortened with an ellipsis when too wide.
constexpr std::uint32_t kDefaultHeadingFormat = DT_CENTER | DT_SINGLELINE | DT_WORD_ELLIPSIS;
constexpr std::uint32_t kDefaultTextFormat = DT_CENTER | DT_VCENTER | DT_WORDBREAK | DT_WORD_ELLIPSIS;

// The window opens at this size and takes the size of its background once that is loaded.
const DialogTemplate kMessageBoxTemplate{381, 254, WS_POPUP | WS_SYSMENU, u""};

// An empty string counts as not drawn, the same as an absent one.
bool IsDrawn(const std::optional<std::u16string>& text) { return text && !text->empty(); }

std::optional<std::u16string> DrawnText(const std::optional<std::u16string>& text) {
  if (!IsDrawn(text)) return std::nullopt;
  return text;
}

// Adds the slot when it has text, with its format (-1 choosing `defaultFormat`).
void AddSlot(std::vector<TextSlotDrawing>& slots, const char* name, const std::optional<std::u16string>& text,
             std::int32_t format, std::uint32_t defaultFormat, const Font& font, ColorRef color, const Rect& rect) {
  if (!IsDrawn(text)) return;
  // -1 selects the default flags; any other value is used bit for bit. For example, 0 gives no
  // flags at all.
  const std::uint32_t flags = format == -1 ? defaultFormat : static_cast<std::uint32_t>(format);
  slots.push_back(TextSlotDrawing{name, *text, rect, flags, font, color});
}

}  // namespace

// Exists, visible, enabled and of non-zero size. This one test decides what descriptions list,
// what a desktop close may press and what a posted press may click.
bool CBitmapMessageBox::IsUsable(const CHoverButtonV2& button) {
  return button.Exists() && button.IsVisible() && button.IsEnabled() && !button.WindowRect().IsEmpty();
}

CBitmapMessageBox::CBitmapMessageBox(WindowSystem& system) : Dialog(system, kTemplateId) {
  // The template must be registered under kTemplateId before the dialog is created from it. The
  // status and heading fonts get defaults here, while the message and body fonts stay as they are
  // until set.
  RegisterDialogTemplate(kTemplateId, kMessageBoxTemplate);
  state.texts.statusFont = Font::Create(14, 400, UiFontFace);
  state.texts.headingFont = Font::Create(16, 700, UiFontFace);
}

CBitmapMessageBox::~CBitmapMessageBox() { Destroy(); }

// --- Configuration ---

void CBitmapMessageBox::SetSkinModule(const SkinModule* module) { resourceInstance = module; }

const SkinModule& CBitmapMessageBox::Skin() const {
  // A null module means the embedded skin.
  return resourceInstance != nullptr ? *resourceInstance : EmbeddedSkin();
}

void CBitmapMessageBox::LoadBackground(int id) {
  // The bitmap is loaded outside the lock, so a slow load never blocks readers of the state. A
  // failed load stores a null background, and the window then keeps its template size. Only the
  // low 16 bits of the id are kept.
  Bitmap bitmap = Skin().LoadSkinBitmap(id);
  std::lock_guard<std::mutex> lock(stateMutex);
  state.backgroundId = id & 0xFFFF;
  state.background = std::move(bitmap);
}

void CBitmapMessageBox::SetSkinBitmaps(const std::array<int, kSkinBitmapCount>& ids) {
  // Layout of ids: the close button's three come first, then three per kind in kind order. For
  // example, kind index 0 takes ids[3..5] and kind index 1 takes ids[6..8].
  for (int i = 0; i < 3; ++i) closeBitmapIds[i] = ids[i];
  for (int kind = 0; kind < kButtonKinds; ++kind) {
    for (int i = 0; i < 3; ++i) kindBitmapIds[kind][i] = ids[3 + kind * 3 + i];
  }
}

bool CBitmapMessageBox::AllocateButtons(int count) {
  // Allocation happens once: a second call or a negative count fails. The array is capped at
  // kMaxButtons, but buttonCapacity keeps the count as asked, and AddButton checks both. For
  // example, asking for 10 gives 8 slots and a capacity of 10.
  if (buttons || count < 0) return false;
  // AddButton never fills more than eight, so no more are made.
  buttons = std::make_unique<ButtonItem[]>(static_cast<std::size_t>(std::min(count, kMaxButtons)));
  buttonCapacity = count;
  return true;
}

void CBitmapMessageBox::AddButton(int x, int code, const char16_t* caption, int fromBottom, ButtonRole role) {
  // Adds beyond the capacity, or made before any allocation, are dropped without notice.
  if (buttonCount >= kMaxButtons || buttonCount >= buttonCapacity) return;
  ButtonItem& item = buttons[buttonCount];
  item.code = code;
  item.x = x;
  item.fromBottom = fromBottom;
  // A null caption means no caption, which differs from an empty one.
  item.caption = caption != nullptr ? std::optional<std::u16string>(caption) : std::nullopt;
  item.role = role;
  ++buttonCount;
}

void CBitmapMessageBox::SetTexts(const char16_t* status, const char16_t* heading, const char16_t* message,
                                 const char16_t* body) {
  std::lock_guard<std::mutex> lock(stateMutex);
  // A null pointer leaves its slot unchanged; an empty string empties the slot, and it is then not
  // drawn.
  if (status != nullptr) state.texts.statusText = status;
  if (heading != nullptr) state.texts.headingText = heading;
  if (message != nullptr) state.texts.messageText = message;
  if (body != nullptr) state.texts.bodyText = body;
}

void CBitmapMessageBox::SetButtonTextStyle(int height, std::u16string_view face, ColorRef color1, ColorRef color2,
                                           ColorRef color3, ColorRef color4, int bold) {
  // Stored only and applied in CreateButtonItem, so it must be set before the controls are
  // created. A height of 0 leaves the buttons' own caption style.
  buttonFontHeight = height;
  buttonFontFace = face;
  buttonColors = {color1, color2, color3, color4};
  buttonBold = bold;
}

// The member pointer picks the slot; the font is created before the lock is taken.
void CBitmapMessageBox::SetSlotFont(Font MessageBoxTexts::*slot, int height, int weight, std::u16string_view face) {
  Font font = Font::Create(height, weight, face);
  std::lock_guard<std::mutex> lock(stateMutex);
  state.texts.*slot = std::move(font);
}

void CBitmapMessageBox::SetStatusFont(int height, int weight, std::u16string_view face) {
  SetSlotFont(&MessageBoxTexts::statusFont, height, weight, face);
}
void CBitmapMessageBox::SetHeadingFont(int height, int weight, std::u16string_view face) {
  SetSlotFont(&MessageBoxTexts::headingFont, height, weight, face);
}
void CBitmapMessageBox::SetMessageFont(int height, int weight, std::u16string_view face) {
  SetSlotFont(&MessageBoxTexts::messageFont, height, weight, face);
}
void CBitmapMessageBox::SetBodyFont(int height, int weight, std::u16string_view face) {
  SetSlotFont(&MessageBoxTexts::bodyFont, height, weight, face);
}

// --- Shared state ---

MessageBoxTexts CBitmapMessageBox::Texts() const {
  // Returns a copy taken under the lock, so callers get one consistent snapshot.
  std::lock_guard<std::mutex> lock(stateMutex);
  return state.texts;
}

void CBitmapMessageBox::UpdateTexts(const std::function<void(MessageBoxTexts&)>& change) {
  // `change` runs while stateMutex is held. It must not call anything that locks stateMutex again,
  // such as Texts, because std::mutex is not recursive.
  std::lock_guard<std::mutex> lock(stateMutex);
  change(state.texts);
}

int CBitmapMessageBox::BackgroundId() const {
  std::lock_guard<std::mutex> lock(stateMutex);
  return state.backgroundId;
}

Bitmap CBitmapMessageBox::Background() const {
  std::lock_guard<std::mutex> lock(stateMutex);
  return state.background;
}

Rect CBitmapMessageBox::BackgroundRect() const {
  std::lock_guard<std::mutex> lock(stateMutex);
  return state.backgroundRect;
}

std::optional<ColorRef> CBitmapMessageBox::LayeredColorKey() const {
  std::lock_guard<std::mutex> lock(stateMutex);
  return state.colorKey;
}

ButtonItem* CBitmapMessageBox::ButtonAt(int index) {
  // Out-of-range indexes, including those of unfilled slots, give null.
  if (index < 0 || index >= buttonCount) return nullptr;
  return &buttons[index];
}

const ButtonItem* CBitmapMessageBox::ButtonAt(int index) const {
  if (index < 0 || index >= buttonCount) return nullptr;
  return &buttons[index];
}

// --- Opening ---

bool CBitmapMessageBox::OnInitDialog() {
  // The name task bars and window lists show; the window itself has no title bar.
  SetTitle(TranslatePortText(kWindowTitle));
  {
    // ClientRect is read before the lock is taken.
    const Rect client = ClientRect();
    std::lock_guard<std::mutex> lock(stateMutex);
    state.backgroundRect = client;
  }
  // Reloads by the id stored earlier, now through this dialog's skin. The rectangle set above
  // gives the top-left corner that FitWindowToBackground keeps.
  LoadBackground(BackgroundId());
  FitWindowToBackground();
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    // The colour key is set only after the background is in place.
    state.colorKey = kColorKey;
  }
  // The controls come last: the close button sits at the right edge and the items are measured
  // from the bottom, both of the fitted client rectangle.
  CreateControls();
  return true;
}

void CBitmapMessageBox::FitWindowToBackground() {
  const Bitmap background = Background();
  if (!background) return;  // the window keeps its template size
  // The position is kept; only the size follows the bitmap.
  SetPosition(0, 0, background->Width(), background->Height(), SWP_NOMOVE | SWP_NOOWNERZORDER);
  std::lock_guard<std::mutex> lock(stateMutex);
  state.backgroundRect.right = state.backgroundRect.left + background->Width();
  state.backgroundRect.bottom = state.backgroundRect.top + background->Height();
}

// The same sequence as at opening, then a repaint of the background area without erasing.
void CBitmapMessageBox::ReloadBackground() {
  {
    const Rect client = ClientRect();
    std::lock_guard<std::mutex> lock(stateMutex);
    state.backgroundRect = client;
  }
  LoadBackground(BackgroundId());
  FitWindowToBackground();
  InvalidateRect(BackgroundRect(), false);
}

void CBitmapMessageBox::CreateControls() {
  const Rect client = ClientRect();
  CreateCloseButton(client);
  for (int i = 0; i < buttonCount; ++i) CreateButtonItem(i, client);
}

void CBitmapMessageBox::CreateCloseButton(const Rect& client) {
  // A 26 x 15 slot, 2 pixels from the right and 5 from the top. For example, a client right edge
  // of 381 gives left 353 and right 379. LoadStateBitmaps then resizes it to its bitmap.
  const Rect rect{client.right - 28, client.top + 5, client.right - 2, client.top + 20};
  // The Exists check lets CreateControls run again without creating a second window; a failed
  // creation leaves the dialog without a close button.
  if (!closeButton.Exists() && !closeButton.Create(*this, u"", kButtonStyle, rect, kCloseCommand)) return;
  // The close button always takes its images from the embedded skin, whatever skin the dialog
  // uses.
  closeButton.LoadStateBitmaps(closeBitmapIds[0], closeBitmapIds[1], closeBitmapIds[2], -1, -1, -1, -1, EmbeddedSkin());
  closeButton.latchMode = 1;
  closeButton.latched = 0;
  closeButton.Invalidate(true);
}

void CBitmapMessageBox::CreateButtonItem(int index, const Rect& client) {
  ButtonItem& item = buttons[index];
  item.rect.left = item.x;
  // fromBottom is the distance from the client's bottom to the button's top. For example, a bottom
  // of 254 and a fromBottom of 40 give a top of 214.
  item.rect.top = client.bottom - item.fromBottom;
  item.rect.right = item.rect.left + kButtonWidth;
  item.rect.bottom = item.rect.top + kButtonHeight;
  CHoverButtonV2& button = item.button;
  // The control id kFirstButtonCommand + index is how WM_COMMAND finds this item again.
  if (!button.Exists() && !button.Create(*this, u"", kButtonStyle, item.rect, kFirstButtonCommand + index)) return;

  // Codes 1 to kButtonKinds pick that kind's three bitmaps; any other code gets no kind images.
  if (item.code >= 1 && item.code <= kButtonKinds) {
    const std::array<int, 3>& ids = kindBitmapIds[item.code - 1];
    button.LoadStateBitmaps(ids[0], ids[1], ids[2], -1, -1, -1, -1, Skin());
  } else {
    // No kind, no images: the button shrinks to nothing.
    button.LoadStateBitmaps(0, -1, -1, -1, -1, -1, -1, Skin());
  }
  if (item.caption) button.SetCaption(*item.caption);
  button.latchMode = 1;
  button.latched = 0;
  button.Invalidate(true);
  // The caption style is applied only once SetButtonTextStyle has given a non-zero height.
  if (buttonFontHeight != 0) {
    button.SetCaptionStyle(buttonFontHeight, buttonFontFace, buttonColors[0], buttonColors[1], buttonColors[2],
                           buttonColors[3], buttonBold != 0, false, false, false);
  }
}

// Clears the latch and the pushed state of the item buttons only; the close button is left as it
// is.
void CBitmapMessageBox::ResetButtonStates() {
  for (int i = 0; i < buttonCount; ++i) {
    CHoverButtonV2& button = buttons[i].button;
    if (!button.Exists()) continue;
    button.latchMode = 1;
    button.latched = 0;
    button.Invalidate(true);
    // BM_SETSTATE with 0 removes the pushed look that the standard button may still show.
    button.Send(BM_SETSTATE, 0);
  }
}

// --- Messages ---

LResult CBitmapMessageBox::HandleMessage(MessageId message, WParam wParam, LParam lParam) {
  switch (message) {
    case WM_COMMAND: {
      // The low word of wParam is the control id.
      const int id = static_cast<int>(LowWord(wParam));
      if (id == kCloseCommand) {
        EndDialog(0);
        return 0;
      }
      const int index = id - kFirstButtonCommand;
      // Ids in the item range but past buttonCount are consumed without ending the dialog.
      if (index >= 0 && index < kMaxButtons) {
        // Only filled items end the dialog: a command from anywhere else has no code to give.
        if (index < buttonCount) EndDialog(buttons[index].code);
        return 0;
      }
      return Dialog::HandleMessage(message, wParam, lParam);
    }
    case WM_SYSCOMMAND:
      // The desktop's close (its close button, Alt+F4 in its window manager, a task bar's Close)
      // is a press of the close button wherever the user could press that button, and changes
      // nothing where it is not there to press (during the transfer).
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        // BM_CLICK makes the press take the same path as a click on the button, ending in the
        // kCloseCommand branch above.
        if (IsUsable(closeButton)) closeButton.Send(BM_CLICK);
        return 0;
      }
      return Dialog::HandleMessage(message, wParam, lParam);
    case WM_PRESS_BUTTON: {
      // A press that left another thread while the button could be pressed may arrive after the
      // screen changed: it clicks only what can still be clicked.
      CHoverButtonV2* button = ButtonWithId(static_cast<int>(wParam));
      // Usability is checked here, on arrival, not when the press was posted.
      if (button != nullptr && IsUsable(*button)) button->Send(BM_CLICK);
      return 0;
    }
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SETFOCUS:
    // These messages are returned as handled, without default processing for the dialog window
    // itself.
    case WM_KILLFOCUS: return 0;
    default: return Dialog::HandleMessage(message, wParam, lParam);
  }
}

CHoverButtonV2* CBitmapMessageBox::ButtonWithId(int id) {
  // The close id is checked first; other ids go through ButtonAt, which rejects anything past
  // buttonCount.
  if (id == kCloseCommand) return &closeButton;
  ButtonItem* item = ButtonAt(id - kFirstButtonCommand);
  return item != nullptr ? &item->button : nullptr;
}

// --- Painting helpers and description ---

LResult CBitmapMessageBox::OnEraseBkgnd(WParam wParam, LParam lParam) {
  // Default processing runs first, so the background copy ends on top of whatever it painted.
  const LResult result = DefaultProcessing(WM_ERASEBKGND, wParam, lParam);
  EraseWithBackground(CanvasOf(wParam));
  return result;
}

void CBitmapMessageBox::EraseWithBackground(Canvas& canvas) const {
  const Bitmap background = Background();
  // With no background, only the default erase is left.
  if (!background) return;
  const Rect client = ClientRect();
  // Copies a client-sized area from the bitmap's origin.
  Copy(canvas, 0, 0, client.Width(), client.Height(), *background, 0, 0);
}

std::vector<TextSlotDrawing> CBitmapMessageBox::TextSlotsToDraw() const {
  const Rect client = ClientRect();
  const MessageBoxTexts t = Texts();
  // Every slot spans from kTextLeft to the client's right and bottom edges; only its top differs.
  const auto slotRect = [&](int top) {
    return Rect{client.left + kTextLeft, client.top + top, client.right, client.bottom};
  };
  // This order is the order in which the slots are drawn and reported.
  std::vector<TextSlotDrawing> slots;
  AddSlot(slots, "heading", t.headingText, t.headingFormat, kDefaultHeadingFormat, t.headingFont, t.headingColor,
          slotRect(kHeadingTop));
  AddSlot(slots, "status", t.statusText, t.statusFormat, kDefaultTextFormat, t.statusFont, t.statusColor,
          slotRect(kStatusTop));
  AddSlot(slots, "message", t.messageText, t.messageFormat, kDefaultTextFormat, t.messageFont, t.messageColor,
          slotRect(kMessageTop));
  AddSlot(slots, "body", t.bodyText, t.bodyFormat, kDefaultTextFormat, t.bodyFont, t.bodyColor, slotRect(kBodyTop));
  return slots;
}

void CBitmapMessageBox::PaintTextSlots(Canvas& canvas) const {
  const Rect client = ClientRect();
  // The background is loaded again by id through the dialog's skin and drawn before the texts, so
  // the texts land on fresh pixels.
  if (const Bitmap background = Skin().LoadSkinBitmap(BackgroundId())) {
    Copy(canvas, 0, 0, client.Width(), client.Height(), *background, 0, 0);
  }
  PaintedTexts painted;
  for (const TextSlotDrawing& slot : TextSlotsToDraw()) {
    DrawText(canvas, slot.text, slot.rect, slot.format, slot.font, slot.color);
    // The four slot names map to their record fields; only these four names are produced above.
    const std::string_view name = slot.slot;
    (name == "heading"   ? painted.heading
     : name == "status"  ? painted.status
     : name == "message" ? painted.message
                         : painted.body) = slot.text;
  }
  // The record is replaced only after drawing; slots with no text stay absent in it.
  std::lock_guard<std::mutex> lock(stateMutex);
  painted_ = std::move(painted);
}

ScreenLayout CBitmapMessageBox::DescribeLayout() const {
  ScreenLayout layout;
  layout.client = ClientRect();
  // The display scale is passed so that measured lines match the scaled painting.
  const int scale = GetSystem().GetDisplay().Scale();
  for (const TextSlotDrawing& slot : TextSlotsToDraw()) {
    // Without the ellipsis: a text the ellipsis had to shorten does not fit.
    const std::uint32_t format = slot.format & ~DT_WORD_ELLIPSIS;
    layout.texts.push_back(PlacedText{slot.slot, slot.text, slot.rect,
                                      MeasureLinesAsPainted(slot.text, slot.rect, format, slot.font, scale), format,
                                      slot.font});
  }
  const auto addIfShown = [&](const CHoverButtonV2& button) {
    // Unlike IsUsable, this also keeps disabled buttons: the layout describes what is seen.
    if (button.Exists() && button.IsVisible() && !button.WindowRect().IsEmpty()) {
      layout.buttons.push_back(button.WindowRect());
    }
  };
  addIfShown(closeButton);
  for (int i = 0; i < buttonCount; ++i) addIfShown(buttons[i].button);
  return layout;
}

ScreenDescription CBitmapMessageBox::DescribePaintedScreen() const {
  // Called before the lock is taken, because it locks stateMutex itself through Texts.
  ScreenDescription screen = DescribeScreen();
  std::lock_guard<std::mutex> lock(stateMutex);
  // Before the first paint the configured texts stand; after it, the painted ones replace them.
  if (painted_) {
    screen.heading = painted_->heading;
    screen.status = painted_->status;
    screen.message = painted_->message;
    screen.body = painted_->body;
  }
  return screen;
}

ScreenDescription CBitmapMessageBox::DescribeScreen() const {
  const MessageBoxTexts t = Texts();
  ScreenDescription screen;
  // Empty texts are reported as absent, as they are not drawn.
  screen.heading = DrawnText(t.headingText);
  screen.status = DrawnText(t.statusText);
  screen.message = DrawnText(t.messageText);
  screen.body = DrawnText(t.bodyText);
  for (int i = 0; i < buttonCount; ++i) {
    const CHoverButtonV2& button = buttons[i].button;
    if (!IsUsable(button)) continue;
    screen.buttons.push_back(button.Caption());
    screen.buttonRoles.push_back(buttons[i].role.load());
  }
  screen.closeButton = IsUsable(closeButton);
  // The dialog counts as closable exactly when its close button can be pressed.
  screen.closable = screen.closeButton;
  return screen;
}
