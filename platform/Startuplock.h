#pragma once
// The per-user start-up lock. Copies of the program started together (a file
// manager opening several files starts one copy per file) take turns at
// looking for a running window: the first opens the window and the others
// find it and hand their files to it, instead of each opening a window of its
// own. It is a flock on a file of the session folder (Session.h), so the
// system lets it go when a holder dies.
#include "Platformapi.h"

// Takes the lock for this process, waiting for another holder at most
// timeoutMs on the real clock; true when it is held (also when it already
// was). False when it cannot be had: without a usable session folder, or
// when the time ran out (one line on standard error then). A copy stuck while
// holding it thus delays the next start, but never stops it.
PLATFORM_API bool HoldStartupLock(int timeoutMs = 20000);
// Lets the lock go; nothing when it is not held.
PLATFORM_API void ReleaseStartupLock();
