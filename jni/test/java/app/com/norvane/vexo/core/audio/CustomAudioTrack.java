package com.norvane.vexo.core.audio;

import android.content.Context;
import android.media.AudioManager;
import java.nio.ByteBuffer;

/** Test-only stand-in of the audio package's track class, same natives and signatures. */
public class CustomAudioTrack {
  private long nativeAudioTrack;
  private ByteBuffer byteBuffer;
  private final AudioTestPump pump = new AudioTestPump(false);
  /** The buffer-size factor of the last initPlayout (-1: none was passed). */
  static volatile double lastFactor = -1;

  public CustomAudioTrack() {}

  public CustomAudioTrack(Context context, AudioManager audioManager) {}

  void setNativeAudioTrack(long nativeAudioTrack) {
    AudioTestPump.javaCalls.incrementAndGet();
    this.nativeAudioTrack = nativeAudioTrack;
  }

  boolean initPlayout(int sampleRate, int channels) {
    lastFactor = -1;
    return initPlayoutBuffer(sampleRate, channels);
  }

  private boolean initPlayoutBuffer(int sampleRate, int channels) {
    AudioTestPump.javaCalls.incrementAndGet();
    byteBuffer = AudioTestPump.newBuffer(sampleRate / 100 * 2 * channels);
    nativeCacheDirectBufferAddress(nativeAudioTrack, byteBuffer);
    return true;
  }

  boolean startPlayout() {
    AudioTestPump.javaCalls.incrementAndGet();
    pump.start("AudioTrackJavaThread", byteBuffer,
        bytes -> nativeGetPlayoutData(nativeAudioTrack, bytes));
    return true;
  }

  boolean stopPlayout() {
    AudioTestPump.javaCalls.incrementAndGet();
    pump.stop();
    return true;
  }

  boolean setStreamVolume(int volume) {
    AudioTestPump.javaCalls.incrementAndGet();
    return true;
  }

  int getStreamMaxVolume() {
    AudioTestPump.javaCalls.incrementAndGet();
    return 15;
  }

  int getStreamVolume() {
    AudioTestPump.javaCalls.incrementAndGet();
    return 7;
  }

  private native void nativeCacheDirectBufferAddress(long nativeAudioTrack, ByteBuffer byteBuffer);

  private native void nativeGetPlayoutData(long nativeAudioTrack, int bytes);
}
