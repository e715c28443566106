#!/usr/bin/env bash
# Fails when a source includes a header of a layer above its own. Plug-ins
# may use their own folder, plugin_common/, platform/ and the adapter header
# iic/Iicunit.h; sim/ knows nothing of the system. Generated form headers
# (ui_*.h) and the font rules come from the build.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
check() {
  local folder=$1
  shift
  local file header dir found
  while IFS= read -r -d '' file; do
    while IFS= read -r header; do
      case "$header" in ui_*.h | ZorfelFontsConf.h) continue ;; esac
      found=""
      for dir in "$(dirname "$file")" "$@"; do
        if [ -f "$dir/$header" ]; then
          found=yes
          break
        fi
      done
      if [ -z "$found" ] && [ "$header" = "Iicunit.h" ] && [[ " $* " == *" iic/Iicunit.h "* ]]; then
        found=yes
      fi
      if [ -z "$found" ]; then
        echo "$file includes \"$header\", which its layer may not use" >&2
        status=1
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  done < <(find "$folder" \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
}

for plugin in plugins/*/; do
  check "${plugin%/}" plugin_common platform iic/Iicunit.h
done
check plugin_common platform iic/Iicunit.h
check sim
check platform
for driver in drivers/*/; do
  check "${driver%/}" platform sim drivers/simworld
done
check iic platform drivers/portio drivers/ftd2xx drivers/cyusb
check host platform iic

if [ "$status" = 0 ]; then echo "Layers: every include stays within its layer."; fi
exit "$status"
