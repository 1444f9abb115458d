package com.norvane.vexo.core.audio;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Test-only: the 10 ms audio thread that the stand-in record and track
 * classes run in place of the platform's AudioRecord and AudioTrack threads.
 * A record pump writes the next samples of its tone into the shared direct
 * buffer before each native call; a track pump reads what the native side
 * wrote after each call.
 */
final class AudioTestPump {
  interface NativeCall {
    void run(int bytes);
  }

  /** The capture tone, one period, and where the capture threads are in it. */
  static volatile short[] recordTone = new short[] {0};
  /** Everything the playout threads received, in order. */
  static final ShortSink played = new ShortSink();
  /** Java calls of the stand-in classes, counted for the tests. */
  static final AtomicInteger javaCalls = new AtomicInteger();
  /** Frames per buffer that initRecording reports (0: 10 ms). */
  static volatile int recordFramesOverride = 0;

  private final boolean capture;
  private final AtomicBoolean running = new AtomicBoolean();
  private Thread thread;
  private long toneIndex;

  AudioTestPump(boolean capture) {
    this.capture = capture;
  }

  static ByteBuffer newBuffer(int bytes) {
    return ByteBuffer.allocateDirect(bytes).order(ByteOrder.nativeOrder());
  }

  void start(String name, ByteBuffer buffer, NativeCall call) {
    running.set(true);
    thread = new Thread(() -> {
      long next = System.nanoTime();
      while (running.get()) {
        if (capture) {
          short[] tone = recordTone;
          buffer.clear();
          while (buffer.remaining() >= 2) {
            buffer.putShort(tone[(int) (toneIndex++ % tone.length)]);
          }
          call.run(buffer.capacity());
        } else {
          call.run(buffer.capacity());
          buffer.clear();
          short[] frame = new short[buffer.capacity() / 2];
          buffer.asShortBuffer().get(frame);
          played.add(frame);
        }
        next += 10_000_000L;
        long sleepNs = next - System.nanoTime();
        if (sleepNs > 0) {
          try {
            Thread.sleep(sleepNs / 1_000_000L, (int) (sleepNs % 1_000_000L));
          } catch (InterruptedException e) {
            return;
          }
        }
      }
    }, name);
    thread.start();
  }

  void stop() {
    running.set(false);
    if (thread == null) return;
    try {
      thread.join();
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
    }
    thread = null;
  }

  /** A growable, thread-safe list of samples. */
  static final class ShortSink {
    private short[] data = new short[0];
    private int size;

    synchronized void add(short[] frame) {
      if (size + frame.length > data.length) {
        data = java.util.Arrays.copyOf(data, Math.max(2 * data.length, size + frame.length));
      }
      System.arraycopy(frame, 0, data, size, frame.length);
      size += frame.length;
    }

    synchronized int size() {
      return size;
    }

    synchronized short[] take() {
      short[] out = java.util.Arrays.copyOf(data, size);
      size = 0;
      return out;
    }
  }
}
