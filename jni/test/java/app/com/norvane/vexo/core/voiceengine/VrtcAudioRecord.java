package com.norvane.vexo.core.voiceengine;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/**
 * Test-only stand-in of the Java record object: a thread that, every 10 ms,
 * fills the shared direct buffer with a counting signal and tells the native
 * peer.
 */
public class VrtcAudioRecord {
  private final long nativeAudioRecord;
  private ByteBuffer byteBuffer;
  private volatile Thread thread;
  private volatile boolean running;
  private short next;
  /** When positive, the frames of the shared buffer instead of 10 ms (tests of the size check). */
  public static int framesOverride;

  VrtcAudioRecord(long nativeAudioRecord) {
    this.nativeAudioRecord = nativeAudioRecord;
  }

  private int initRecording(int sampleRate, int channels) {
    int frames = framesOverride > 0 ? framesOverride : sampleRate / 100;
    byteBuffer = ByteBuffer.allocateDirect(frames * channels * 2).order(ByteOrder.nativeOrder());
    nativeCacheDirectBufferAddress(byteBuffer, nativeAudioRecord);
    return frames;
  }

  private boolean startRecording() {
    running = true;
    thread = new Thread(() -> {
      while (running) {
        for (int i = 0; i < byteBuffer.capacity() / 2; i++) byteBuffer.putShort(i * 2, next++);
        nativeDataIsRecorded(byteBuffer.capacity(), nativeAudioRecord);
        try {
          Thread.sleep(10);
        } catch (InterruptedException e) {
          return;
        }
      }
    }, "VrtcAudioRecordThread");
    thread.start();
    return true;
  }

  private boolean stopRecording() {
    running = false;
    try {
      if (thread != null) thread.join();
    } catch (InterruptedException e) {
      return false;
    }
    return true;
  }

  private boolean enableBuiltInAEC(boolean enable) { return false; }

  private boolean enableBuiltInNS(boolean enable) { return false; }

  private native void nativeCacheDirectBufferAddress(ByteBuffer buffer, long nativeAudioRecord);

  private native void nativeDataIsRecorded(int bytes, long nativeAudioRecord);
}
