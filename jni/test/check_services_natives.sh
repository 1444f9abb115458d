#!/bin/sh
# Every native the javac -h headers of the bridge services' classes declare
# is exported by the library.
# Usage: check_services_natives.sh <shared library> <header>...
set -eu
library=$1
shift
declared=$(cat "$@" | grep -o 'Java_com_norvane_vexo_core_[A-Za-z0-9_]*' | sort -u)
exported=$(nm -D --defined-only "$library" | grep -o 'Java_com_norvane_vexo_core_[A-Za-z0-9_]*' | sort -u)
count=$(echo "$declared" | wc -l)
missing=$(printf '%s\n' "$declared" | grep -vxF "$exported" || true)
if [ -n "$missing" ]; then
  echo "FAIL: declared but not exported:"
  echo "$missing"
  exit 1
fi
echo "all $count declared natives exported"
