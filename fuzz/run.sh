#!/usr/bin/env bash
# Fuzz with libFuzzer (clang, ASan, UBSan).
#   fuzz/run.sh [seconds] [parse|client]      default 180 parse
# parse:  the server's parser, which every stranger's frame goes through first;
# client: the client's handling of runs of server frames.
# Findings land in fuzz/out/ (crash-*, leak-*); the growing corpus in fuzz/work/ or fuzz/work-client/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
secs="${1:-180}"
target="${2:-parse}"
out="$here/out"
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root/src")
case "$target" in
  parse)
    clang++ "${flags[@]}" "$here/parse_fuzz.cpp" "$root/src/services/net/protocol.cpp" -lfmt -o "$out/parse_fuzz"
    work="$here/work" corpus="$here/corpus" dict="$here/protocol.dict" bin="$out/parse_fuzz"
    ;;
  client)
    # Asio and Beast are compiled once without the fuzzer's instrumentation: they are not under test.
    if [[ ! -f "$out/boostnet.o" ]]; then
      clang++ -std=c++20 -O1 -fsanitize=address,undefined -DBOOST_ASIO_SEPARATE_COMPILATION \
        -DBOOST_BEAST_SEPARATE_COMPILATION -DBOOST_ASIO_NO_DEPRECATED -c "$root/src/services/net/boost_impl.cpp" \
        -o "$out/boostnet.o"
    fi
    clang++ "${flags[@]}" -DBOOST_ASIO_SEPARATE_COMPILATION -DBOOST_BEAST_SEPARATE_COMPILATION \
      -DBOOST_ASIO_NO_DEPRECATED "$here/client_fuzz.cpp" "$root/src/services/net/client.cpp" \
      "$root/src/services/net/transport.cpp" "$root/src/services/net/protocol.cpp" "$root/src/engine/log.cpp" \
      "$out/boostnet.o" -lfmt -pthread -o "$out/client_fuzz"
    work="$here/work-client" corpus="$here/client_corpus" dict="$here/client.dict" bin="$out/client_fuzz"
    ;;
  *) echo "fuzz/run.sh: no target \"$target\" (parse or client)" >&2; exit 2 ;;
esac
mkdir -p "$work"
cd "$out"
"$bin" -max_total_time="$secs" -max_len=20000 -timeout=5 -rss_limit_mb=1024 -dict="$dict" "$work" "$corpus"
