#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/windowing/Window.h"
#include "toolkit/windowing/WindowSystem.h"

namespace platform {

// What a dialog template gives a dialog: its initial size in pixels, style and title.
struct DialogTemplate {
  int width = 0;
  int height = 0;
  std::uint32_t style = WS_POPUP | WS_SYSMENU;
  std::u16string title;
};

// The dialog templates the program carries, process-wide. The dialogs that use a template
// register it before they open; tests may register more. Registering an id again replaces it.
void RegisterDialogTemplate(int id, const DialogTemplate& dialogTemplate);
std::optional<DialogTemplate> FindDialogTemplate(int id);

// A modal dialog. DoModal creates the top-level window from the template, calls OnInitDialog,
// centres and shows the window and runs a message loop on the calling thread until EndDialog.
// Loops nest: a dialog opened from a handler of another runs its own loop inside.
//
// A quit request (PostQuitMessage) ends the loop as well and stays pending, so the loops around
// it, and any modal loop opened later on the thread, end at once. When the display has gone
// (WindowSystem::InputDisplayEnded), the dialog's OnEndSession decides when its loop ends, and a
// dialog opened afterwards ends at once without a window.
//
// Keys, taken by the loop before any window of the dialog sees them: Tab and Shift+Tab move the
// focus forward and back among the children that take it (WS_TABSTOP, seen, enabled, not empty;
// in z-order, bottom first, round and round) and show the keyboard cues; Enter on a focused button
// clicks it (BM_CLICK), and otherwise becomes WM_COMMAND IDOK; Escape becomes WM_COMMAND IDCANCEL.
// The dialog starts without a focus, so Enter does not press anything the user did not choose.
// The system close (SC_CLOSE, Alt+F4, the window manager's close) becomes IDCANCEL. IDOK calls
// OnOK and IDCANCEL OnCancel; their defaults end the dialog with those codes. Other WM_COMMAND
// messages reach HandleMessage like any message.
class Dialog : public Window {
 public:
  Dialog(WindowSystem& system, int templateId);
  ~Dialog() override;

  // The code passed to EndDialog; -1 when the template does not exist or the display has gone
  // (no window is created), or when a quit request ended the loop.
  int DoModal();

  // Ends the modal loop with `code`. From any thread; the loop ends after the message being
  // handled.
  void EndDialog(int code);

  WindowSystem& GetSystem() const { return system_; }

 protected:
  // Called with the window created (hidden, template size) before it is shown. The result is
  // kept for subclasses; the window is shown either way.
  virtual bool OnInitDialog() { return true; }
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  // The display has gone (WM_ENDSESSION). By default the dialog's thread gets a quit request, so
  // this loop and those around it end at once; a dialog with work that must not be cut short
  // asks for the quit itself when that work is done.
  virtual void OnEndSession() { system_.PostQuitMessage(0); }

  LResult HandleMessage(MessageId message, WParam wParam, LParam lParam) override;

 private:
  // Tab, Enter and Escape for this dialog; false for every other message.
  bool HandleDialogKey(const Message& message);
  bool IsOwnWindow(WindowHandle window) const;  // the dialog or a window in it
  std::vector<WindowHandle> TabStops() const;
  void MoveFocus(bool backwards);
  WindowHandle FocusedButton() const;  // null unless the focus is a button that may be pressed

  WindowSystem& system_;
  const int templateId_;
  std::atomic<bool> ending_{false};
  std::atomic<int> result_{-1};
};

}  // namespace platform
