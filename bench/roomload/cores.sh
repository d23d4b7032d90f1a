#!/usr/bin/env bash
# The everyone-to-all knee of one qorvane-server on 1, 2 and 4 cores (taskset), one I/O
# thread a core. For each core count the offered load rises (more clients, then a shorter
# period) until p99 passes 5 ms; the knee is the last load delivered within it.
#
#   bench/roomload/cores.sh [build-dir]
#   env: SERVER_CORES_FIRST=0 (the server takes this core and the next ones) TOOL_CORES=6-13
#        SECONDS_EACH=15 LOADS="4000:0.5 8000:0.5 ..." (clients:period, lightest first)
set -euo pipefail
build=${1:-build}
server="$build/src/server/qorvane-server"
tool="$build/bench/roomload/qorvane-roomload"
first=${SERVER_CORES_FIRST:-0}
toolCores=${TOOL_CORES:-6-13}
window=${SECONDS_EACH:-15}
ulimit -n "$(ulimit -Hn)"
port=7600
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

# clients:period pairs, lightest first; N clients at period P offer 4N/P deliveries a second.
read -r -a loads <<<"${LOADS:-4000:0.5 8000:0.5 12000:0.5 16000:0.5 19000:0.5 19000:0.4 19000:0.32 19000:0.26 19000:0.22 19000:0.19}"

for cores in 1 2 4; do
  set_=$first-$((first + cores - 1))
  echo "== $cores core(s): server on $set_ with $cores I/O thread(s), tool on $toolCores"
  for l in "${loads[@]}"; do
    n=${l%%:*} period=${l##*:}
    port=$((port + 1))
    XDG_DATA_HOME=$data taskset -c "$set_" "$server" --listen 127.0.0.1:$port --threads "$cores" \
      --max-clients 20000 --handshakes-per-address 20000 >"$data/server.log" 2>&1 &
    spid=$!
    sleep 0.5
    out=$("$tool" --mode all -n "$n" --period "$period" --seconds "$window" --after-leave 1 --port $port \
      --server-pid $spid --tool-cores "$toolCores" --threads 8 --connect-rate 4000 \
      --room-prefix "c$cores-" 2>&1 || true)
    kill $spid 2>/dev/null || true
    wait $spid 2>/dev/null || true
    lat=$(grep '^latency' <<<"$out" | sed 's/^latency *//')
    cpu=$(grep '^server CPU  ' <<<"$out" | sed 's/^server CPU *//; s/ of one core.*//')
    la=$(grep '^load average' <<<"$out" | sed 's/^load average *//; s/ before.*//')
    echo "  $n clients, period $period s: $lat; server $cpu; load average $la"
    p99=$(sed -n 's/.*p99 \([0-9.]*\) ms.*/\1/p' <<<"$lat")
    awk -v p="$p99" 'BEGIN { exit !(p > 5) }' && break
  done
done
