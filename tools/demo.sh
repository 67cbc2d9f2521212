#!/usr/bin/env bash
# The whole system on the simulated board: kalderix-sim with a signal on every
# channel and Nyr connected to its pseudo-terminal. Without a display both run
# under Xvfb; the start-up message is closed automatically, a screenshot of the
# window after a few seconds of live frames goes to <build>/demo.png, and the
# demo ends. kalderix-sim's own messages go to <build>/demo-sim.log.
set -euo pipefail
build=${1:?build directory}
shift || true
sim="$build/bin/kalderix-sim"
nyr="$build/bin/Nyr"
for p in "$sim" "$nyr"; do
  [ -x "$p" ] || { echo "demo: $p was not built" >&2; exit 1; }
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
pids=()
runtime=""
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -z "$runtime" ] || rm -rf "$runtime"
  [ -z "${config:-}" ] || rm -rf "$config"
}
trap cleanup EXIT

headless=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  headless=1
  num=99
  while [ -e "/tmp/.X11-unix/X$num" ] || [ -e "/tmp/.X$num-lock" ]; do num=$((num + 1)); done
  Xvfb ":$num" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=":$num"
  # A session without a desktop has no runtime folder; Qt wants one.
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    runtime=$(mktemp -d)
    export XDG_RUNTIME_DIR=$runtime
  fi
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$num" ] && break; sleep 0.1; done
  # The screenshot shows a first start, whatever the viewer's preferences
  # of the user who runs it hold.
  config=$(mktemp -d)
  export XDG_CONFIG_HOME=$config
fi

fifo=$(mktemp -u)
mkfifo "$fifo"
simlog="$build/demo-sim.log"
"$sim" "$@" >"$fifo" 2>"$simlog" &
pids+=($!)
exec 3<"$fifo"
rm -f "$fifo"
read -r -t 10 tty <&3 || { echo "demo: kalderix-sim did not start:" >&2; cat "$simlog" >&2; exit 1; }
echo "demo: kalderix-sim on $tty (its messages: $simlog)"

if [ "$headless" -eq 0 ]; then
  "$nyr" --port "$tty"
  exit 0
fi

"$nyr" --port "$tty" &
nyr_pid=$!
pids+=($nyr_pid)
# Close the start-up message ("... を利用します。") the way a user would: Return.
for _ in $(seq 100); do
  if xdotool search --name '^Nyr$' >/dev/null 2>&1; then break; fi
  sleep 0.1
done
sleep 0.5
xdotool search --name '^Nyr$' windowactivate --sync key Return >/dev/null 2>&1 ||
  xdotool key Return >/dev/null 2>&1 || true
# Reset leaves only CH1 on: switch CH2 and CH3 on as a user would, by
# clicking their boxes (twips at 96 dpi: the boxes sit at x 344, y 50 and 74).
win=""
for _ in $(seq 50); do
  win=$(xdotool search --name '^1Msps 3ch Oscilloscope KALDERIX$' 2>/dev/null | head -n 1) && [ -n "$win" ] && break
  sleep 0.1
done
if [ -n "$win" ]; then
  sleep 0.5
  for y in 50 74; do
    xdotool mousemove --window "$win" 344 "$y" click 1 >/dev/null 2>&1 || true
    sleep 0.3
  done
fi
sleep "${KX_DEMO_SECONDS:-5}"
out="$build/demo.png"
[ -n "$win" ] || { echo "demo: the Nyr window did not appear" >&2; exit 1; }
import -window "$win" "$out"
echo "demo: screenshot of the window saved to $out"
kill -0 "$nyr_pid" 2>/dev/null || { echo "demo: Nyr ended early" >&2; exit 1; }
