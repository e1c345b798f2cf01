#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/io/FileDescriptor.h"

namespace platform {

// How the program opens the files it reads and writes when a path may lead somewhere else than
// its user meant: a link planted in a shared folder, a FIFO where a file was expected (opening it
// would wait for its other end for ever), a device node, a folder.
//
// A file is opened without following a symbolic link at its last component and without blocking
// (O_NOFOLLOW | O_NONBLOCK), then taken only if it is a regular file, and then its descriptor is
// made blocking again. A file that is made is made exclusively (O_CREAT | O_EXCL), so that it is
// the program's own. Each error names the file and what is wrong with it:
//   "/home/ada/.local/state/rirud-uvariza/history.jsonl is a FIFO, not a regular file"

struct OpenedFile {
  FileDescriptor fd;    // valid on success
  std::string error;    // set on failure
  int errorNumber = 0;  // the failed call's errno; 0 for a file of the wrong kind
};

// An existing regular file or, when there is none, a new one with `mode` (less the umask), for
// appending.
OpenedFile OpenForAppend(const std::string& path, mode_t mode);

// An existing regular file or a new one with `mode` (less the umask), for writing from its
// start; it is not emptied, so that its user may first lock it.
OpenedFile OpenForWriting(const std::string& path, mode_t mode);

// A new file with `mode` (less the umask); anything already at `path` is an error.
OpenedFile CreateNewFile(const std::string& path, mode_t mode);

// A regular file for reading (a link to one is followed: reading it harms nobody).
OpenedFile OpenForReading(const std::string& path);

// Whose file ReplaceFile may replace.
enum class Replacing {
  kKeepingItsOwner,  // anyone's: the new file gets the old one's owner (a settings file kept by root)
  kOnlyOwnFiles,     // this user's only: in a sticky shared folder another's file is left alone
};

// Writes `content` to a new file beside `path` and renames it into place, so that a reader sees
// the old file or the new one, never half of one. The new file gets the mode (and, as `replacing`
// says, the owner and group) of the regular file it replaces, or `newMode` (less the umask) when
// there is none. It is not put in place when `path` is a symbolic link or anything else than a
// regular file, when the old file is another user's and `replacing` allows only this user's, or
// when the old one's owner cannot be kept (only root may give a file away). With `sync`, the
// content reaches the disk before the rename. Returns an empty string, or the reason it failed
// (naming the file).
std::string ReplaceFile(const std::string& path, std::string_view content, mode_t newMode, bool sync,
                        Replacing replacing);

// What kind of thing a stat mode describes: "a FIFO", "a folder", "a symbolic link", ...
const char* FileKindName(mode_t mode);

}  // namespace platform
