#!/bin/sh
# Every native the javac -h header declares is exported by the library.
# Usage: check_exported_natives.sh <header> <shared library>
set -eu
header=$1
library=$2
declared=$(grep -o 'Java_com_norvane_vexo_VEXOOrvixJni_[A-Za-z0-9_]*' "$header" | sort -u)
exported=$(nm -D --defined-only "$library" | grep -o 'Java_com_norvane_vexo_VEXOOrvixJni_[A-Za-z0-9_]*' | sort -u)
count=$(echo "$declared" | wc -l)
missing=$(printf '%s\n' "$declared" | grep -vxF "$exported" || true)
if [ -n "$missing" ]; then
  echo "FAIL: declared but not exported:"
  echo "$missing"
  exit 1
fi
echo "all $count declared natives exported"
