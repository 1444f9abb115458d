#!/bin/sh
# Each Java class path given is exported by the library as its path
# (kClassPath_<mangled>) beside its class cell
# (g_<mangled>_clazz), the mangled name writing "/" as "_" and "$" as "_00024".
# Usage: check_class_slots.sh <shared library> <file of class paths, one a line>
set -eu
library=$1
paths=$2
exported=$(nm -D --defined-only "$library")
count=0
failed=0
while IFS= read -r path; do
  case "$path" in ''|'#'*) continue ;; esac
  mangled=$(printf '%s' "$path" | sed 's|/|_|g; s|\$|_00024|g')
  for symbol in "kClassPath_$mangled" "g_${mangled}_clazz"; do
    if ! printf '%s\n' "$exported" | grep -q " [A-Za-z] $symbol\$"; then
      echo "FAIL: $symbol not exported"
      failed=1
    fi
  done
  count=$((count + 1))
done < "$paths"
[ "$failed" -eq 0 ] || exit 1
echo "all $count class paths exported"
