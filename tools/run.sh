#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it on the
# simulated board with the demo image, which it burns as soon as its window
# shows. Without a display it runs under Xvfb, waits for the burn, saves a
# screenshot of the window to build/zorfel-demo.png and closes the window.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
# The same configuration as tools/test.sh, so neither rebuilds for the other.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
cmake --build build -j"$(nproc)" --target Zorfel

export ZORFEL_SIM="${ZORFEL_SIM:-mtv512}"
export ZORFEL_SIM_FLASH="${ZORFEL_SIM_FLASH:-$PWD/build/demo-flash.bin}"
demo="$PWD/packaging/demo/demo.hex"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/bin/Zorfel "$demo"
fi

# No desktop: an X server of our own for as long as the demo runs.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -u "$displayfd" number
export DISPLAY=":$number" QT_QPA_PLATFORM=xcb
trap 'kill "$zorfel" "$xvfb" 2>/dev/null || true' EXIT

rm -f "$ZORFEL_SIM_FLASH"
build/bin/Zorfel "$demo" &
zorfel=$!
window=""
for _ in $(seq 300); do
  window=$(xdotool search --all --onlyvisible --pid "$zorfel" --name '^Zyr Zorfel Tools$' 2>/dev/null | head -1) || true
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "Zorfel did not show its window" >&2; exit 1; }

# The burn is over when the simulated flash holds the image and the title
# no longer shows the progress.
size=$(stat -c %s packaging/demo/demo.bin)
for _ in $(seq 600); do
  if cmp -s -n "$size" packaging/demo/demo.bin "$ZORFEL_SIM_FLASH" 2>/dev/null &&
     xprop -id "$window" _NET_WM_NAME | grep -q '"Zyr Zorfel Tools"$'; then
    break
  fi
  sleep 0.1
done
sleep 0.5
import -window "$window" build/zorfel-demo.png
echo "Burned the demo image into the simulated MTV512 ($ZORFEL_SIM_FLASH); screenshot: build/zorfel-demo.png"

# Exit, as the user would click it: the settings are saved on the way out.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --sync $((X + 243)) $((Y + 279)) click 1
wait "$zorfel" || true
