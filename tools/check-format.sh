#!/usr/bin/env bash
# Fails when a C++ source of ours differs from what clang-format makes of it
# under .clang-format (Debian 12's clang-format 14). The build's generated
# sources live outside the tracked tree and are not looked at.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if clang-format --dry-run --Werror "${files[@]}"; then
  echo "Format: ${#files[@]} sources as .clang-format describes."
else
  echo "Format: run clang-format -i on the files above." >&2
  exit 1
fi
