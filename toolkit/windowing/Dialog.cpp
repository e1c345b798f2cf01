/*
 * Keeps the process-wide dialog templates in a registry guarded by a mutex and runs modal dialogs
 * built from them. DoModal looks up a copy of the template, creates the window hidden, lets
 * OnInitDialog adjust it, centres and shows it, then loops on the window system's messages until
 * EndDialog or a quit. Before dispatch, each message is checked for dialog keys. That check reads
 * the window system's core under its mutex to decide which windows belong to the dialog and which
 * children are tab stops. EndDialog sets atomic flags and posts a message so that a call from any
 * thread wakes the loop.
 */
#include "toolkit/windowing/Dialog.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "toolkit/windowing/Display.h"
#include "toolkit/windowing/WindowSystemCore.h"

namespace platform {

namespace {

constexpr std::u16string_view kDialogClass = u"Dialog";
constexpr std::u16string_view kButtonClass = u"Button";

struct TemplateRegistry {
  std::mutex mutex;
  std::map<int, DialogTemplate> templates;
};

// The registry is a function-local static, so it is built on first use whatever order static
// initialisation runs in.
TemplateRegistry& Templates() {
  static TemplateRegistry registry;
  return registry;
}

// For example, a 400x300 dialog on a {0, 0, 1024, 768} screen gets left 312 and top 234; a dialog
// wider than the screen gets a left edge before the screen's.
Rect CentredIn(const Rect& screen, int width, int height) {
  const int left = screen.left + (screen.Width() - width) / 2;
  const int top = screen.top + (screen.Height() - height) / 2;
  return Rect{left, top, left + width, top + height};
}

}  // namespace

void RegisterDialogTemplate(int id, const DialogTemplate& dialogTemplate) {
  std::lock_guard<std::mutex> lock(Templates().mutex);
  Templates().templates[id] = dialogTemplate;
}

std::optional<DialogTemplate> FindDialogTemplate(int id) {
  std::lock_guard<std::mutex> lock(Templates().mutex);
  auto it = Templates().templates.find(id);
  if (it == Templates().templates.end()) return std::nullopt;
  // The caller receives a copy, so registering the id again later does not change a dialog that is
  // already open.
  return it->second;
}

Dialog::Dialog(WindowSystem& system, int templateId) : system_(system), templateId_(templateId) {}

Dialog::~Dialog() { Destroy(); }

int Dialog::DoModal() {
  const std::optional<DialogTemplate> found = FindDialogTemplate(templateId_);
  // If this object's window already exists, as in a nested DoModal on the same dialog, the call
  // fails with -1 rather than creating a second window.
  if (!found || Exists() || system_.DisplayEnded()) return -1;
  // Both flags are reset so that a dialog object can run DoModal again after an earlier run.
  ending_ = false;
  result_ = -1;
  const Rect screen = system_.GetDisplay().ScreenBounds();
  if (!CreateTopLevel(system_, kDialogClass, found->title, found->style & ~WS_VISIBLE,
                      CentredIn(screen, found->width, found->height))) {
    return -1;
  }
  OnInitDialog();

  // A pending quit ends the loop before the dialog is ever seen.
  Message message;
  const bool quitPending = system_.PeekMessage(message, false) && message.id == WM_QUIT;
  // OnInitDialog may have ended the dialog or destroyed the window; in that case nothing is shown.
  if (!quitPending && !ending_ && Exists()) {
    const Rect now = WindowRect();
    // The window is centred again using its current size, because OnInitDialog may have resized
    // it: a 400x300 template grown to 500 wide on a 1024-wide screen moves from left 312 to 262.
    const Rect centred = CentredIn(screen, now.Width(), now.Height());
    SetPosition(centred.left, centred.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(SW_SHOW);
  }

  while (!ending_ && Exists()) {
    // GetMessage returned false, so the quit was taken from the queue. It is posted again with the
    // same code so that the enclosing loops end too.
    if (!system_.GetMessage(message)) {
      system_.PostQuitMessage(static_cast<int>(message.wParam));  // for the loops around this one
      result_ = -1;
      break;
    }
    if (!HandleDialogKey(message)) system_.DispatchMessage(message);
  }
  // The window is destroyed however the loop ended; result_ keeps the EndDialog code, or -1.
  Destroy();
  return result_;
}

bool Dialog::HandleDialogKey(const Message& message) {
  // Keys aimed at windows under another top-level are dispatched normally.
  if (message.id != WM_KEYDOWN || !IsOwnWindow(message.window)) return false;
  switch (message.wParam) {
    case VK_TAB: MoveFocus((message.keyState & MK_SHIFT) != 0); return true;
    case VK_RETURN:
      if (const WindowHandle button = FocusedButton()) {
        system_.SendMessage(button, BM_CLICK);
      } else {
        Send(WM_COMMAND, MakeWParam(IDOK, BN_CLICKED), 0);
      }
      return true;
    case VK_ESCAPE: Send(WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), 0); return true;
    default: return false;
  }
}

bool Dialog::IsOwnWindow(WindowHandle window) const {
  WindowSystem::Core& core = WindowSystemAccess::CoreOf(system_);
  std::lock_guard<std::mutex> lock(core.mutex);
  WindowRecord* record = core.Find(window);
  // A window belongs to the dialog when its root ancestor is the dialog's own window.
  return record != nullptr && WindowSystem::Core::Root(record)->handle == Handle().value;
}

// A child can take the focus while it is seen, enabled, has a size and asked for WS_TABSTOP.
std::vector<WindowHandle> Dialog::TabStops() const {
  WindowSystem::Core& core = WindowSystemAccess::CoreOf(system_);
  std::lock_guard<std::mutex> lock(core.mutex);
  std::vector<WindowHandle> stops;
  const WindowRecord* self = core.Find(Handle());
  if (self == nullptr) return stops;
  for (const WindowRecord* child : self->children) {
    if ((child->style & WS_TABSTOP) != 0 && WindowSystem::Core::IsSeen(child) && child->enabled &&
        !child->rect.IsEmpty()) {
      stops.push_back(WindowHandle{child->handle});
    }
  }
  return stops;
}

void Dialog::MoveFocus(bool backwards) {
  const std::vector<WindowHandle> stops = TabStops();
  if (stops.empty()) return;  // nothing to move to: the key changes nothing
  const auto at = std::find(stops.begin(), stops.end(), system_.Focus());
  const std::size_t count = stops.size();
  // When the focus is not on any stop, Tab starts at the first stop and Shift+Tab at the last.
  // With 3 stops and the focus on index 0, Shift+Tab gives (0 + 3 - 1) % 3 = 2.
  std::size_t next = backwards ? count - 1 : 0;
  if (at != stops.end()) {
    const std::size_t current = static_cast<std::size_t>(at - stops.begin());
    next = backwards ? (current + count - 1) % count : (current + 1) % count;
  }
  // If the window has gone since TabStops was read, the focus stays where it was.
  if (Window* window = system_.Lookup(stops[next])) window->SetFocus();
  ShowKeyboardCues();
}

WindowHandle Dialog::FocusedButton() const {
  const WindowHandle focus = system_.Focus();
  const std::vector<WindowHandle> stops = TabStops();
  // The focus must be a current tab stop, so a hidden or disabled button is never pressed by
  // Enter.
  if (std::find(stops.begin(), stops.end(), focus) == stops.end()) return {};
  const Window* window = system_.Lookup(focus);
  return window != nullptr && window->ClassName() == kButtonClass ? focus : WindowHandle{};
}

void Dialog::EndDialog(int code) {
  result_ = code;
  ending_ = true;
  // ending_ and result_ are atomic so any thread may set them; the posted WM_NULL makes GetMessage
  // return so the loop checks ending_ again.
  Post(WM_NULL);  // wakes the loop when called from another thread
}

LResult Dialog::HandleMessage(MessageId message, WParam wParam, LParam lParam) {
  switch (message) {
    case WM_COMMAND:
      if (HighWord(wParam) == BN_CLICKED && LowWord(wParam) == IDOK) {
        OnOK();
        return 0;
      }
      if (HighWord(wParam) == BN_CLICKED && LowWord(wParam) == IDCANCEL) {
        OnCancel();
        return 0;
      }
      return DefaultProcessing(message, wParam, lParam);
    // The system close goes through the same IDCANCEL path, so an OnCancel override also handles
    // it.
    case WM_CLOSE: Send(WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), 0); return 0;
    case WM_ENDSESSION: OnEndSession(); return 0;
    default: return DefaultProcessing(message, wParam, lParam);
  }
}

}  // namespace platform
