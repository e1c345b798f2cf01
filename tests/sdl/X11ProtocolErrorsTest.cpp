#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/io/DebugOutput.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/XvfbServer.h"
#include "toolkit/sdl/SdlDisplay.h"

namespace {

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string ReadFromStart(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// Sends `window` a client message from `sender`, as SDL's wake-up does.
void SendClientMessage(::Display* sender, ::Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.format = 32;
  XSendEvent(sender, window, False, NoEventMask, &event);
  XFlush(sender);
}

// With the display started, sends a window that another connection has destroyed two client
// messages; the errors come back on the sender's connection when it closes, as on SDL's second
// connection at the end of a run. Ends the process with 0 when --debug noted them once.
[[noreturn]] void SendToADestroyedWindow() {
  std::string error;
  platform::SdlDisplay display;
  if (!display.Start(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::_Exit(2);
  }
  ::Display* owner = XOpenDisplay(nullptr);
  ::Display* sender = XOpenDisplay(nullptr);
  if (owner == nullptr || sender == nullptr) std::_Exit(2);
  const ::Window window = XCreateSimpleWindow(owner, DefaultRootWindow(owner), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(owner, window);
  XSync(owner, False);

  platform::SetDebugOutputEnabled(true);
  std::FILE* trace = std::tmpfile();
  const int standardError = dup(STDERR_FILENO);
  if (trace == nullptr || standardError < 0) std::_Exit(2);
  dup2(fileno(trace), STDERR_FILENO);
  SendClientMessage(sender, window);
  SendClientMessage(sender, window);
  XCloseDisplay(sender);
  dup2(standardError, STDERR_FILENO);
  const std::string noted = ReadFromStart(fileno(trace));
  std::fputs(noted.c_str(), stderr);
  char request[64];
  std::snprintf(request, sizeof request, "for request 25.0 on resource 0x%lx", window);
  std::_Exit(Count(noted, "display: X error BadWindow") == 1 && Count(noted, request) == 1 ? 0 : 3);
}

// Xlib's own handler would end the process with status 1 at the first error.
TEST(X11ProtocolErrors, ARequestForADestroyedWindowDoesNotEndTheProcess) {
  const std::string xvfb = testsupport::FindProgram("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
  testsupport::XvfbServer server;
  std::string error;
  ASSERT_TRUE(server.Start(xvfb, "640x480x24", error)) << error;
  setenv("DISPLAY", server.Display().c_str(), 1);
  // In a process of its own, so that a missing handler fails this test instead of ending them all.
  EXPECT_EXIT(SendToADestroyedWindow(), testing::ExitedWithCode(0), "");
}

}  // namespace
