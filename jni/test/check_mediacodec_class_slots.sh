#!/bin/sh
# Each Java class the native MediaCodec codecs bind is exported as its path
# (kClassPath_<mangled>) beside its class cell (g_<mangled>_clazz), the
# mangled name writing "/" as "_" and "$" as "_00024".
# Usage: check_mediacodec_class_slots.sh <shared library>
set -eu
library=$1
exported=$(nm -D --defined-only "$library")
count=0
for path in \
    'com/norvane/vexo/core/MediaCodecVideoEncoder' \
    'com/norvane/vexo/core/MediaCodecVideoEncoder$OutputBufferInfo' \
    'com/norvane/vexo/core/MediaCodecVideoEncoder$VideoCodecType' \
    'com/norvane/vexo/core/MediaCodecVideoDecoder' \
    'com/norvane/vexo/core/MediaCodecVideoDecoder$DecodedOutputBuffer' \
    'com/norvane/vexo/core/MediaCodecVideoDecoder$DecodedTextureBuffer' \
    'com/norvane/vexo/core/MediaCodecVideoDecoder$VideoCodecType'; do
  mangled=$(printf '%s' "$path" | sed 's|/|_|g; s|\$|_00024|g')
  for symbol in "kClassPath_$mangled" "g_${mangled}_clazz"; do
    if ! printf '%s\n' "$exported" | grep -q " [A-Z] $symbol\$"; then
      echo "FAIL: $symbol not exported"
      exit 1
    fi
  done
  count=$((count + 1))
done
echo "all $count class paths exported"
