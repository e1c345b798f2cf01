#pragma once

#include <functional>

namespace platform {

// The stretch of a run in which the device is being reprogrammed: from just before the transfer
// header is sent until the verdict is on screen. Ending the process inside it would leave a
// half-written device, so SIGINT, SIGTERM and SIGHUP are noted instead (one line on standard
// error) and acted on when the window closes: the first one noted is raised again then, with the
// disposition the program had before, so outside the window the signals behave as usual.
//
// Begin and End are called from one thread, once each per transfer; End without Begin, or a
// second End, does nothing. Whatever else must hold over the same stretch hooks in beside them.
class TransferWindow {
 public:
  static void Begin();
  static void End();

  // Whether the window is open now.
  static bool IsOpen();

  // A test that runs the whole program inside its own process stands in for the kernel: it
  // delivers the signals with Deliver, and `ended` is called where the process would have ended
  // by one (a noted signal as the window closes, or one delivered outside the window) instead of
  // the signal being raised. No handler is installed meanwhile. An empty function puts the
  // process's own handling back.
  static void HandleInProcess(std::function<void(int signal)> ended);
  // What the process's handling does with SIGINT, SIGTERM or SIGHUP arriving now, for a program
  // run in process (HandleInProcess).
  static void Deliver(int signal);
  // Closes the window without acting on a noted signal, so that nothing one in-process run left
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
