#!/usr/bin/env bash
# run_repeatedly.sh COUNT SECONDS COMMAND [ARGS...]
# Runs COMMAND COUNT times in a row, each under a limit of SECONDS: a process
# whose tests pass must also end, which threads left to a statically linked
# runtime at exit can prevent.
set -uo pipefail
count="$1"; limit="$2"; shift 2
for run in $(seq 1 "$count"); do
  start=$(date +%s)
  timeout --kill-after=10 "$limit" "$@" >run.log 2>&1
  status=$?
  seconds=$(($(date +%s) - start))
  if [ "$status" -ne 0 ]; then
    tail -20 run.log
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
      grep -q '\[  PASSED  \]' run.log && echo "run $run: tests passed but the process did not end within ${limit} s"
      echo "run $run: timed out after ${limit} s"
    else
      echo "run $run: exit status $status"
    fi
    exit 1
  fi
  echo "run $run: ended in ${seconds} s"
done
echo "$count runs, each ended"
