#!/bin/sh
# Checks with javap -s that the MediaCodec encoder and decoder classes declare
# every method the native codecs call, with the JNI signature they use.
# Usage: check_mediacodec_signatures.sh <javac path> <compiled application classes>
set -u
javap="$(dirname "$1")/javap"
classes="$2"
if [ ! -x "$javap" ]; then
  if [ "${CI:-}" = "true" ]; then echo "FAIL: javap missing under CI=true"; exit 1; fi
  echo "javap is not installed; skipped"; exit 0
fi
status=0
# One javap run per class (a JVM start each), kept for the class's rows.
cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT
while read -r class method signature; do
  [ -z "$class" ] && continue
  if [ ! -f "$cache/$class" ]; then
    "$javap" -s -p -cp "$classes" "com.norvane.vexo.core.$class" > "$cache/$class" || {
      status=1; rm -f "$cache/$class"; continue; }
  fi
  out=$(cat "$cache/$class")
  name="$method"
  # A constructor is printed under the class's own (simple) name.
  [ "$method" = "<init>" ] && name="${class##*\$}"
  # javap prints the declaration line, then "descriptor: <signature>".
  if ! printf '%s\n' "$out" | grep -A1 -E "[ .\$]$name\(" | grep -qF "descriptor: $signature"; then
    echo "FAIL: $class.$method $signature"
    status=1
  fi
done <<'TABLE'
MediaCodecVideoEncoder <init> ()V
MediaCodecVideoEncoder$VideoCodecType fromNativeIndex (I)Lcom/norvane/vexo/core/MediaCodecVideoEncoder$VideoCodecType;
MediaCodecVideoEncoder initEncode (Lcom/norvane/vexo/core/MediaCodecVideoEncoder$VideoCodecType;IIIIIZ)Z
MediaCodecVideoEncoder getInputBuffers ()[Ljava/nio/ByteBuffer;
MediaCodecVideoEncoder getColorFormat ()I
MediaCodecVideoEncoder dequeueInputBuffer ()I
MediaCodecVideoEncoder encodeBuffer (ZIIJ)Z
MediaCodecVideoEncoder encodeFrame (JZLcom/norvane/vexo/core/VideoFrame;IJ)Z
MediaCodecVideoEncoder isTextureBuffer (Lcom/norvane/vexo/core/VideoFrame$Buffer;)Z
MediaCodecVideoEncoder dequeueOutputBuffer ()Lcom/norvane/vexo/core/MediaCodecVideoEncoder$OutputBufferInfo;
MediaCodecVideoEncoder releaseOutputBuffer (I)Z
MediaCodecVideoEncoder setRates (II)Z
MediaCodecVideoEncoder release ()V
MediaCodecVideoEncoder isSupportVQC ()Z
MediaCodecVideoEncoder nativeCreateEncoder (Lcom/norvane/vexo/core/VideoCodecInfo;Z)J
MediaCodecVideoEncoder nativeFillInputBuffer (JILjava/nio/ByteBuffer;ILjava/nio/ByteBuffer;ILjava/nio/ByteBuffer;I)Z
MediaCodecVideoEncoder$OutputBufferInfo getIndex ()I
MediaCodecVideoEncoder$OutputBufferInfo getBuffer ()Ljava/nio/ByteBuffer;
MediaCodecVideoEncoder$OutputBufferInfo isKeyFrame ()Z
MediaCodecVideoEncoder$OutputBufferInfo getPresentationTimestampUs ()J
MediaCodecVideoDecoder <init> ()V
MediaCodecVideoDecoder$VideoCodecType fromNativeIndex (I)Lcom/norvane/vexo/core/MediaCodecVideoDecoder$VideoCodecType;
MediaCodecVideoDecoder initDecode (Lcom/norvane/vexo/core/MediaCodecVideoDecoder$VideoCodecType;II)Z
MediaCodecVideoDecoder getInputBuffers ()[Ljava/nio/ByteBuffer;
MediaCodecVideoDecoder release ()V
MediaCodecVideoDecoder reset (II)V
MediaCodecVideoDecoder dequeueInputBuffer ()I
MediaCodecVideoDecoder queueInputBuffer (IIJJJ)Z
MediaCodecVideoDecoder dequeueOutputBuffer (I)Lcom/norvane/vexo/core/MediaCodecVideoDecoder$DecodedOutputBuffer;
MediaCodecVideoDecoder dequeueTextureBuffer (I)Lcom/norvane/vexo/core/MediaCodecVideoDecoder$DecodedTextureBuffer;
MediaCodecVideoDecoder getColorFormat ()I
MediaCodecVideoDecoder getWidth ()I
MediaCodecVideoDecoder getHeight ()I
MediaCodecVideoDecoder getStride ()I
MediaCodecVideoDecoder getSliceHeight ()I
MediaCodecVideoDecoder getOutputBuffers ()[Ljava/nio/ByteBuffer;
MediaCodecVideoDecoder returnDecodedOutputBuffer (I)V
MediaCodecVideoDecoder nativeCreateDecoder (Ljava/lang/String;Z)J
MediaCodecVideoDecoder$DecodedOutputBuffer getIndex ()I
MediaCodecVideoDecoder$DecodedOutputBuffer getOffset ()I
MediaCodecVideoDecoder$DecodedOutputBuffer getSize ()I
MediaCodecVideoDecoder$DecodedOutputBuffer getPresentationTimestampMs ()J
MediaCodecVideoDecoder$DecodedOutputBuffer getTimestampMs ()J
MediaCodecVideoDecoder$DecodedOutputBuffer getNtpTimestampMs ()J
MediaCodecVideoDecoder$DecodedOutputBuffer getDecodeTimeMs ()J
MediaCodecVideoDecoder$DecodedTextureBuffer getPresentationTimestampMs ()J
MediaCodecVideoDecoder$DecodedTextureBuffer getTimeStampMs ()J
MediaCodecVideoDecoder$DecodedTextureBuffer getNtpTimestampMs ()J
MediaCodecVideoDecoder$DecodedTextureBuffer getDecodeTimeMs ()J
MediaCodecVideoDecoder$DecodedTextureBuffer getVideoFrameBuffer ()Lcom/norvane/vexo/core/VideoFrame$Buffer;
MediaCodecVideoDecoder$DecodedTextureBuffer getFrameDelayMs ()J
TABLE
[ $status -eq 0 ] && echo "all MediaCodec signatures match"
exit $status
