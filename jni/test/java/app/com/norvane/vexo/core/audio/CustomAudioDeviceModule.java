package com.norvane.vexo.core.audio;

import android.content.Context;
import android.media.AudioManager;

/** Test-only stand-in: the create native of the application-supplied record and track. */
public class CustomAudioDeviceModule {
  static native long nativeCreateAudioDeviceModule(Context context, AudioManager audioManager,
      CustomAudioRecord audioInput, CustomAudioTrack audioOutput, int sampleRate,
      boolean useStereoInput, boolean useStereoOutput);
}
