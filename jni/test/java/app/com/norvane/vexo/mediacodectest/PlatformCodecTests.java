package com.norvane.vexo.mediacodectest;

import static com.norvane.vexo.jnitest.JvmChecks.check;

import com.norvane.vexo.jnitest.JvmChecks;
import android.media.MediaCodec;
import android.media.MediaCodecFaultScript;
import android.media.MediaFormat;
import android.os.Bundle;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;

/**
 * The desktop stand-in of the platform codec on its own: frames go through
 * each encoder and back through the matching decoder in every output layout,
 * and the fault script's timing and failures reach the caller.
 */
public final class PlatformCodecTests {
  static final String[] MIMES = {"video/avc", "video/hevc", "video/x-vnd.on2.vp8"};
  static final int WIDTH = 176;
  static final int HEIGHT = 144;
  static final long DEADLINE_NS = 30_000_000_000L;

  /** One encoded output: its bytes, flags and time. */
  static final class Encoded {
    final byte[] data;
    final int flags;
    final long presentationTimeUs;

    Encoded(byte[] data, int flags, long presentationTimeUs) {
      this.data = data;
      this.flags = flags;
      this.presentationTimeUs = presentationTimeUs;
    }
  }

  public static int run() throws Exception {
    final int failuresBefore = JvmChecks.failures();
    MediaCodecFaultScript.reset();
    for (String mime : MIMES) {
      List<Encoded> stream = encode(mime, 21, 8, 5);
      decodeInLayout(mime, stream, 19, 0, 0);
      decodeInLayout(mime, stream, 21, 0, 0);
      decodeInLayout(mime, stream, 19, WIDTH + 16, HEIGHT + 8);
      decodeInLayout(mime, stream, 21, WIDTH + 32, HEIGHT + 1);
    }
    encode("video/avc", 19, 3, -1);
    stallHoldsOutputs();
    scriptedFailures();
    MediaCodecFaultScript.reset();
    return JvmChecks.failures() - failuresBefore;
  }

  /** A moving gradient, frame `n`, in planar (19) or semi-planar layout. */
  static byte[] picture(int n, int colorFormat) {
    byte[] data = new byte[WIDTH * HEIGHT * 3 / 2];
    for (int y = 0; y < HEIGHT; y++) {
      for (int x = 0; x < WIDTH; x++) data[y * WIDTH + x] = (byte) (16 + ((x + y + 4 * n) % 200));
    }
    int chroma = WIDTH * HEIGHT;
    for (int i = 0; i < WIDTH * HEIGHT / 2; i++) {
      boolean firstPlane = colorFormat == 19 ? i < WIDTH * HEIGHT / 4 : i % 2 == 0;
      data[chroma + i] = (byte) (firstPlane ? 100 + n : 150 - n);
    }
    return data;
  }

