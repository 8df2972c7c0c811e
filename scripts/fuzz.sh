#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build-fuzz/ and runs each one after the other for a bounded time; prints executions and
# findings per target. Exits non-zero when any target found something.
#   scripts/fuzz.sh                 60 s per target
#   scripts/fuzz.sh --smoke         5 s per target (CI)
#   scripts/fuzz.sh --time 300      300 s per target
#   scripts/fuzz.sh --seeds         rewrites fuzz/corpus/ from the recorded frames and our encoders
#   scripts/fuzz.sh [options] mms_data session ...   only these targets
# Seeds: fuzz/corpus/<target>/ (read only); inputs found while fuzzing go to
# build-fuzz/corpus/<target>/, reproducers of findings to build-fuzz/findings/<target>/.
# Keep each fixed finding's reproducer in fuzz/regressions/<target>/: the fuzzers replay it
# first, and tests/stack/fuzz_regression_test.cpp replays it in every test run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
seeds=0
targets=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    --smoke) seconds=5 ;;
    --time) seconds="$2"; shift ;;
    --seeds) seeds=1 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1") ;;
  esac
  shift
done

# Every target fuzz/CMakeLists.txt builds.
read -r -a all <<<"$(sed -n '/^set(RELVARO_FUZZ_TARGETS/,/)/p' fuzz/CMakeLists.txt | sed 's/set(RELVARO_FUZZ_TARGETS//; s/)//' | tr '\n' ' ')"
[ "${#targets[@]}" -eq 0 ] && targets=("${all[@]}")

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRELVARO_FUZZ=ON -DRELVARO_SANITIZE=ON -DRELVARO_BUILD_GUI=OFF -DRELVARO_BUILD_TESTS=OFF \
  -DRELVARO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target fuzz_make_seeds "${targets[@]/#/fuzz_}"

if [ "$seeds" = 1 ]; then
  rm -rf fuzz/corpus
  "$build/fuzz/fuzz_make_seeds" fuzz/corpus
  exit 0
fi

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

summary=()
failed=0
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  findings="$build/findings/$target"
  log="$build/logs/$target.log"
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  rm -f "$findings"/*
  inputs=("$work" "fuzz/corpus/$target")
  [ -d "fuzz/regressions/$target" ] && inputs+=("fuzz/regressions/$target")
  echo "== $target: ${seconds} s"
  status=0
  "$build/fuzz/fuzz_$target" "${inputs[@]}" -max_total_time="$seconds" -max_len=20000 -timeout=10 \
    -rss_limit_mb=2048 -malloc_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" \
    >"$log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  found=$(find "$findings" -type f | wc -l)
  if [ "$status" -ne 0 ] && [ "$found" -eq 0 ]; then found=1; fi  # died without writing a reproducer
  summary+=("$(printf '%-16s %12s executions  %s findings' "$target" "${executions:-?}" "$found")")
  if [ "$found" -ne 0 ]; then
    failed=1
    grep -E 'ERROR:|runtime error|broken invariant|SUMMARY|deadly signal' "$log" | head -5 || true
    echo "   log: $log; reproducers: $findings/"
  fi
done

echo
echo "fuzzing, ${seconds} s per target:"
printf '  %s\n' "${summary[@]}"
exit "$failed"
