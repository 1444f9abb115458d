package org.vrtc.audio;

import android.content.Context;
import android.media.AudioManager;

/** Test-only: the native constructor of the library's Java audio device module. */
public class JavaAudioDeviceModule {
  public static native long nativeCreateAudioDeviceModule(Context context,
      AudioManager audioManager, VrtcAudioRecord audioInput, VrtcAudioTrack audioOutput,
      int inputSampleRate, int outputSampleRate, boolean useStereoInput,
      boolean useStereoOutput);
}
