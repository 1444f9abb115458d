#!/bin/sh
# Checks with javap -s that the stand-in voiceengine classes declare every
# method and native the platform module's Java peers use, with the JNI
# signature the native side uses.
# Usage: check_voiceengine_signatures.sh <javac path> <compiled application classes>
set -u
javap="$(dirname "$1")/javap"
classes="$2"
if [ ! -x "$javap" ]; then
  if [ "${CI:-}" = "true" ]; then echo "FAIL: javap missing under CI=true"; exit 1; fi
  echo "javap is not installed; skipped"; exit 0
fi
status=0
while read -r class method signature; do
  [ -z "$class" ] && continue
  out=$("$javap" -s -p -cp "$classes" "com.norvane.vexo.core.voiceengine.$class") || { status=1; continue; }
  # javap prints the declaration line, then "descriptor: <signature>"; the
  # constructor's line carries the class name.
  name="$method"
  [ "$method" = "<init>" ] && name="com.norvane.vexo.core.voiceengine.$class"
  if ! printf '%s\n' "$out" | grep -A1 -E "[ .]$name\(|^ *$name\(" | grep -qF "descriptor: $signature"; then
    echo "FAIL: $class.$method $signature"
    status=1
  fi
done <<'TABLE'
VrtcAudioManager <init> (J)V
VrtcAudioManager init ()Z
VrtcAudioManager dispose ()V
VrtcAudioManager isCommunicationModeEnabled ()Z
VrtcAudioManager isDeviceBlacklistedForOpenSLESUsage ()Z
VrtcAudioManager nativeCacheAudioParameters (IIIZZZZZZZIIJ)V
VrtcAudioRecord <init> (J)V
VrtcAudioRecord initRecording (II)I
VrtcAudioRecord startRecording ()Z
VrtcAudioRecord stopRecording ()Z
VrtcAudioRecord enableBuiltInAEC (Z)Z
VrtcAudioRecord enableBuiltInNS (Z)Z
VrtcAudioRecord nativeCacheDirectBufferAddress (Ljava/nio/ByteBuffer;J)V
VrtcAudioRecord nativeDataIsRecorded (IJ)V
VrtcAudioTrack <init> (J)V
VrtcAudioTrack initPlayout (IID)Z
VrtcAudioTrack startPlayout ()Z
VrtcAudioTrack stopPlayout ()Z
VrtcAudioTrack setStreamVolume (I)Z
VrtcAudioTrack getStreamMaxVolume ()I
VrtcAudioTrack getStreamVolume ()I
VrtcAudioTrack nativeCacheDirectBufferAddress (Ljava/nio/ByteBuffer;J)V
VrtcAudioTrack nativeGetPlayoutData (IJ)V
TABLE
[ $status -eq 0 ] && echo "all voiceengine signatures match"
exit $status
