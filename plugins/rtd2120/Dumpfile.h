#pragma once
// Files the design keeps at the root of drive C: live in the user's cache
// folder for Zorfel instead ($XDG_CACHE_HOME/Zorfel, else ~/.cache/Zorfel).
#include <cstddef>
#include <cstdint>
#include <string>

// The folder, created with mode 0700 (and any missing parent likewise) when
// it does not exist yet; "" when no home folder is known or it cannot be made.
std::string DriveRootFolder();

// Replaces `name` in that folder with the bytes: written to a fresh temporary
// file beside it and renamed over it, so readers see the old file or the new
// one whole, and a symlink placed under that name is replaced rather than
// followed. False when the file could not be written; the old one then stays.
bool ReplaceDriveRootFile(const std::string& name, const std::uint8_t* data, std::size_t size);
