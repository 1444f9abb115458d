package org.vrtc.audio;

import android.content.Context;
import android.media.AudioManager;
import java.nio.ByteBuffer;

/** Test-only stand-in of the library's track class: same natives and signatures. */
public class VrtcAudioTrack {
  private long nativeAudioTrack;
  private ByteBuffer byteBuffer;
  private int streamVolume = 5;
  private final AudioPump pump = new AudioPump(false);

  public VrtcAudioTrack(Context context, AudioManager audioManager) {}

  void setNativeAudioTrack(long nativeAudioTrack) {
    AudioPump.javaCalls.incrementAndGet();
    this.nativeAudioTrack = nativeAudioTrack;
  }

  int initPlayout(int sampleRate, int channels, double bufferSizeFactor) {
    AudioPump.javaCalls.incrementAndGet();
    byteBuffer = AudioPump.newBuffer(sampleRate / 100 * 2 * channels);
    nativeCacheDirectBufferAddress(nativeAudioTrack, byteBuffer);
    return (int) (2 * sampleRate / 100 * 2 * channels * bufferSizeFactor);
  }

  boolean startPlayout() {
    AudioPump.javaCalls.incrementAndGet();
    pump.start("AudioTrackJavaThread", byteBuffer,
        bytes -> nativeGetPlayoutData(nativeAudioTrack, bytes));
    return true;
  }

  boolean stopPlayout() {
    AudioPump.javaCalls.incrementAndGet();
    pump.stop();
    return true;
  }

  int getBufferSizeInFrames() {
    AudioPump.javaCalls.incrementAndGet();
    return 960;
  }

  int getInitialBufferSizeInFrames() {
    AudioPump.javaCalls.incrementAndGet();
    return 960;
  }

  int getStreamMaxVolume() {
    AudioPump.javaCalls.incrementAndGet();
    return 15;
  }

  int getStreamVolume() {
    AudioPump.javaCalls.incrementAndGet();
    return streamVolume;
  }

  int GetPlayoutUnderrunCount() {
    AudioPump.javaCalls.incrementAndGet();
    return 0;
  }

  boolean setStreamVolume(int volume) {
    AudioPump.javaCalls.incrementAndGet();
    streamVolume = volume;
    return true;
  }

  private native void nativeCacheDirectBufferAddress(long nativeAudioTrack, ByteBuffer buffer);

  private native void nativeGetPlayoutData(long nativeAudioTrack, int bytes);
}
