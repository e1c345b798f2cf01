#pragma once

namespace platform {

// Makes sure descriptors 0, 1 and 2 are open before the program opens anything: one that was
// closed when the program was started (`>&-`, `2>&-`) is opened on /dev/null. Otherwise the next
// file the program opens would take its number, and what the program prints would go into that
// file: its lock file, a session recording, a device node. Returns false when /dev/null cannot
// be opened; the program must then not go on.
bool OpenClosedStandardStreams();

}  // namespace platform
