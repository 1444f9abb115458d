package android.media;

import android.os.Bundle;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.util.HashSet;
import java.util.Set;

/**
 * Desktop stand-in of the platform codec, limited to what the SDK's codec
 * classes use. The coding is done by a native engine over libavcodec
 * (platform/android/media/media_codec_engine.h); MediaCodecFaultScript makes
 * calls fail the ways a device's codec can.
 */
public final class MediaCodec {
  public static final int BUFFER_FLAG_SYNC_FRAME = 1;
  public static final int BUFFER_FLAG_KEY_FRAME = 1;
  public static final int BUFFER_FLAG_CODEC_CONFIG = 2;
  public static final int BUFFER_FLAG_END_OF_STREAM = 4;
  public static final int CONFIGURE_FLAG_ENCODE = 1;
  public static final int INFO_TRY_AGAIN_LATER = -1;
  public static final int INFO_OUTPUT_FORMAT_CHANGED = -2;
  public static final int INFO_OUTPUT_BUFFERS_CHANGED = -3;
  public static final String PARAMETER_KEY_REQUEST_SYNC_FRAME = "request-sync";
  public static final String PARAMETER_KEY_VIDEO_BITRATE = "video-bitrate";

  /** Where an output lies in its buffer, its time and flags. */
  public static final class BufferInfo {
    public int offset;
    public int size;
    public long presentationTimeUs;
    public int flags;

    public void set(int newOffset, int newSize, long newTimeUs, int newFlags) {
      offset = newOffset;
      size = newSize;
      presentationTimeUs = newTimeUs;
      flags = newFlags;
    }
  }

  static {
    System.loadLibrary("norvane_android_media");
  }

  private static final Set<MediaCodec> live = new HashSet<>();

  private final String mime;
  private final boolean decoder;
  private long engine;
  private boolean encoder;

  private MediaCodec(String mime, boolean decoder) {
    this.mime = mime;
    this.decoder = decoder;
  }

  public static MediaCodec createEncoderByType(String type) throws IOException {
    MediaCodecFaultScript.maybeThrow("createEncoderByType");
    return new MediaCodec(type, false);
  }

  public static MediaCodec createDecoderByType(String type) throws IOException {
    MediaCodecFaultScript.maybeThrow("createDecoderByType");
    return new MediaCodec(type, true);
  }

  /** `surface` and `crypto` must be null: this stand-in has neither. */
  public synchronized void configure(MediaFormat format, Object surface, Object crypto, int flags) {
    MediaCodecFaultScript.maybeThrow("configure");
    if (engine != 0) throw new IllegalStateException("configured twice");
    if (surface != null || crypto != null) {
      throw new IllegalArgumentException("no surfaces or crypto on the desktop");
    }
    encoder = (flags & CONFIGURE_FLAG_ENCODE) != 0;
    if (encoder == decoder) throw new IllegalStateException("configure flags do not fit the codec");
    int colorFormat = format.getInteger(MediaFormat.KEY_COLOR_FORMAT,
        encoder ? 21 : MediaCodecFaultScript.decoderColorFormat());
    int[] settings = {
      format.getInteger(MediaFormat.KEY_WIDTH),
      format.getInteger(MediaFormat.KEY_HEIGHT),
      encoder ? colorFormat : MediaCodecFaultScript.decoderColorFormat(),
      format.getInteger(MediaFormat.KEY_BIT_RATE, 0),
      format.getInteger(MediaFormat.KEY_FRAME_RATE, 30),
      format.getInteger(MediaFormat.KEY_I_FRAME_INTERVAL, 100),
      encoder ? 0 : MediaCodecFaultScript.outputStride(),
      encoder ? 0 : MediaCodecFaultScript.outputSliceHeight(),
    };
    engine = nativeCreate(mime, encoder, settings);
    applyTiming();
    synchronized (live) {
      live.add(this);
    }
  }

  public synchronized void start() {
    MediaCodecFaultScript.maybeThrow("start");
    nativeStart(checkedEngine());
  }

  public synchronized void stop() {
    MediaCodecFaultScript.maybeThrow("stop");
    nativeStop(checkedEngine());
  }

  public synchronized void flush() {
    MediaCodecFaultScript.maybeThrow("flush");
    nativeFlush(checkedEngine());
  }

  public synchronized void release() {
    MediaCodecFaultScript.maybeThrow("release");
    if (engine == 0) return;
    synchronized (live) {
      live.remove(this);
    }
    nativeStop(engine);
    nativeRelease(engine);
    engine = 0;
  }

  public synchronized ByteBuffer[] getInputBuffers() {
    MediaCodecFaultScript.maybeThrow("getInputBuffers");
    return scripted(nativeBuffers(checkedEngine(), true), true);
  }

  public synchronized ByteBuffer[] getOutputBuffers() {
    MediaCodecFaultScript.maybeThrow("getOutputBuffers");
    return scripted(nativeBuffers(checkedEngine(), false), false);
  }

