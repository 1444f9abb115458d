package android.media;

import java.util.ArrayDeque;
import java.util.HashSet;
import java.util.Set;

/**
 * Desktop stand-in only: what a test wants the next platform codec calls to
 * do wrong. Each one-shot fault is consumed by the call it names; layout and
 * timing settings stay until reset(). Setters that reach live codecs take no
 * lock of this class while they do, so codecs may read it under their own.
 */
public final class MediaCodecFaultScript {
  private static final ArrayDeque<Integer> inputIndices = new ArrayDeque<>();
  private static final ArrayDeque<Integer> outputIndices = new ArrayDeque<>();
  private static final Set<String> throwingCalls = new HashSet<>();
  private static int encoderColorFormat = 21;
  private static int decoderColorFormat = 19;
  private static int outputStride;
  private static int outputSliceHeight;
  private static boolean nonDirectBuffers;
  private static boolean shortBuffers;
  private static boolean nullTexture;
  private static boolean stalled;
  private static int latencyMs;

  /** The next dequeueInputBuffer answers `index` (e.g. -1 none free, -2 error). */
  public static synchronized void nextInputIndex(int index) { inputIndices.add(index); }
  /** The next dequeueOutputBuffer answers `index` without touching the codec. */
  public static synchronized void nextOutputIndex(int index) { outputIndices.add(index); }
  /** The next call of `method` (e.g. "getInputBuffers") throws IllegalStateException. */
  public static synchronized void throwOnNext(String method) { throwingCalls.add(method); }
  /** The input layout encoders report (19, 21, 0x7FA30C04, 0x7FA30C00, or another). */
  public static synchronized void setEncoderColorFormat(int format) { encoderColorFormat = format; }
  /** Decoder output layout: colour format, stride and slice height (0: the picture's). */
  public static synchronized void setDecoderLayout(int colorFormat, int stride, int sliceHeight) {
    decoderColorFormat = colorFormat;
    outputStride = stride;
    outputSliceHeight = sliceHeight;
  }
  /** getInputBuffers/getOutputBuffers hand out heap buffers instead of direct ones. */
  public static synchronized void setNonDirectBuffers(boolean value) { nonDirectBuffers = value; }
  /** getInputBuffers hands out buffers shorter than a picture. */
  public static synchronized void setShortBuffers(boolean value) { shortBuffers = value; }
  /** Texture outputs carry no buffer. */
  public static synchronized void setNullTexture(boolean value) { nullTexture = value; }
  /** Every codec holds its outputs back until lifted. */
  public static void setStalled(boolean value) {
    synchronized (MediaCodecFaultScript.class) {
      stalled = value;
    }
    MediaCodec.applyTimingToAll();
  }
  /** Delay between an input and its output becoming visible. */
  public static void setLatencyMs(int value) {
    synchronized (MediaCodecFaultScript.class) {
      latencyMs = value;
    }
    MediaCodec.applyTimingToAll();
  }

  public static void reset() {
    synchronized (MediaCodecFaultScript.class) {
      clear();
    }
    MediaCodec.applyTimingToAll();
  }

  private static void clear() {
    inputIndices.clear();
    outputIndices.clear();
    throwingCalls.clear();
    encoderColorFormat = 21;
    decoderColorFormat = 19;
    outputStride = 0;
    outputSliceHeight = 0;
    nonDirectBuffers = false;
    shortBuffers = false;
    nullTexture = false;
    stalled = false;
    latencyMs = 0;
  }

  public static synchronized int encoderColorFormat() { return encoderColorFormat; }
  public static synchronized boolean nullTexture() { return nullTexture; }

  static synchronized Integer takeInputIndex() { return inputIndices.poll(); }
  static synchronized Integer takeOutputIndex() { return outputIndices.poll(); }
  static synchronized void maybeThrow(String method) {
    if (throwingCalls.remove(method)) {
      throw new IllegalStateException("scripted failure of " + method);
    }
  }
  static synchronized int decoderColorFormat() { return decoderColorFormat; }
  static synchronized int outputStride() { return outputStride; }
  static synchronized int outputSliceHeight() { return outputSliceHeight; }
  static synchronized boolean nonDirectBuffers() { return nonDirectBuffers; }
  static synchronized boolean shortBuffers() { return shortBuffers; }
  static synchronized boolean stalled() { return stalled; }
  static synchronized int latencyMs() { return latencyMs; }

  private MediaCodecFaultScript() {}
}
