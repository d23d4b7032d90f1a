#!/usr/bin/env bash
# One node against three, side by side in one run, under the everyone-to-all load of
# qorvane-roomload --mode all: the knee (deliveries a second at which p99 passes 5 ms) of one
# qorvane-server on one core, then of three cluster nodes on one core each sharing a
# throwaway Redis, and the cost of a join moved from one node to the room's node.
#
#   bench/cluster/cluster.sh [build-dir]
#   env: NODE_CORES=0,1,2  REDIS_CORE=3  TOOL_CORES=6-13  TOOLS=2  SECONDS_EACH=15
#        LOADS="8000:0.5 16000:0.5 ..." (total clients:period, lightest first)
set -euo pipefail
build=${1:-build}
server="$build/src/server/qorvane-server"
tool="$build/bench/roomload/qorvane-roomload"
IFS=, read -r -a cores <<<"${NODE_CORES:-0,1,2}"
redisCore=${REDIS_CORE:-3}
toolCores=${TOOL_CORES:-6-13}
tools=${TOOLS:-2}
window=${SECONDS_EACH:-15}
read -r -a loads <<<"${LOADS:-4000:0.5 8000:0.5 16000:0.5 24000:0.5 32000:0.5 36000:0.4 36000:0.3 36000:0.25 36000:0.2}"
ulimit -n "$(ulimit -Hn)"
data=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$data"
}
trap cleanup EXIT
base=$((7700 + RANDOM % 200))

redisPort=$((base + 90))
printf 'port %s\nbind 127.0.0.1\nsave ""\nappendonly no\ndir %s\n' $redisPort "$data" >"$data/redis.conf"
taskset -c "$redisCore" redis-server "$data/redis.conf" >"$data/redis.log" 2>&1 &
pids+=($!)
sleep 0.5

# start_nodes COUNT PORT0 [--cluster]: nodes on the first COUNT cores, one I/O thread each.
start_nodes() {
  local count=$1 port0=$2 extra=${3:-}
  nodePids=()
  nodePorts=()
  for ((i = 0; i < count; i++)); do
    local port=$((port0 + i))
    XDG_DATA_HOME="$data/n$i" taskset -c "${cores[$i]}" "$server" --listen 127.0.0.1:$port --threads 1 \
      --max-clients 19900 --handshakes-per-address 100000 $extra >"$data/node$i.log" 2>&1 &
    nodePids+=($!)
    nodePorts+=($port)
  done
  sleep 0.7
}
stop_nodes() {
  for p in "${nodePids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${nodePids[@]}"; do wait "$p" 2>/dev/null || true; done
}

# run_load CLIENTS PERIOD PREFIX EXTRA...: TOOLS load processes share the clients; prints the
# worst p99 of them, the deliveries a second of all, and each tool's latency line.
run_load() {
  local n=$1 period=$2 prefix=$3
  shift 3
  local each=$((n / tools)) outs=()
  for ((k = 0; k < tools; k++)); do
    "$tool" --mode all -n $each --period "$period" --seconds "$window" --after-leave 1 --port "${nodePorts[0]}" \
      --tool-cores "$toolCores" --server-core "${cores[0]}" --threads 4 --connect-rate $((4000 / tools)) \
      --room-prefix "$prefix-$k-" "$@" >"$data/tool$k.out" 2>&1 &
    outs+=($!)
  done
  for p in "${outs[@]}"; do wait "$p" || true; done
  local worst=0 rate=0
  for ((k = 0; k < tools; k++)); do
    local line p99 r
    line=$(grep '^latency' "$data/tool$k.out" || echo "latency failed")
    p99=$(sed -n 's/.*p99 \([0-9.]*\) ms.*/\1/p' <<<"$line")
    r=$(sed -n 's/.*deliveries (\([0-9]*\)\/s).*/\1/p' <<<"$line")
    worst=$(awk -v a="$worst" -v b="${p99:-99999}" 'BEGIN { print (b > a) ? b : a }')
    rate=$((rate + ${r:-0}))
  done
  echo "$worst $rate"
}

sweep() {
  local label=$1 count=$2 extra=${3:-}
  local knee=0
  echo "== $label"
  for l in "${loads[@]}"; do
    local n=${l%%:*} period=${l##*:}
    base=$((base + 4))
    start_nodes "$count" $base "$extra"
    local ports=()
    for ((i = 0; i < count; i++)); do ports+=("${nodePorts[$i]}"); done
    read -r p99 rate < <(run_load "$n" "$period" "$label-$n-$period" --ports "${ports[@]}")
    local la
    la=$(cut -d' ' -f1-3 /proc/loadavg)
    stop_nodes
    echo "  $n clients, period $period s: $rate deliveries/s, worst p99 $p99 ms (load average $la)"
    if awk -v p="$p99" 'BEGIN { exit !(p > 5) }'; then break; fi
    knee=$rate
  done
  echo "  knee: $knee deliveries/s within p99 5 ms"
  kneeOf[$label]=$knee
}

declare -A kneeOf
sweep one 1
sweep three 3 "--cluster redis://127.0.0.1:$redisPort"
one=${kneeOf[one]}
three=${kneeOf[three]}
awk -v a="$one" -v b="$three" 'BEGIN { if (a > 0) printf "three nodes carry %.2f x what one carries\n", b / a }'

# A moved join: each room's first member makes it on node 0; the three others connect to
# node 1 and are moved to node 0.
echo "== moved joins"
base=$((base + 4))
start_nodes 2 $base "--cluster redis://127.0.0.1:$redisPort"
"$tool" --mode all -n 2000 --period 2 --seconds 3 --after-leave 1 --port "${nodePorts[0]}" --enter-port "${nodePorts[1]}" \
  --tool-cores "$toolCores" --server-core "${cores[0]}" --threads 4 --connect-rate 500 --room-prefix moved- 2>&1 |
  grep -E '^(join|moved join|clients)'
stop_nodes