  public int dequeueInputBuffer(long timeoutUs) {
    MediaCodecFaultScript.maybeThrow("dequeueInputBuffer");
    Integer scripted = MediaCodecFaultScript.takeInputIndex();
    if (scripted != null) return scripted;
    return nativeDequeueInput(checkedEngine(), timeoutUs);
  }

  public void queueInputBuffer(int index, int offset, int size, long presentationTimeUs,
      int flags) {
    MediaCodecFaultScript.maybeThrow("queueInputBuffer");
    if (!nativeQueueInput(checkedEngine(), index, offset, size, presentationTimeUs, flags)) {
      throw new IllegalStateException("input " + index + " is not the codec's to take");
    }
  }

  public int dequeueOutputBuffer(BufferInfo info, long timeoutUs) {
    MediaCodecFaultScript.maybeThrow("dequeueOutputBuffer");
    Integer scripted = MediaCodecFaultScript.takeOutputIndex();
    if (scripted != null) return scripted;
    long[] values = new long[4];
    int index = nativeDequeueOutput(checkedEngine(), timeoutUs, values);
    if (index >= 0) info.set((int) values[0], (int) values[1], values[2], (int) values[3]);
    return index;
  }

  public void releaseOutputBuffer(int index, boolean render) {
    MediaCodecFaultScript.maybeThrow("releaseOutputBuffer");
    if (!nativeReleaseOutput(checkedEngine(), index)) {
      throw new IllegalStateException("output " + index + " is not the caller's");
    }
  }

  public synchronized MediaFormat getOutputFormat() {
    int[] values = new int[5];
    nativeOutputFormat(checkedEngine(), values);
    MediaFormat format = MediaFormat.createVideoFormat(mime, values[0], values[1]);
    if (decoder) {
      format.setInteger(MediaFormat.KEY_COLOR_FORMAT, values[2]);
      format.setInteger(MediaFormat.KEY_STRIDE, values[3]);
      format.setInteger(MediaFormat.KEY_SLICE_HEIGHT, values[4]);
    }
    return format;
  }

  public void setParameters(Bundle parameters) {
    MediaCodecFaultScript.maybeThrow("setParameters");
    long handle = checkedEngine();
    if (parameters.containsKey(PARAMETER_KEY_REQUEST_SYNC_FRAME)) nativeRequestKeyFrame(handle);
    if (parameters.containsKey(PARAMETER_KEY_VIDEO_BITRATE)) {
      nativeSetBitrate(handle, parameters.getInt(PARAMETER_KEY_VIDEO_BITRATE, 0));
    }
  }

  /** Desktop stand-in only: coding failures the engine counted. */
  public int errorCount() { return nativeErrorCount(checkedEngine()); }

  static void applyTimingToAll() {
    synchronized (live) {
      for (MediaCodec codec : live) codec.applyTiming();
    }
  }

  private void applyTiming() {
    long handle = engine;
    if (handle == 0) return;
    nativeSetLatencyMs(handle, MediaCodecFaultScript.latencyMs());
    nativeSetStalled(handle, MediaCodecFaultScript.stalled());
  }

  private long checkedEngine() {
    long handle = engine;
    if (handle == 0) throw new IllegalStateException("codec not configured or released");
    return handle;
  }

  private static ByteBuffer[] scripted(ByteBuffer[] buffers, boolean input) {
    if (MediaCodecFaultScript.nonDirectBuffers()) {
      for (int i = 0; i < buffers.length; i++) {
        buffers[i] = ByteBuffer.allocate(buffers[i].capacity());
      }
    } else if (input && MediaCodecFaultScript.shortBuffers()) {
      for (int i = 0; i < buffers.length; i++) {
        buffers[i] = buffers[i].duplicate().limit(buffers[i].capacity() / 2).slice();
      }
    }
    return buffers;
  }

  private static native long nativeCreate(String mime, boolean encoder, int[] settings);
  private static native void nativeStart(long engine);
  private static native void nativeStop(long engine);
  private static native void nativeFlush(long engine);
  private static native void nativeRelease(long engine);
  private static native ByteBuffer[] nativeBuffers(long engine, boolean input);
  private static native int nativeDequeueInput(long engine, long timeoutUs);
  private static native boolean nativeQueueInput(long engine, int index, int offset, int size,
      long presentationTimeUs, int flags);
  private static native int nativeDequeueOutput(long engine, long timeoutUs, long[] info);
  private static native boolean nativeReleaseOutput(long engine, int index);
  private static native void nativeOutputFormat(long engine, int[] values);
  private static native void nativeRequestKeyFrame(long engine);
  private static native void nativeSetBitrate(long engine, int bitsPerSecond);
  private static native void nativeSetLatencyMs(long engine, int latencyMs);
  private static native void nativeSetStalled(long engine, boolean stalled);
  private static native int nativeErrorCount(long engine);
}
