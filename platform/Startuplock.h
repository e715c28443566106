#pragma once
// The per-user locks of copies started together (a file manager opening
// several files starts one copy per file). Each is a flock on a file of the
// session folder (Session.h), so the system lets it go when a holder dies.
//
// The start-up lock: copies take turns at looking for a running window, so
// the first opens the window and the others find it and hand their files to
// it, instead of each opening a window of its own.
//
// The hand-off lock: a copy holds it from writing its file's name into the
// clipboard until the running window has read it. Two names written before
// the window reads either would put one in the place of the other: that
// file would never be burned and the other twice, and each sender would be
// told its file was burned.
#include "Platformapi.h"

// Takes the start-up lock for this process, waiting for another holder at
// most timeoutMs on the real clock; true when it is held (also when it
// already was). False when it cannot be had: without a usable session
// folder, or when the time ran out (one line on standard error then). A copy
// stuck while holding it thus delays the next start, but never stops it.
PLATFORM_API bool HoldStartupLock(int timeoutMs = 20000);
// Lets the lock go; nothing when it is not held.
PLATFORM_API void ReleaseStartupLock();

// Takes the hand-off lock, waiting for as long as another copy holds it: its
// holder is waiting for a window to take its name, as this copy will, and
// the wait is said once on standard error when it grows long. True when it is
// held; false when it cannot be had (no usable session folder, a lock file
// that cannot be opened), with a line on standard error for the latter.
PLATFORM_API bool HoldHandOffLock();
// Lets the hand-off lock go; nothing when it is not held.
PLATFORM_API void ReleaseHandOffLock();