  static List<Encoded> encode(String mime, int colorFormat, int frames, int keyFrameAt)
      throws Exception {
    MediaCodec codec = MediaCodec.createEncoderByType(mime);
    MediaFormat format = MediaFormat.createVideoFormat(mime, WIDTH, HEIGHT);
    format.setInteger(MediaFormat.KEY_COLOR_FORMAT, colorFormat);
    format.setInteger(MediaFormat.KEY_BIT_RATE, 400_000);
    format.setInteger(MediaFormat.KEY_FRAME_RATE, 30);
    format.setInteger(MediaFormat.KEY_I_FRAME_INTERVAL, 100);
    codec.configure(format, null, null, MediaCodec.CONFIGURE_FLAG_ENCODE);
    codec.start();
    ByteBuffer[] inputs = codec.getInputBuffers();
    ByteBuffer[] outputs = codec.getOutputBuffers();
    check(inputs.length > 0 && inputs[0].isDirect()
        && inputs[0].capacity() >= WIDTH * HEIGHT * 3 / 2, mime + ": direct input buffers");
    List<Encoded> stream = new ArrayList<>();
    int pictures = 0;
    MediaCodec.BufferInfo info = new MediaCodec.BufferInfo();
    long deadline = System.nanoTime() + DEADLINE_NS;
    for (int n = 0; n < frames; n++) {
      if (n == keyFrameAt) {
        Bundle request = new Bundle();
        request.putInt(MediaCodec.PARAMETER_KEY_REQUEST_SYNC_FRAME, 0);
        codec.setParameters(request);
      }
      int index = codec.dequeueInputBuffer(5_000_000);
      check(index >= 0, mime + ": input buffer " + n);
      if (index < 0) break;
      ByteBuffer input = inputs[index];
      input.clear();
      input.put(picture(n, colorFormat));
      codec.queueInputBuffer(index, 0, WIDTH * HEIGHT * 3 / 2, n * 33_333L, 0);
    }
    while (pictures < frames && System.nanoTime() < deadline) {
      int index = codec.dequeueOutputBuffer(info, 100_000);
      if (index < 0) continue;
      byte[] data = new byte[info.size];
      ByteBuffer output = outputs[index].duplicate();
      output.position(info.offset);
      output.get(data);
      stream.add(new Encoded(data, info.flags, info.presentationTimeUs));
      if ((info.flags & MediaCodec.BUFFER_FLAG_CODEC_CONFIG) == 0) {
        check(info.presentationTimeUs == pictures * 33_333L, mime + ": time of " + pictures);
        boolean key = (info.flags & MediaCodec.BUFFER_FLAG_SYNC_FRAME) != 0;
        check(key == (pictures == 0 || pictures == keyFrameAt),
            mime + ": picture " + pictures + " key " + key);
        pictures++;
      }
      codec.releaseOutputBuffer(index, false);
    }
    check(pictures == frames, mime + ": " + pictures + " of " + frames + " pictures encoded");
    boolean parameterSetsFirst = !mime.equals("video/x-vnd.on2.vp8");
    check(!stream.isEmpty() && ((stream.get(0).flags & MediaCodec.BUFFER_FLAG_CODEC_CONFIG) != 0)
        == parameterSetsFirst, mime + ": codec-config output first only for H.264/H.265");
    check(codec.errorCount() == 0, mime + ": no coding errors");
    codec.stop();
    codec.release();
    return stream;
  }

  static void decodeInLayout(String mime, List<Encoded> stream, int colorFormat, int stride,
      int sliceHeight) throws Exception {
    String name = mime + " as " + colorFormat + " stride " + stride + " slice " + sliceHeight;
    MediaCodecFaultScript.setDecoderLayout(colorFormat, stride, sliceHeight);
    MediaCodec codec = MediaCodec.createDecoderByType(mime);
    codec.configure(MediaFormat.createVideoFormat(mime, WIDTH, HEIGHT), null, null, 0);
    codec.start();
    ByteBuffer[] inputs = codec.getInputBuffers();
    ByteBuffer[] outputs = codec.getOutputBuffers();
    MediaCodec.BufferInfo info = new MediaCodec.BufferInfo();
    int pictures = 0;
    int expected = 0;
    int formatChanges = 0;
    long deadline = System.nanoTime() + DEADLINE_NS;
    for (Encoded unit : stream) {
      int index = codec.dequeueInputBuffer(5_000_000);
      check(index >= 0, name + ": input buffer");
      if (index < 0) break;
      inputs[index].clear();
      inputs[index].put(unit.data);
      codec.queueInputBuffer(index, 0, unit.data.length, unit.presentationTimeUs, unit.flags);
      if ((unit.flags & MediaCodec.BUFFER_FLAG_CODEC_CONFIG) == 0) expected++;
    }
    while (pictures < expected && System.nanoTime() < deadline) {
      int index = codec.dequeueOutputBuffer(info, 100_000);
      if (index == MediaCodec.INFO_OUTPUT_FORMAT_CHANGED) {
        formatChanges++;
        MediaFormat format = codec.getOutputFormat();
        check(format.getInteger(MediaFormat.KEY_WIDTH) == WIDTH
            && format.getInteger(MediaFormat.KEY_HEIGHT) == HEIGHT
            && format.getInteger(MediaFormat.KEY_COLOR_FORMAT) == colorFormat
            && format.getInteger(MediaFormat.KEY_STRIDE) == (stride > 0 ? stride : WIDTH)
            && format.getInteger(MediaFormat.KEY_SLICE_HEIGHT)
                == (sliceHeight > 0 ? sliceHeight : HEIGHT), name + ": format " + format);
        outputs = codec.getOutputBuffers();
        continue;
      }
      if (index < 0) continue;
      check(formatChanges == 1, name + ": the format came before the first picture");
      int rowStride = stride > 0 ? stride : WIDTH;
      int rows = sliceHeight > 0 ? sliceHeight : HEIGHT;
      check(info.size >= rowStride * rows * 3 / 2 && info.presentationTimeUs == pictures * 33_333L,
          name + ": picture " + pictures + " size " + info.size + " at " + info.presentationTimeUs);
      ByteBuffer output = outputs[index];
      byte[] source = picture(pictures, colorFormat);
      long difference = 0;
      for (int y = 0; y < HEIGHT; y++) {
        for (int x = 0; x < WIDTH; x++) {
          difference += Math.abs((output.get(info.offset + y * rowStride + x) & 0xff)
              - (source[y * WIDTH + x] & 0xff));
        }
      }
      // A lossy codec at this rate keeps the gradient within a few levels.
      double mean = difference / (double) (WIDTH * HEIGHT);
      check(mean < 6.0, name + ": picture " + pictures + " luma differs by " + mean);
      int chromaOffset = info.offset + rowStride * rows;
      int u = output.get(chromaOffset) & 0xff;
      check(Math.abs(u - (100 + pictures)) < 8, name + ": first chroma sample " + u);
      codec.releaseOutputBuffer(index, false);
      pictures++;
    }
    check(pictures == expected, name + ": " + pictures + " of " + expected + " decoded");
    check(codec.errorCount() == 0, name + ": no decoding errors");
    codec.stop();
    codec.release();
    MediaCodecFaultScript.setDecoderLayout(19, 0, 0);
  }

