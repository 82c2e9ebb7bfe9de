#!/usr/bin/env bash
# The built library must export exactly the five functions of its interface.
set -euo pipefail
library="$1"
expected=$'arbor_abi_stamp\narbor_build_info\nlgbm_free\nlgbm_predict\nlgbm_train'
case "$library" in
  *.dll)
    objdump="${OBJDUMP:-x86_64-w64-mingw32-objdump}"
    actual=$("$objdump" -p "$library" | awk '/\[Ordinal\/Name Pointer\] Table/{on=1;next} on&&/^[[:space:]]*\[/{print $NF} on&&/^$/{on=0}' | sort)
    ;;
  *)
    actual=$(nm -D --defined-only "$library" | awk '{print $3}' | sort)
    ;;
esac
if [ "$actual" != "$expected" ]; then
  echo "exports of $library:"; echo "$actual"
  echo "expected:"; echo "$expected"
  exit 1
fi
echo "$library exports exactly: $(echo $actual)"
