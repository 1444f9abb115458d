#!/bin/sh
# Checks with javap -s that the engine's test-only org/vrtc classes declare
# every method the natives call, at the class paths and with the JNI
# signatures the natives use.
# Usage: check_signatures.sh <javac path> <compiled application classes>
set -u
javap="$(dirname "$1")/javap"
classes="$2"
if [ ! -x "$javap" ]; then
  if [ "${CI:-}" = "true" ]; then echo "FAIL: javap missing under CI=true"; exit 1; fi
  echo "javap is not installed; skipped"; exit 0
fi
status=0
# One javap run (one JVM start) for every class, split into a file per class.
cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT
classes_list=$(sed -n '/^TABLE_START$/,/^TABLE$/p' "$0" | awk 'NF == 3 {print $1}' | sort -u)
# shellcheck disable=SC2086
"$javap" -s -p -cp "$classes" $classes_list > "$cache/all" || status=1
awk -v dir="$cache" '
  /^[a-z ]*(class|enum|interface) [^ ]+/ {
    for (i = 1; i <= NF; i++) if ($i == "class" || $i == "enum" || $i == "interface") name = $(i + 1)
    sub(/<.*/, "", name)
  }
  name != "" { print > (dir "/" name) }' "$cache/all"
while read -r class method signature; do
  [ -z "$class" ] || [ "$class" = TABLE_START ] && continue
  [ -f "$cache/$class" ] || { echo "FAIL: $class not found"; status=1; continue; }
  out=$(cat "$cache/$class")
  # javap prints the declaration line, then "descriptor: <signature>".
  if ! printf '%s\n' "$out" | grep -A1 -E "[ .]$method\(" | grep -qF "descriptor: $signature"; then
    echo "FAIL: $class.$method $signature"
    status=1
  fi
