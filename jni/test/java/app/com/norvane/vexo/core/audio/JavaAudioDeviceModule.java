package com.norvane.vexo.core.audio;

import android.content.Context;
import android.media.AudioManager;

/** Test-only stand-in: the natives the audio package's module class binds. */
public class JavaAudioDeviceModule {
  static native long nativeCreateAudioDeviceModule(Context context, AudioManager audioManager,
      VrtcAudioRecord audioInput, VrtcAudioTrack audioOutput, int inputSampleRate,
      int outputSampleRate, boolean useStereoInput, boolean useStereoOutput);

  static native void nativePushBGMData(long nativeAudioDeviceModule, byte[] data, long size,
      long samples, int sampleRate);

  static native void nativeEnableInEarMonitor(long nativeAudioDeviceModule, boolean enable,
      boolean withEffects, boolean withMusic, boolean withRemote);

  static native void nativeSetAudioCaptureVolume(long nativeAudioDeviceModule, int volume,
      int maxVolume);
}
