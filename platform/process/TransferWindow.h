#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

// What signals do to a run that upgrades a device.
//
// The guarantee: from the transfer header until the run has written its result line and its
// history entry, no signal that can be caught ends the process, and what that needs (a pipe and a
// thread that reads it) is acquired by Begin, before the header is sent. When it cannot be, Begin
// says why and the transfer does not start.
//
// The transfer, from Begin (just before the transfer header) to End (the last block is done):
// ending the process would leave a half-written device. Every signal that would end it and can be
// caught is held back instead, and the first one noted is named in one message (platform::Warn,
// written by the reader thread: nothing in the transfer's path waits for standard error's reader);
// the terminal's stop signals (Ctrl+Z, and reading or writing the terminal from the background) are
// ignored, since a stopped transfer may make the device give up. A fault the process causes itself
// (a bad memory access) is not held: it ends the process as it would have.
//
// After the transfer, in a run that listens (Listen), none of those signals ends the process until
// the listener goes: each asks the run to stop, which ends the wait for the restarted device and
// closes the verdict, so that the run still writes its result and history. A signal held back
// during the transfer asks it to stop once the transfer ends. A run that does not listen gets the
// dispositions it had before at End, and a signal held back is raised again then.
//
// Begin and End are called from one thread, once each per transfer; End without Begin, or a
// second End, does nothing.
class TransferWindow {
 public:
  // Empty when the window is open; otherwise what failed ("pipe2: Too many open files"), and
  // nothing was changed: the transfer must not start.
  static std::string Begin();
  static void End();

  // Whether the transfer is under way now.
  static bool IsOpen();

  // `stop(signal, held)` is called when a signal asks the run to stop: `held` for one held back
  // during the transfer (once the transfer has ended), otherwise for one that came after it. It is
  // called on a thread of its own, never in signal context, and must return at once. An empty
  // function stops listening: the signals get the dispositions they had before the transfer.
  static void Listen(std::function<void(int signal, bool held)> stop);

  // A test that runs the whole program inside its own process stands in for the kernel: it
  // delivers the signals with Deliver, and `ended` is called where the process would have ended
  // by one (a held signal as the transfer ends, or one delivered outside the transfer while nobody
  // listens) instead of the signal being raised. No handler is installed meanwhile. An empty
  // function puts the process's own handling back.
  static void HandleInProcess(std::function<void(int signal)> ended);
  // What the process's handling does with a signal arriving now, for a program run in process
  // (HandleInProcess).
  static void Deliver(int signal);
  // Closes the window and forgets what was held or caught, so that nothing one in-process run left
  // behind reaches the next.
  static void ResetForTesting();

  // Runs `beforeActing` before a signal noted during the window is raised as it closes, so that
  // what the program printed up to the verdict is not lost with the process (standard output
  // written on a thread of its own). It must return in bounded time. Empty: nothing.
  static void BeforeActing(std::function<void()> beforeActing);

  // A closed standard output (a pager quit, a pipe to `head`) must not end the program in the
  // middle of a transfer: SIGPIPE is ignored for the whole run, and writes report EPIPE instead.
  static void IgnoreBrokenPipes();
};

}  // namespace platform
