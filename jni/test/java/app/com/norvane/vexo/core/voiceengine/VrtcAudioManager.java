package com.norvane.vexo.core.voiceengine;

/**
 * Test-only stand-in of the audio manager's Java side: reports fixed device
 * parameters to the native peer from its constructor, as the real class does.
 * The values can be set before construction.
 */
public class VrtcAudioManager {
  public static int sampleRate = 48000;
  public static int outputChannels = 1;
  public static int inputChannels = 1;
  public static boolean lowLatencyOutput = true;
  public static boolean lowLatencyInput = false;
  public static boolean blacklisted = false;
  public static int outputBufferSize = 192;
  public static int inputBufferSize = 192;

  private final long nativeAudioManager;
  private boolean initialized;

  VrtcAudioManager(long nativeAudioManager) {
    this.nativeAudioManager = nativeAudioManager;
    nativeCacheAudioParameters(sampleRate, outputChannels, inputChannels, false, false, false,
        lowLatencyOutput, lowLatencyInput, false, false, outputBufferSize, inputBufferSize,
        nativeAudioManager);
  }

  private boolean init() {
    initialized = true;
    return true;
  }

  private void dispose() {
    initialized = false;
  }

  private boolean isCommunicationModeEnabled() {
    return initialized;
  }

  private boolean isDeviceBlacklistedForOpenSLESUsage() {
    return blacklisted;
  }

  private native void nativeCacheAudioParameters(int sampleRate, int outputChannels,
      int inputChannels, boolean hardwareAEC, boolean hardwareAGC, boolean hardwareNS,
      boolean lowLatencyOutput, boolean lowLatencyInput, boolean proAudio, boolean aAudio,
      int outputBufferSize, int inputBufferSize, long nativeAudioManager);
}
