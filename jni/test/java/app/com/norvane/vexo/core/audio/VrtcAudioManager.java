package com.norvane.vexo.core.audio;

import android.content.Context;
import android.media.AudioManager;

/** Test-only stand-in: 10 ms device buffers at 48 kHz. */
public class VrtcAudioManager {
  static int getOutputBufferSize(Context context, AudioManager manager, int sampleRate, int channels) {
    AudioTestPump.javaCalls.incrementAndGet();
    return sampleRate / 100;
  }

  static int getInputBufferSize(Context context, AudioManager manager, int sampleRate, int channels) {
    AudioTestPump.javaCalls.incrementAndGet();
    return sampleRate / 100;
  }

  static AudioManager getAudioManager(Context context) {
    return new AudioManager();
  }

  static int getSampleRate(AudioManager manager) {
    return 48000;
  }
}
