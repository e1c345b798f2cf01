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

  // Runs `action` once the window is closed: at once (on the calling thread) when it is not
  // open, otherwise on the thread that calls End, after the held signal has been dealt with.
  // For what must not cut a transfer short but should follow it (the end of the display).
  static void WhenClosed(std::function<void()> action);

  // A closed standard output (a pager quit, a pipe to `head`) must not end the program in the
  // middle of a transfer: SIGPIPE is ignored for the whole run, and writes report EPIPE instead.
  static void IgnoreBrokenPipes();
};

}  // namespace platform
