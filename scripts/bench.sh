#!/bin/sh
# Builds the benchmarks in Release in build-bench/ and prints one table of figures, every one a
# ratio of two times (or counts) measured in this same run. Loopback only.
#
#   scripts/bench.sh            the table
#   scripts/bench.sh --micro    the table, then the Google Benchmark micro benchmarks
#   scripts/bench.sh --abuse    the demo IED under load and abuse (docs/RELIABILITY.md), about 2 min
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
jobs=${JOBS:-2}

mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRELVARO_BUILD_BENCH=ON >"$build/bench-cmake.log" 2>&1 ||
    { cat "$build/bench-cmake.log"; exit 1; }
if [ "${1:-}" = "--abuse" ]; then
    cmake --build "$build" -j"$jobs" --target relvaro-bench-abuse relvaro-ied >"$build/bench-build.log" 2>&1 ||
        { tail -40 "$build/bench-build.log"; exit 1; }
    echo "Relvaro under load and abuse, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
    echo
    exec "$build/bench/relvaro-bench-abuse" "$build/tools/relvaro-ied/relvaro-ied"
fi

targets="relvaro-bench relvaro-latency-proxy relvaro-ied"
grep -q "relvaro-bench-micro" "$build/bench/Makefile" 2>/dev/null && targets="$targets relvaro-bench-micro"
grep -q "relvaro-bench-gui" "$build/bench/Makefile" 2>/dev/null && targets="$targets relvaro-bench-gui relvaro-bench-workbench relvaro-bench-comtrade"
# shellcheck disable=SC2086
cmake --build "$build" -j"$jobs" --target $targets >"$build/bench-build.log" 2>&1 || { tail -40 "$build/bench-build.log"; exit 1; }

bench="$build/bench/relvaro-bench"
echo "Relvaro benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| Figure | Measured | Reference (same run) | Ratio | Target | |"
echo "|---|---|---|---|---|---|"
"$bench" discovery types roundtrip reports controls files

# CPU per decoded name: callgrind counts instructions; the difference of 1 and 11 decodes is
# the cost of 10, without start-up and set-up.
if command -v valgrind >/dev/null 2>&1; then
    tmp=$(mktemp -d)
    count() {
        valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.$1" "$bench" decode "$1" >"$tmp/out.$1" 2>&1
        sed -n 's/^summary: *//p' "$tmp/cg.$1"
    }
    one=$(count 1)
    eleven=$(count 11)
    names=$(sed -n 's/^\([0-9]*\) names of \([0-9]*\) bytes.*/\1/p' "$tmp/out.1")
    bytes=$(sed -n 's/^\([0-9]*\) names of \([0-9]*\) bytes.*/\2/p' "$tmp/out.1")
    awk -v a="$one" -v b="$eleven" -v n="$names" -v by="$bytes" 'BEGIN {
        per = (b - a) / 10 / n
        printf "| Decoding a 64 KB getNameList answer, whole receive path (callgrind) | %.0f instructions per name | %d names in %d bytes | %.1f instr./byte | measured | |\n", per, n, by, per * n / by
    }'

    # CPU per name of a whole discovery as the browser runs it (connect, the device list, each
    # device's node list), the client alone: the IED is another process, not under callgrind.
    "$build/tools/relvaro-ied/relvaro-ied" --scale 14 --port 0 >"$tmp/ied.out" 2>&1 &
    ied=$!
    port=""
    for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
        port=$(sed -n 's/.*serving on 127.0.0.1:\([0-9]*\).*/\1/p' "$tmp/ied.out")
        [ -n "$port" ] && break
        sleep 0.5
    done
    if [ -n "$port" ]; then
        discover() {
            valgrind --tool=callgrind --callgrind-out-file="$tmp/dg.$1" "$bench" discover "$1" "$port" >"$tmp/dout.$1" 2>&1
            sed -n 's/^summary: *//p' "$tmp/dg.$1"
        }
        one=$(discover 1)
        eleven=$(discover 11)
        names=$(sed -n 's/.*, \([0-9]*\) variable names$/\1/p' "$tmp/ied.out")
        devices=$(sed -n 's/^\([0-9]*\) devices per discovery/\1/p' "$tmp/dout.1")
        awk -v a="$one" -v b="$eleven" -v n="$names" -v d="$devices" 'BEGIN {
            per = (b - a) / 10 / n
            printf "| Discovery of the demo IED --scale 14 (connect, device list, the node list of every device), the client alone (callgrind) | %.0f instructions per name | %d names, %d LDs | | measured | |\n", per, n, d
        }'
    fi
    kill "$ied" 2>/dev/null || true
    wait "$ied" 2>/dev/null || true

    # The client's cost of a file fetch: the server in a process of its own (so that callgrind
    # sees the client alone), 1 and 3 fetches of the 8 MiB record, the difference per octet.
    mkfifo "$tmp/hold"
    "$bench" serve-files <"$tmp/hold" >"$tmp/serve" 2>&1 &
    server=$!
    exec 3>"$tmp/hold"
    for _ in 1 2 3 4 5 6 7 8 9 10; do grep -q '^port ' "$tmp/serve" && break; sleep 0.5; done
    port=$(sed -n 's/^port //p' "$tmp/serve")
    fetch() {
        valgrind --tool=callgrind --callgrind-out-file="$tmp/fetch.$1" "$bench" fetch "$port" "$1" >"$tmp/fetched.$1" 2>&1
        sed -n 's/^summary: *//p' "$tmp/fetch.$1"
    }
    one=$(fetch 1)
    three=$(fetch 3)
    exec 3>&-
    wait "$server" || true
    bytes=$(sed -n 's/^[0-9]* fetches of \([0-9]*\) bytes.*/\1/p' "$tmp/fetched.1")
    if [ -n "$one" ] && [ -n "$three" ] && [ -n "$bytes" ]; then
        awk -v a="$one" -v b="$three" -v by="$bytes" 'BEGIN {
            per = (b - a) / 2
            printf "| File fetch, 8 MiB, the client alone (callgrind) | %.2f M instructions per fetch | %d octets | %.2f instr./octet | measured | |\n", per / 1e6, by, per / by
        }'
    fi
    rm -rf "$tmp"
fi

if [ -x "$build/bench/relvaro-bench-gui" ]; then
    QT_QPA_PLATFORM=offscreen "$build/bench/relvaro-bench-gui" 2>/dev/null
fi
if [ -x "$build/bench/relvaro-bench-workbench" ]; then
    QT_QPA_PLATFORM=offscreen "$build/bench/relvaro-bench-workbench" 2>/dev/null
fi
if [ -x "$build/bench/relvaro-bench-comtrade" ]; then
    QT_QPA_PLATFORM=offscreen "$build/bench/relvaro-bench-comtrade" 2>/dev/null
fi

if [ "${1:-}" = "--micro" ] && [ -x "$build/bench/relvaro-bench-micro" ]; then
    echo
    "$build/bench/relvaro-bench-micro"
fi
