package org.vrtc.audio;

import android.content.Context;
import android.media.AudioManager;

/** Test-only: the device facts the native audio device asks for. */
public class VrtcAudioManager {
  public static volatile int sampleRate = 48000;
  public static volatile int lowLatencyQueries;

  public static AudioManager getAudioManager(Context context) {
    return new AudioManager();
  }

  public static int getSampleRate(AudioManager audioManager) {
    return sampleRate;
  }

  public static int getOutputBufferSize(
      Context context, AudioManager audioManager, int sampleRate, int channels) {
    return 2 * sampleRate / 100 * channels * 2;
  }

  public static int getInputBufferSize(
      Context context, AudioManager audioManager, int sampleRate, int channels) {
    return 2 * sampleRate / 100 * channels * 2;
  }

  public static boolean isLowLatencyInputSupported(Context context) {
    lowLatencyQueries++;
    return false;
  }

  public static boolean isLowLatencyOutputSupported(Context context) {
    lowLatencyQueries++;
    return false;
  }
}
