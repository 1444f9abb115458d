package com.norvane.vexo.core.voiceengine;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/**
 * Test-only stand-in of the Java track object: a thread that asks the native
 * peer for 10 ms of playout every 10 ms through the shared direct buffer and
 * keeps the first samples it got.
 */
public class VrtcAudioTrack {
  private final long nativeAudioTrack;
  private ByteBuffer byteBuffer;
  private volatile Thread thread;
  private volatile boolean running;
  private int volume = 5;
  public static volatile double lastBufferSizeFactor;
  /** The first sample of the shared buffer after the latest playout request. */
  public static volatile short lastFirstSample;
  /** What the shared buffer holds before any playout request. */
  public static final short MARKER = 0x1234;

  VrtcAudioTrack(long nativeAudioTrack) {
    this.nativeAudioTrack = nativeAudioTrack;
  }

  private boolean initPlayout(int sampleRate, int channels, double bufferSizeFactor) {
    lastBufferSizeFactor = bufferSizeFactor;
    byteBuffer = ByteBuffer.allocateDirect(sampleRate / 100 * channels * 2)
        .order(ByteOrder.nativeOrder());
    for (int i = 0; i < byteBuffer.capacity() / 2; i++) byteBuffer.putShort(i * 2, MARKER);
    lastFirstSample = MARKER;
    nativeCacheDirectBufferAddress(byteBuffer, nativeAudioTrack);
    return true;
  }

  private boolean startPlayout() {
    running = true;
    thread = new Thread(() -> {
      while (running) {
        nativeGetPlayoutData(byteBuffer.capacity(), nativeAudioTrack);
        lastFirstSample = byteBuffer.getShort(0);
        try {
          Thread.sleep(10);
        } catch (InterruptedException e) {
          return;
        }
      }
    }, "VrtcAudioTrackThread");
    thread.start();
    return true;
  }

  private boolean stopPlayout() {
    running = false;
    try {
      if (thread != null) thread.join();
    } catch (InterruptedException e) {
      return false;
    }
    return true;
  }

  private boolean setStreamVolume(int volume) {
    this.volume = volume;
    return true;
  }

  private int getStreamMaxVolume() { return 15; }

  private int getStreamVolume() { return volume; }

  private native void nativeCacheDirectBufferAddress(ByteBuffer buffer, long nativeAudioTrack);

  private native void nativeGetPlayoutData(int bytes, long nativeAudioTrack);
}
