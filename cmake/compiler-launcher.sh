#!/usr/bin/env bash
# The compiler launcher: every compile but a precompiled header's goes through
# ccache.
#
# A precompiled header embeds the absolute path of the tree it was built in,
# so its bytes differ between two checkouts of the same commit and ccache,
# which hashes them into every file built with it, missed on nearly every
# file of a fresh clone. When this launcher builds a precompiled header it
# also writes "<header>.pch.sum": a digest of what the header is made of (the
# compiler, the command with the tree's paths taken out, and the headers'
# preprocessed text), which ccache hashes in its place (CCACHE_PCH_EXTSUM).
# Equal sums mean equal headers in any folder.
set -u
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
export CCACHE_PCH_EXTSUM=1
# Depend mode: on a miss ccache takes the included files from the compiler's
# own dependency file (every compile here writes one, -MD) instead of running
# the preprocessor first, which was about a third of a cold build's CPU time.
# Hits are the same direct-mode lookups as before.
export CCACHE_DEPEND=${CCACHE_DEPEND:-1}

# Paths inside the build folder become relative to it (the compile runs
# there): ccache makes the paths it knows relative to CCACHE_BASEDIR, but not
# those behind -Xclang, such as the precompiled header's own include.
arguments=()
for arg in "$@"; do
  case "$arg" in
    "$PWD"/*) arguments+=("${arg#"$PWD"/}") ;;
    *) arguments+=("$arg") ;;
  esac
done
set -- "${arguments[@]}"

# A unity batch names its sources by absolute path ("#include
# "/checkout/x.cc""), so its text, and with it ccache's hash, differed
# between two checkouts of one commit. Compile a copy that names them from
# the checkout's root instead, which is on the include path.
# Only where the checkout root is on the include path (the project's own
# targets); other targets keep the batch as it is.
checkout_root=$(cd "$(dirname "$0")/.." && pwd)
root_on_include_path=0
for arg in "$@"; do
  [ "$arg" = "-I$checkout_root" ] && root_on_include_path=1
done
arguments=()
for arg in "$@"; do
  case "$arg" in
    */Unity/unity_*.c|*/Unity/unity_*.cxx)
      if [ $root_on_include_path = 1 ] && [ -f "$arg" ]; then
        relative_batch="${arg%.*}.relative.${arg##*.}"
        sed -e "s#^\#include \"$checkout_root/#\#include \"#" "$arg" > "$relative_batch.tmp.$$" &&
          mv "$relative_batch.tmp.$$" "$relative_batch" &&
          arg=$relative_batch
      fi ;;
  esac
  arguments+=("$arg")
done
set -- "${arguments[@]}"

pch=""
previous=""
for arg in "$@"; do
  if [ "$previous" = "-o" ]; then
    case "$arg" in *.pch) pch=$arg ;; esac
  fi
  previous=$arg
done
[ -n "$pch" ] || exec ccache "$@"

# A stale sum beside a header being rebuilt would pass for the new one.
rm -f "$pch.sum"
# The header itself is always compiled here, never served: it names the
# files of the tree it was built in, and one copied from another checkout
# would point the compiler into that tree.
"$@" || exit $?

compiler=$1
shift
preprocess=()
skip_next=0
previous=""
for arg in "$@"; do
  if [ $skip_next = 1 ]; then skip_next=0; previous=$arg; continue; fi
  case "$arg" in
    -o) skip_next=1 ;;
    -c) ;;
    -emit-pch) [ "$previous" = "-Xclang" ] && unset 'preprocess[${#preprocess[@]}-1]' ;;
    *) preprocess+=("$arg") ;;
  esac
  previous=$arg
done

source_root=${CCACHE_BASEDIR:-$(cd "$(dirname "$0")/.." && pwd)}
{
  "$compiler" --version
  printf '%s\n' "$@" | sed -e "s#$PWD#@build@#g" -e "s#$source_root#@source@#g"
  "$compiler" "${preprocess[@]}" -E -P -o - 2>/dev/null || echo "preprocessing failed $$ $RANDOM"
} | sha256sum | cut -d' ' -f1 > "$pch.sum.tmp" && mv "$pch.sum.tmp" "$pch.sum"
