#!/bin/sh
# Checks with javap -s that the audio package's Java classes declare every
# method the native peers call, with the JNI signature the natives use.
# Usage: check_audio_signatures.sh <javac path> <compiled application classes>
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
  out=$("$javap" -s -p -cp "$classes" "com.norvane.vexo.core.audio.$class") || { status=1; continue; }
  # javap prints the declaration line, then "descriptor: <signature>".
  if ! printf '%s\n' "$out" | grep -A1 -E "[ .]$method\(" | grep -qF "descriptor: $signature"; then
    echo "FAIL: $class.$method $signature"
    status=1
  fi
done <<'TABLE'
VrtcAudioRecord setNativeAudioRecord (J)V
VrtcAudioRecord initRecording (II)I
VrtcAudioRecord startRecording ()Z
VrtcAudioRecord stopRecording ()Z
VrtcAudioRecord isAudioConfigVerified ()Z
VrtcAudioRecord isAudioSourceMatchingRecordingSession ()Z
VrtcAudioRecord isAcousticEchoCancelerSupported ()Z
VrtcAudioRecord isNoiseSuppressorSupported ()Z
VrtcAudioRecord enableBuiltInAEC (Z)Z
VrtcAudioRecord enableBuiltInNS (Z)Z
VrtcAudioRecord nativeCacheDirectBufferAddress (JLjava/nio/ByteBuffer;)V
VrtcAudioRecord nativeDataIsRecorded (JI)V
CustomAudioRecord setNativeAudioRecord (J)V
CustomAudioRecord initRecording (II)I
CustomAudioRecord startRecording ()Z
CustomAudioRecord stopRecording ()Z
CustomAudioRecord isAcousticEchoCancelerSupported ()Z
CustomAudioRecord isNoiseSuppressorSupported ()Z
CustomAudioRecord enableBuiltInAEC (Z)Z
CustomAudioRecord enableBuiltInNS (Z)Z
CustomAudioRecord nativeCacheDirectBufferAddress (JLjava/nio/ByteBuffer;)V
CustomAudioRecord nativeDataIsRecorded (JI)V
VrtcAudioTrack setNativeAudioTrack (J)V
VrtcAudioTrack initPlayout (IID)Z
VrtcAudioTrack startPlayout ()Z
VrtcAudioTrack stopPlayout ()Z
VrtcAudioTrack setStreamVolume (I)Z
VrtcAudioTrack getStreamMaxVolume ()I
VrtcAudioTrack getStreamVolume ()I
VrtcAudioTrack GetPlayoutUnderrunCount ()I
VrtcAudioTrack nativeCacheDirectBufferAddress (JLjava/nio/ByteBuffer;)V
VrtcAudioTrack nativeGetPlayoutData (JI)V
CustomAudioTrack setNativeAudioTrack (J)V
CustomAudioTrack initPlayout (II)Z
CustomAudioTrack startPlayout ()Z
CustomAudioTrack stopPlayout ()Z
CustomAudioTrack setStreamVolume (I)Z
CustomAudioTrack getStreamMaxVolume ()I
CustomAudioTrack getStreamVolume ()I
CustomAudioTrack nativeCacheDirectBufferAddress (JLjava/nio/ByteBuffer;)V
CustomAudioTrack nativeGetPlayoutData (JI)V
VrtcAudioManager getOutputBufferSize (Landroid/content/Context;Landroid/media/AudioManager;II)I
VrtcAudioManager getInputBufferSize (Landroid/content/Context;Landroid/media/AudioManager;II)I
VrtcAudioManager getAudioManager (Landroid/content/Context;)Landroid/media/AudioManager;
VrtcAudioManager getSampleRate (Landroid/media/AudioManager;)I
TABLE
[ $status -eq 0 ] && echo "all audio signatures match"
exit $status
