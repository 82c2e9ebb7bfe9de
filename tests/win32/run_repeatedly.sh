#!/usr/bin/env bash
# run_repeatedly.sh COUNT SECONDS SUITE COMMAND [ARGS...]
# Runs each test of the GoogleTest SUITE of the test program COMMAND in a
# process of its own, COUNT rounds in a row, each process under a limit of
# SECONDS: a process whose tests pass must also end, which threads left to a
# statically linked runtime at exit can prevent.
set -uo pipefail
count="$1"; limit="$2"; suite="$3"; shift 3
tests=$("$@" --gtest_list_tests "--gtest_filter=$suite.*" </dev/null 2>/dev/null | tr -d '\r' |
        awk -v suite="$suite." '$0 == suite {on = 1; next} /^[^ ]/ {on = 0} on {print suite $1}')
[ -n "$tests" ] || { echo "no tests in $suite"; exit 1; }
for run in $(seq 1 "$count"); do
  for test in $tests; do
    start=$(date +%s)
    timeout --kill-after=10 "$limit" "$@" "--gtest_filter=$test" </dev/null >run.log 2>&1
    status=$?
    seconds=$(($(date +%s) - start))
    if [ "$status" -ne 0 ]; then
      tail -20 run.log
      if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        grep -q '\[  PASSED  \]' run.log && echo "round $run, $test: passed but the process did not end"
        echo "round $run, $test: timed out after ${limit} s"
      else
        echo "round $run, $test: exit status $status"
      fi
      exit 1
    fi
    echo "round $run, $test: ended in ${seconds} s"
  done
done
echo "$count rounds of $(echo $tests | wc -w) tests, every process ended"
