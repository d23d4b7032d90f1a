#!/usr/bin/env bash
# CPU share of one core and resident memory of the game window under xvfb-run: the idle main
# menu and a running single-player match (bench_frame_loop), then the idle menu of the real
# `qorvane` binary read from /proc. Usage: bench/frontend/frame_loop.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=${1:-build}
secs=${2:-20}
xvfb=(xvfb-run -a -s "-screen 0 1280x720x24")
bench=$build/bench/frontend/bench_frame_loop
game=$build/src/app/qorvane
for b in "$bench" "$game"; do
  [[ -x $b ]] || { echo "no $b: build first" >&2; exit 1; }
done

"${xvfb[@]}" "$bench" --scene Menu --seconds "$secs" 2>/dev/null
"${xvfb[@]}" "$bench" --scene OfflineSingleGamePlay --tap StartGameButton --seconds "$secs" \
  --set selected_mode2=3 selected_value=50 serial1=1 serial2=2 serial3=3 serial4=0 singleDemo1=1 2>/dev/null

# The game itself, idle on the menu: its process's CPU ticks over the same span.
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
"${xvfb[@]}" "$game" --data-dir "$data" --scene Menu >/dev/null 2>&1 &
runner=$!
pid=
for _ in $(seq 50); do
  sleep 0.1
  pid=$(pgrep -n -f "^$game --data-dir $data" || true)
  [[ -n $pid ]] && break
done
[[ -n $pid ]] || { echo "qorvane did not start" >&2; exit 1; }
sleep 3
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
t0=$(ticks); s0=$(date +%s.%N)
sleep "$secs"
t1=$(ticks); s1=$(date +%s.%N)
rss=$(awk '/VmRSS/ {print $2 / 1024}' "/proc/$pid/status")
kill "$pid"
wait "$runner" || true
awk -v t="$((t1 - t0))" -v hz="$(getconf CLK_TCK)" -v s0="$s0" -v s1="$s1" -v rss="$rss" \
  'BEGIN { printf "qorvane, idle on Menu: %.2f %% of one core over %.1f s, resident %.1f MB\n", 100 * t / hz / (s1 - s0), s1 - s0, rss }'
