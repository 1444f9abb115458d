#!/bin/sh
# Each Java class path given is exported by the library as its path
# (kClassPath_<mangled>) beside its class cell (g_<mangled>_clazz), the
# mangled name writing "/" as "_" and "$" as "_00024".
# Usage: check_class_slots.sh <shared library> <file of class paths, one a line>
set -eu
library=$1
paths=$2
nm -D --defined-only "$library" | awk '
  NR == FNR { exported[$3] = 1; next }
  /^#/ || /^$/ { next }
  {
    mangled = $0
    gsub("/", "_", mangled)
    gsub("\\$", "_00024", mangled)
    count++
    if (!(("kClassPath_" mangled) in exported)) { print "FAIL: kClassPath_" mangled " not exported"; failed = 1 }
    if (!(("g_" mangled "_clazz") in exported)) { print "FAIL: g_" mangled "_clazz not exported"; failed = 1 }
  }
  END { if (failed) exit 1; print "all " count " class paths exported" }' - "$paths"
