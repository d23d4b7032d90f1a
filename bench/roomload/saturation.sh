#!/usr/bin/env bash
# Past the knee: one qorvane-server on one core (one I/O thread). The everyone-to-all load
# rises until p99 passes 5 ms; the knee is the last load delivered within it. Then the same
# clients send 1.2 times as often, and the run reports p99 against the knee's and how many
# clients the server cut (a client that keeps up must never be cut), and how many joins a busy
# server turned away (the tool tries each again after a moment). The tool's own CPU is shown: past
# about 35,000 deliveries a second its six threads can be the bottleneck, not the server.
#
#   bench/roomload/saturation.sh [build-dir]   env: SERVER_CORE=14 TOOL_CORES=8-13 CLIENTS=16000
#                                                   SECONDS_EACH=15 REPEAT=2
set -euo pipefail
build=${1:-build}
server="$build/src/server/qorvane-server"
tool="$build/bench/roomload/qorvane-roomload"
core=${SERVER_CORE:-14}
toolCores=${TOOL_CORES:-8-13}
n=${CLIENTS:-16000}
window=${SECONDS_EACH:-15}
repeat=${REPEAT:-2}
ulimit -n "$(ulimit -Hn)"
port=7700
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

# Offered deliveries a second, lightest first; N clients at period P offer 4N/P.
rates=(8000 12000 16000 20000 24000 28000 32000 36000 40000 44000 48000 52000 56000 60000 64000 68000 72000 76000 80000)

# run PERIOD: prints "p99 cut slow delivered/s offered/s busy" and the tool's summary lines to stderr
run() {
  local period=$1
  port=$((port + 1))
  XDG_DATA_HOME=$data taskset -c "$core" "$server" --listen 127.0.0.1:$port --threads 1 \
    --max-clients $((n + 1000)) --handshakes-per-address $((n + 1000)) >"$data/server.log" 2>&1 &
  local spid=$!
  sleep 0.5
  local out
  out=$("$tool" --mode all -n "$n" --period "$period" --seconds "$window" --after-leave 1 --port $port \
    --server-pid $spid --server-core "$core" --tool-cores "$toolCores" --threads 6 --connect-rate 4000 2>&1 || true)
  kill $spid 2>/dev/null || true
  wait $spid 2>/dev/null || true
  grep -E '^(latency|cut by|refused as busy|server CPU |tool CPU|load average)' <<<"$out" | sed "s/^/    period $period: /" >&2
  local p99 cut slow got busy
  p99=$(sed -n 's/^latency.* p99 \([0-9.]*\) ms.*/\1/p' <<<"$out")
  got=$(sed -n 's/^latency.* deliveries (\([0-9]*\)\/s).*/\1/p' <<<"$out")
  cut=$(sed -n 's/^cut by the server *\([0-9]*\) .*/\1/p' <<<"$out")
  slow=$(sed -n 's/^cut by the server.*(\([0-9]*\) as slow.*/\1/p' <<<"$out")
  busy=$(sed -n 's/^refused as busy *\([0-9]*\) .*/\1/p' <<<"$out")
  echo "${p99:-nan} ${cut:-?} ${slow:-?} ${got:-0} $(awk -v n="$n" -v p="$period" 'BEGIN { printf "%.0f", 4 * n / p }') ${busy:-?}"
}

echo "== $n clients, server on core $core (one I/O thread), tool on $toolCores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
kneePeriod="" kneeP99=""
for r in "${rates[@]}"; do
  p=$(awk -v n="$n" -v r="$r" 'BEGIN { printf "%.3f", 4 * n / r }')
  read -r p99 cut slow got offered busy < <(run "$p")
  echo "  period $p s: offered $offered/s, delivered $got/s, p99 $p99 ms, cut $cut, joins refused as busy $busy"
  awk -v x="$p99" 'BEGIN { exit !(x > 5) }' && break
  kneePeriod=$p kneeP99=$p99
done
if [ -z "$kneePeriod" ]; then
  echo "p99 passed 5 ms at the lightest load: no knee to measure from (a quieter core is needed)"
  exit 1
fi
past=$(awk -v p="$kneePeriod" 'BEGIN { printf "%.3f", p / 1.2 }')
echo "== knee: period $kneePeriod s ($(awk -v n="$n" -v p="$kneePeriod" 'BEGIN { printf "%.0f", 4 * n / p }')/s), p99 $kneeP99 ms; 1.2 times it: period $past s"
for i in $(seq "$repeat"); do
  read -r k99 kcut kslow kgot koff kbusy < <(run "$kneePeriod")
  read -r p99 cut slow got offered busy < <(run "$past")
  ratio=$(awk -v a="$p99" -v b="$k99" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')
  echo "  knee: p99 $k99 ms ($kgot/s, cut $kcut); 1.2x: offered $offered/s, delivered $got/s, p99 $p99 ms, ${ratio}x the knee (target <= 10), cut $cut ($slow slow consumers); joins refused as busy $kbusy / $busy"
done
