#pragma once
// Replacing a file atomically, as every writer of a whole file here does:
// the new text goes into a fresh file of its own beside the target, is
// flushed to disk and renamed over the target, so a reader or a crash sees
// the old file or the new one, never half of one.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "Platformapi.h"

struct TReplaceAttributes {
  // The new file's mode, less the process's umask unless Exact.
  mode_t Mode = 0600;
  bool Exact = false;
  // The new file's owner and group; -1 leaves the writer's.
  uid_t Owner = static_cast<uid_t>(-1);
  gid_t Group = static_cast<gid_t>(-1);
  // A file open as this descriptor whose extended attributes (its ACL among
  // them) the new file is to carry, and no others; -1 leaves the new file
  // the ones the system gives it (a default ACL of the folder, say).
  int AttributesOf = -1;
};

enum class TReplaceResult {
  Replaced,
  // Nothing was replaced: the file could not be written, flushed or renamed.
  Failed,
  // Nothing was replaced: the new file could not be given the owner, the
  // exact mode or the extended attributes asked for (a user writing a file
  // another user owns, or one with an attribute only root may set).
  AttributesRefused,
};

// Replaces `name` in the folder open as folderFd with content. The new
// file is written without a name where the file system allows, else created
// exclusively under a hidden name (".<name>.<8 letters or digits>") and
// never opened through a link; either way it carries that hidden name only
// while its writer holds a lock on it. The rename replaces the directory
// entry, so a symlink standing at `name` is itself replaced and its target
// left alone. On every failure the temporary file is removed again.
PLATFORM_API TReplaceResult ReplaceFileAt(int folderFd, const std::string& name,
                                          std::string_view content,
                                          const TReplaceAttributes& attributes = {});

// The same for a path; its folder is opened as the path names it.
PLATFORM_API TReplaceResult ReplaceFile(const std::string& path, std::string_view content,
                                        const TReplaceAttributes& attributes = {});

// Removes the temporary files that replacements of `name` in the folder left
// behind when their writer was killed midway: those no writer holds locked.
// The temporary of a replacement under way, in this process or another, is
// kept, and so is anything else in the folder.
PLATFORM_API void RemoveStaleTemporariesAt(int folderFd, const std::string& name);

// The same for a path; its folder is opened as the path names it.
PLATFORM_API void RemoveStaleTemporaries(const std::string& path);
