#!/usr/bin/env bash
# Fuzz the server's message parser with libFuzzer (clang, ASan, UBSan).
#   fuzz/run.sh [seconds]      default 180
# Findings land in fuzz/out/ (crash-*, leak-*); the growing corpus in fuzz/work/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
secs="${1:-180}"
out="$here/out"
mkdir -p "$out" "$here/work"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" "$here/parse_fuzz.cpp" "$root/src/services/net/protocol.cpp" -lfmt -o "$out/parse_fuzz"
cd "$out"
./parse_fuzz -max_total_time="$secs" -max_len=20000 -timeout=5 -rss_limit_mb=1024 \
  -dict="$here/protocol.dict" "$here/work" "$here/corpus"
