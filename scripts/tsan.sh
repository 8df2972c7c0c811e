#!/usr/bin/env bash
# The client, server and manager tests built with ThreadSanitizer (clang) in build-tsan/ and
# run one executable after the other: the receive thread against the callers' threads, close
# and destroy racing answers in flight, the server's threads. Exits non-zero on any report.
#   scripts/tsan.sh              every client, server and manager test
#   scripts/tsan.sh hostile_server_test ...   only these executables
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-tsan
flags="-fsanitize=thread -fno-omit-frame-pointer -g"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRELVARO_BUILD_GUI=OFF -DRELVARO_BUILD_BENCH=OFF -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null

tests=("$@")
if [ "${#tests[@]}" -eq 0 ]; then
  for source in tests/stack/client_*_test.cpp tests/stack/server_*_test.cpp tests/stack/hostile_server_test.cpp \
                tests/stack/directory_rules_test.cpp tests/manager/*_test.cpp; do
    [ -f "$source" ] && tests+=("$(basename "$source" .cpp)")
  done
fi
cmake --build "$build" -j2 --target "${tests[@]}"

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=4"
failed=0
summary=()
mkdir -p "$build/logs"
for test in "${tests[@]}"; do
  binary=$(find "$build/tests" -type f -name "$test" -perm -u+x | head -1)
  log="$build/logs/$test.log"
  status=0
  "$binary" --gtest_brief=1 >"$log" 2>&1 || status=$?
  races=$(grep -c 'WARNING: ThreadSanitizer' "$log" || true)
  passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log")
  summary+=("$(printf '%-28s exit %-3s %s tests passed, %s ThreadSanitizer reports' "$test" "$status" "${passed:-0}" "$races")")
  if [ "$status" -ne 0 ] || [ "$races" -ne 0 ]; then
    failed=1
    grep -A12 'WARNING: ThreadSanitizer' "$log" | head -30 || tail -20 "$log"
  fi
done
echo
echo "ThreadSanitizer:"
printf '  %s\n' "${summary[@]}"
exit "$failed"