done <<'TABLE'
TABLE_START
org.vrtc.VrtcClassLoader getClassLoader ()Ljava/lang/Object;
org.vrtc.JniHelper getStringBytes (Ljava/lang/String;)[B
org.vrtc.Histogram nativeCreateCounts (Ljava/lang/String;III)J
org.vrtc.Histogram nativeCreateEnumeration (Ljava/lang/String;I)J
org.vrtc.Histogram nativeAddSample (JI)V
org.vrtc.JniCommon nativeAddRef (J)V
org.vrtc.JniCommon nativeReleaseRef (J)V
org.vrtc.JniCommon nativeAllocateByteBuffer (I)Ljava/nio/ByteBuffer;
org.vrtc.JniCommon nativeFreeByteBuffer (Ljava/nio/ByteBuffer;)V
org.vrtc.Logging nativeEnableLogToDebugOutput (I)V
org.vrtc.Logging nativeEnableLogThreads ()V
org.vrtc.Logging nativeEnableLogTimeStamps ()V
org.vrtc.Logging nativeLog (ILjava/lang/String;Ljava/lang/String;)V
org.vrtc.BuiltinAudioDecoderFactoryFactory nativeCreateBuiltinAudioDecoderFactory ()J
org.vrtc.BuiltinAudioEncoderFactoryFactory nativeCreateBuiltinAudioEncoderFactory ()J
org.vrtc.audio.VrtcAudioManager getAudioManager (Landroid/content/Context;)Landroid/media/AudioManager;
org.vrtc.audio.VrtcAudioManager getSampleRate (Landroid/media/AudioManager;)I
org.vrtc.audio.VrtcAudioManager getOutputBufferSize (Landroid/content/Context;Landroid/media/AudioManager;II)I
org.vrtc.audio.VrtcAudioManager getInputBufferSize (Landroid/content/Context;Landroid/media/AudioManager;II)I
org.vrtc.audio.VrtcAudioManager isLowLatencyInputSupported (Landroid/content/Context;)Z
org.vrtc.audio.VrtcAudioManager isLowLatencyOutputSupported (Landroid/content/Context;)Z
org.vrtc.audio.VrtcAudioRecord VrtcAudioRecord (Landroid/content/Context;Landroid/media/AudioManager;)V
org.vrtc.audio.VrtcAudioRecord setNativeAudioRecord (J)V
org.vrtc.audio.VrtcAudioRecord initRecording (II)I
org.vrtc.audio.VrtcAudioRecord startRecording ()Z
org.vrtc.audio.VrtcAudioRecord stopRecording ()Z
org.vrtc.audio.VrtcAudioRecord isAudioConfigVerified ()Z
org.vrtc.audio.VrtcAudioRecord isAudioSourceMatchingRecordingSession ()Z
org.vrtc.audio.VrtcAudioRecord isAcousticEchoCancelerSupported ()Z
org.vrtc.audio.VrtcAudioRecord isNoiseSuppressorSupported ()Z
org.vrtc.audio.VrtcAudioRecord enableBuiltInAEC (Z)Z
org.vrtc.audio.VrtcAudioRecord enableBuiltInNS (Z)Z
org.vrtc.audio.VrtcAudioRecord nativeCacheDirectBufferAddress (JLjava/nio/ByteBuffer;)V
org.vrtc.audio.VrtcAudioRecord nativeDataIsRecorded (JIJ)V
org.vrtc.audio.VrtcAudioTrack VrtcAudioTrack (Landroid/content/Context;Landroid/media/AudioManager;)V
org.vrtc.audio.VrtcAudioTrack setNativeAudioTrack (J)V
org.vrtc.audio.VrtcAudioTrack initPlayout (IID)I
org.vrtc.audio.VrtcAudioTrack startPlayout ()Z
org.vrtc.audio.VrtcAudioTrack stopPlayout ()Z
org.vrtc.audio.VrtcAudioTrack getBufferSizeInFrames ()I
org.vrtc.audio.VrtcAudioTrack getInitialBufferSizeInFrames ()I
org.vrtc.audio.VrtcAudioTrack getStreamMaxVolume ()I
org.vrtc.audio.VrtcAudioTrack getStreamVolume ()I
org.vrtc.audio.VrtcAudioTrack GetPlayoutUnderrunCount ()I
org.vrtc.audio.VrtcAudioTrack setStreamVolume (I)Z
org.vrtc.audio.VrtcAudioTrack nativeCacheDirectBufferAddress (JLjava/nio/ByteBuffer;)V
org.vrtc.audio.VrtcAudioTrack nativeGetPlayoutData (JI)V
org.vrtc.audio.JavaAudioDeviceModule nativeCreateAudioDeviceModule (Landroid/content/Context;Landroid/media/AudioManager;Lorg/vrtc/audio/VrtcAudioRecord;Lorg/vrtc/audio/VrtcAudioTrack;IIZZ)J
org.vrtc.NetworkMonitor nativeNotifyConnectionTypeChanged (J)V
org.vrtc.NetworkMonitor nativeNotifyOfNetworkConnect (JLorg/vrtc/NetworkChangeDetector$NetworkInformation;)V
org.vrtc.NetworkMonitor nativeNotifyOfNetworkDisconnect (JJ)V
org.vrtc.NetworkMonitor nativeNotifyOfActiveNetworkList (J[Lorg/vrtc/NetworkChangeDetector$NetworkInformation;)V
org.vrtc.NetworkMonitor nativeNotifyOfNetworkPreference (JLorg/vrtc/NetworkChangeDetector$ConnectionType;I)V
org.vrtc.NetworkChangeDetector$NetworkInformation getName ()Ljava/lang/String;
org.vrtc.NetworkChangeDetector$NetworkInformation getHandle ()J
org.vrtc.NetworkChangeDetector$NetworkInformation getConnectionType ()Lorg/vrtc/NetworkChangeDetector$ConnectionType;
org.vrtc.NetworkChangeDetector$NetworkInformation getUnderlyingConnectionTypeForVpn ()Lorg/vrtc/NetworkChangeDetector$ConnectionType;
org.vrtc.NetworkChangeDetector$NetworkInformation getIpAddresses ()[Lorg/vrtc/NetworkChangeDetector$IPAddress;
org.vrtc.NetworkChangeDetector$IPAddress getAddress ()[B
TABLE
exit $status
