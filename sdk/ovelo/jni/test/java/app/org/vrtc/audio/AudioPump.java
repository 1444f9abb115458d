package org.vrtc.audio;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Test-only: the 10 ms audio thread the stand-in record and track classes run
 * in place of the platform's. A record pump writes the next samples of its
 * source into the shared direct buffer before each native call; a track pump
 * keeps what the native side wrote after each call.
 */
public final class AudioPump {
  interface NativeCall {
    void run(int bytes);
  }

  /** The capture source, played once then silence. */
  public static volatile short[] source = new short[0];
  /** Everything the playout threads received, in order. */
  public static final Samples played = new Samples();
  /** Java calls of the stand-in record and track, counted for the tests. */
  public static final AtomicInteger javaCalls = new AtomicInteger();
  /** Frames per buffer that initRecording reports (0: 10 ms). */
  public static volatile int recordFramesOverride = 0;
  /** Time spent inside the native calls, and their count, per direction. */
  public static final java.util.concurrent.atomic.AtomicLong captureNanos =
      new java.util.concurrent.atomic.AtomicLong();
  public static final AtomicInteger captureCalls = new AtomicInteger();
  public static final java.util.concurrent.atomic.AtomicLong playoutNanos =
      new java.util.concurrent.atomic.AtomicLong();
  public static final AtomicInteger playoutCalls = new AtomicInteger();
  /** Time from one block to the next, in ns. */
  public static volatile int blockPeriodNs = 10_000_000;

  private final boolean capture;
  private final AtomicBoolean running = new AtomicBoolean();
  private Thread thread;
  private int position;

  AudioPump(boolean capture) {
    this.capture = capture;
  }

  static ByteBuffer newBuffer(int bytes) {
    return ByteBuffer.allocateDirect(bytes).order(ByteOrder.nativeOrder());
  }

  void start(String name, ByteBuffer buffer, NativeCall call) {
    running.set(true);
    position = 0;
    thread = new Thread(() -> {
      long next = System.nanoTime();
      while (running.get()) {
        if (capture) {
          short[] samples = source;
          buffer.clear();
          while (buffer.remaining() >= 2) {
            buffer.putShort(position < samples.length ? samples[position] : 0);
            position++;
          }
          long before = System.nanoTime();
          call.run(buffer.capacity());
          captureNanos.addAndGet(System.nanoTime() - before);
          captureCalls.incrementAndGet();
        } else {
          long before = System.nanoTime();
          call.run(buffer.capacity());
          playoutNanos.addAndGet(System.nanoTime() - before);
          playoutCalls.incrementAndGet();
          buffer.clear();
          short[] frame = new short[buffer.capacity() / 2];
          buffer.asShortBuffer().get(frame);
          played.add(frame);
        }
        next += blockPeriodNs;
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
  public static final class Samples {
    private short[] data = new short[0];
    private int size;

    synchronized void add(short[] frame) {
      if (size + frame.length > data.length) {
        data = java.util.Arrays.copyOf(data, Math.max(2 * data.length, size + frame.length));
      }
      System.arraycopy(frame, 0, data, size, frame.length);
      size += frame.length;
    }

    public synchronized int size() {
      return size;
    }

    public synchronized short[] take() {
      short[] out = java.util.Arrays.copyOf(data, size);
      size = 0;
      return out;
    }
  }
}