  static void stallHoldsOutputs() throws Exception {
    MediaCodec codec = MediaCodec.createEncoderByType("video/x-vnd.on2.vp8");
    MediaFormat format = MediaFormat.createVideoFormat("video/x-vnd.on2.vp8", WIDTH, HEIGHT);
    format.setInteger(MediaFormat.KEY_COLOR_FORMAT, 19);
    codec.configure(format, null, null, MediaCodec.CONFIGURE_FLAG_ENCODE);
    codec.start();
    MediaCodecFaultScript.setStalled(true);
    ByteBuffer[] inputs = codec.getInputBuffers();
    int index = codec.dequeueInputBuffer(5_000_000);
    inputs[index].put(picture(0, 19));
    codec.queueInputBuffer(index, 0, WIDTH * HEIGHT * 3 / 2, 0, 0);
    MediaCodec.BufferInfo info = new MediaCodec.BufferInfo();
    check(codec.dequeueOutputBuffer(info, 200_000) == MediaCodec.INFO_TRY_AGAIN_LATER,
        "a stalled codec gives no output");
    MediaCodecFaultScript.setStalled(false);
    int output = codec.dequeueOutputBuffer(info, 20_000_000);
    check(output >= 0 && (info.flags & MediaCodec.BUFFER_FLAG_SYNC_FRAME) != 0,
        "the held output comes once the stall is lifted");
    if (output >= 0) codec.releaseOutputBuffer(output, false);
    codec.release();
  }

  static void scriptedFailures() throws Exception {
    MediaCodec codec = MediaCodec.createDecoderByType("video/avc");
    codec.configure(MediaFormat.createVideoFormat("video/avc", WIDTH, HEIGHT), null, null, 0);
    codec.start();
    MediaCodecFaultScript.nextInputIndex(-2);
    check(codec.dequeueInputBuffer(0) == -2, "scripted input index");
    check(codec.dequeueInputBuffer(0) >= 0, "the script is used once");
    MediaCodecFaultScript.nextOutputIndex(-2);
    check(codec.dequeueOutputBuffer(new MediaCodec.BufferInfo(), 0) == -2,
        "scripted output index");
    MediaCodecFaultScript.throwOnNext("getInputBuffers");
    boolean threw = false;
    try {
      codec.getInputBuffers();
    } catch (IllegalStateException expected) {
      threw = true;
    }
    check(threw, "scripted exception");
    MediaCodecFaultScript.setNonDirectBuffers(true);
    check(!codec.getInputBuffers()[0].isDirect(), "scripted heap buffers");
    MediaCodecFaultScript.setNonDirectBuffers(false);
    MediaCodecFaultScript.setShortBuffers(true);
    check(codec.getInputBuffers()[0].capacity() < WIDTH * HEIGHT * 3 / 2, "scripted short buffers");
    MediaCodecFaultScript.reset();
    codec.release();
  }

  private PlatformCodecTests() {}
}
