#pragma once

namespace platform {

// An X request that fails (a window that has gone by the time the server reads a request for it,
// say) is reported by the server as a protocol error, which Xlib by default prints and answers
// with exit(1): a run that has upgraded a device would end with a failure status after its result.
// Once this is called, every X connection of the process notes such an error once, on the --debug
// channel, and goes on; what failed shows where it matters (a window that is not drawn, say) in
// SDL's own results.
//
// Xlib keeps one handler for the whole process: call this before SDL opens its connections, so
// that SDL's own handler, which hands errors on to the one it found, hands them to ours; and
// again once SDL has started, to put ours first. Call from the thread that uses X.
void NoteX11ProtocolErrors();

}  // namespace platform
