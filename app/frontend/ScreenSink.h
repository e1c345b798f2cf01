#pragma once

#include <string>

#include "app/outcome/RunOutcome.h"
#include "ui/dialogs/CBitmapMessageBox.h"

// Where the screens go as text when there is no window to look at: JSON lines for scripts
// (ScreenReport) or plain text for a person at a terminal (TerminalReport). Called on the thread
// that painted the dialog; two dialogs may paint on two threads.
class ScreenSink {
 public:
  virtual ~ScreenSink() = default;

  // `dialog` names the dialog ("upgrade" or "waiting"); `key` tells dialogs apart.
  virtual void Painted(const void* key, const std::string& dialog, const ScreenDescription& screen) = 0;

  // The run is over: says how it ended, once. Screens painted afterwards are not reported.
  virtual void Finish(const RunOutcome& outcome) = 0;
};
