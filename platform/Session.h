#pragma once
// The per-user session folder that stands in for what a Windows desktop
// session shares between the programs of one user: the endpoints of the
// windows (Winmsg.h) and the clipboard slot (Clipbrd.h).
#include <sys/types.h>

#include <string>

#include "Platformapi.h"

// "$XDG_RUNTIME_DIR/zorfel", or "/tmp/zorfel-<uid>" when XDG_RUNTIME_DIR is
// unset or not an absolute path. Created mode 0700 when missing. "" when the
// folder (or XDG_RUNTIME_DIR itself) is not a folder of this user closed to
// group and others: nothing is then shared, and one line on standard error
// says why (once per folder and process).
PLATFORM_API std::string SessionFolder();

// Opens a regular file of this user without following a symlink (flags as
// for open(2); O_NOFOLLOW and O_CLOEXEC are added). -1 with errno set when it
// cannot be opened, and with EPERM when it is not a regular file of ours: a
// file planted in the session folder is never used.
PLATFORM_API int OpenOwnFile(const std::string& path, int flags, mode_t mode = 0);
