#!/bin/sh
# Checks with javap -s that Java classes declare every method and native the
# native side calls or registers, with the JNI signature it uses.
#
#   check_java_signatures.sh <javac path> <compiled classes> <table>
#
# Each table row is "<class> <method> <signature>": the class's binary name
# (a.b.Outer$Inner for a nested class) and "<init>" or the class's simple
# name for a constructor.
set -u
javap="$(dirname "$1")/javap"
classes="$2"
table="$3"
if [ ! -x "$javap" ]; then
  if [ "${CI:-}" = "true" ]; then echo "FAIL: javap missing under CI=true"; exit 1; fi
  echo "javap is not installed; skipped"; exit 0
fi
status=0
# One javap run (one JVM start) for every class, split into a file per class.
cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT
classes_list=$(awk 'NF == 3 {print $1}' "$table" | sort -u)
# shellcheck disable=SC2086
"$javap" -s -p -cp "$classes" $classes_list > "$cache/all" || status=1
awk -v dir="$cache" '
  /^[a-z ]*(class|enum|interface) [^ ]+/ {
    for (i = 1; i <= NF; i++) if ($i == "class" || $i == "enum" || $i == "interface") name = $(i + 1)
    sub(/<.*/, "", name)
  }
  name != "" { print > (dir "/" name) }' "$cache/all"
while read -r class method signature; do
  [ -z "$class" ] && continue
  [ -f "$cache/$class" ] || { echo "FAIL: $class not found"; status=1; continue; }
  name="$method"
  # A constructor is printed under the class's own name.
  [ "$method" = "<init>" ] && name="${class##*[.\$]}"
  # javap prints the declaration line, then "descriptor: <signature>".
  if ! grep -A1 -E "[ .\$]$name\(" "$cache/$class" | grep -qF "descriptor: $signature"; then
    echo "FAIL: $class.$method $signature"
    status=1
  fi
done < "$table"
[ $status -eq 0 ] && echo "all signatures in $table match"
exit $status
