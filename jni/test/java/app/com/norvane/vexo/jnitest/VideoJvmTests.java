package com.norvane.vexo.jnitest;

import static com.norvane.vexo.jnitest.JvmChecks.check;
import static com.norvane.vexo.jnitest.JvmChecks.checkEq;
import static com.norvane.vexo.jnitest.JvmChecks.fail;

import com.norvane.vexo.core.EncodedImage;
import com.norvane.vexo.core.JavaI420Buffer;
import com.norvane.vexo.core.NV12Buffer;
import com.norvane.vexo.core.NativeAndroidVideoTrackSource;
import com.norvane.vexo.core.NativeCapturerObserver;
import com.norvane.vexo.core.TimestampAligner;
import com.norvane.vexo.core.VideoProcessor;
import com.norvane.vexo.core.NV21Buffer;
import com.norvane.vexo.core.VideoCodecInfo;
import com.norvane.vexo.core.VideoCodecStatus;
import com.norvane.vexo.core.VideoFrame;
import com.norvane.vexo.core.WrappedNativeI420Buffer;
import com.norvane.vexo.core.YuvHelper;
import java.nio.ByteBuffer;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.Map;

/** The video bridge's frame buffers, conversions and YUV natives in a real JVM. */
final class VideoJvmTests {
  static int run(String group) {
    final int failuresBefore = JvmChecks.failures();
    switch (group) {
      case "video_frames":
        javaFrameToNative();
        roundTripKeepsTheJavaBuffer();
        nativeFrameToJava();
        releasedOnNativeThread();
        nv12AndNv21ThroughJava();
        badArgumentsThrow();
        unreadablePlanesDropTheFrame();
        break;
      case "video_source":
        sourceState();
        sourceAdaptation();
        sourceTimestamps();
        sourceDelivery();
        javaTimestampAligner();
        engineJavaSource();
        break;
      case "video_codec_values":
        codecDescriptions();
        encodedImagesToJava();
        encodedImagesFromJava();
        break;
      default:
        fail("unknown video group " + group);
    }
    return JvmChecks.failures() - failuresBefore;
  }

  // ---- frames ----------------------------------------------------------------

  private static JavaI420Buffer pattern(int width, int height) {
    JavaI420Buffer buffer = JavaI420Buffer.allocate(width, height);
    fill(buffer.getDataY(), 0);
    fill(buffer.getDataU(), 50);
    fill(buffer.getDataV(), 100);
    return buffer;
  }

  private static void fill(ByteBuffer plane, int offset) {
    for (int i = 0; i < plane.capacity(); i++) plane.put(i, (byte) (i * 7 + offset));
  }

  // The timestamp keeps whole milliseconds; getTimestamp() becomes the NTP
  // time; the buffer is retained once and released once.
  private static void javaFrameToNative() {
    JavaI420Buffer buffer = pattern(4, 2);
    VideoFrame frame = new VideoFrame(buffer, 90, 1_999_999L);
    frame.setTimetamp(77);
    checkEq("native 4x2 us=1000 ntp=77 rtp=1234 rotation=90",
        VideoProbe.describeJavaFrame(frame, 1234), "Java frame as native");
    checkEq(1, buffer.retains.get(), "retains after conversion");
    checkEq(1, buffer.releases.get(), "releases after the native frame died");
  }

  // A native frame wrapping a Java buffer goes back as that very buffer,
  // retained once more; the RTP timestamp rides in getTimestamp().
  private static void roundTripKeepsTheJavaBuffer() {
    JavaI420Buffer buffer = pattern(6, 4);
    VideoFrame back = VideoProbe.roundTrip(new VideoFrame(buffer, 180, 5_000_123_456L), 4321);
    check(back.getBuffer() == buffer, "same Java buffer back");
    checkEq(180, back.getRotation(), "rotation back");
    checkEq(5_000_000_000L, back.getTimestampNs(), "timestamp back (ms precision)");
    checkEq(4321L, back.getTimestamp(), "RTP timestamp back");
    checkEq(2, buffer.retains.get(), "retains: native wrapper + Java frame");
    checkEq(1, buffer.releases.get(), "releases: native wrapper");
    back.release();
    checkEq(2, buffer.releases.get(), "releases after the Java frame");
  }

  // Any other buffer becomes a WrappedNativeI420Buffer reading the native
  // planes in place and holding one native reference until released.
  private static void nativeFrameToJava() {
    VideoFrame frame = VideoProbe.nativeI420Frame(5, 3, 270, 1234, 99);
    check(frame.getBuffer() instanceof WrappedNativeI420Buffer, "wrapped native buffer");
    VideoFrame.I420Buffer i420 = (VideoFrame.I420Buffer) frame.getBuffer();
    checkEq(5, i420.getWidth(), "width");
    checkEq(3, i420.getHeight(), "height");
    checkEq(270, frame.getRotation(), "rotation");
    checkEq(1_234_000L, frame.getTimestampNs(), "timestamp ns");
    checkEq(99L, frame.getTimestamp(), "RTP timestamp");
    boolean planesOk = true;
    for (int row = 0; row < 3; row++) {
      for (int col = 0; col < 5; col++) {
        planesOk &= i420.getDataY().get(row * i420.getStrideY() + col) == (byte) (row * 3 + col);
      }
    }
    for (int row = 0; row < 2; row++) {
      for (int col = 0; col < 3; col++) {
        planesOk &= i420.getDataU().get(row * i420.getStrideU() + col) == (byte) (row * 3 + col + 50);
        planesOk &= i420.getDataV().get(row * i420.getStrideV() + col) == (byte) (row * 3 + col + 100);
      }
    }
    check(planesOk, "planes read in place");
    check(i420.getDataY().capacity() == i420.getStrideY() * 3, "Y capacity = stride x height");
    check(!VideoProbe.watchedBufferDestroyed(), "Java holds a native reference");
    frame.release();
    check(VideoProbe.watchedBufferDestroyed(), "release gave the last native reference back");
  }

  // An I420 view with any planes, counting its releases; toI420() of the
  // buffer that hands it out may also give null.
  private static final class AnyPlanes implements VideoFrame.I420Buffer {
    final int width;
    final int height;
    final ByteBuffer[] planes;
    final int[] strides;
    final AtomicInteger releases = new AtomicInteger();

    AnyPlanes(int width, int height, ByteBuffer[] planes, int[] strides) {
      this.width = width;
      this.height = height;
      this.planes = planes;
      this.strides = strides;
    }

    @Override public int getWidth() { return width; }
    @Override public int getHeight() { return height; }
    @Override public ByteBuffer getDataY() { return planes[0]; }
    @Override public ByteBuffer getDataU() { return planes[1]; }
    @Override public ByteBuffer getDataV() { return planes[2]; }
    @Override public int getStrideY() { return strides[0]; }
    @Override public int getStrideU() { return strides[1]; }
    @Override public int getStrideV() { return strides[2]; }
    @Override public VideoFrame.I420Buffer toI420() { return this; }
    @Override public void retain() {}
    @Override public void release() { releases.incrementAndGet(); }
  }

  // A frame buffer whose toI420() hands out `view` (null too), counting its
  // own releases.
  private static final class HandsOut implements VideoFrame.Buffer {
    final VideoFrame.I420Buffer view;
    final AtomicInteger releases = new AtomicInteger();

    HandsOut(VideoFrame.I420Buffer view) { this.view = view; }

    @Override public int getWidth() { return 8; }
    @Override public int getHeight() { return 6; }
    @Override public VideoFrame.I420Buffer toI420() { return view; }
    @Override public void retain() {}
    @Override public void release() { releases.incrementAndGet(); }
  }

  // Planes Java hands over are checked before a byte is read: a heap
  // buffer, a null one, a short one or a stride shorter than a row drops the
  // frame (with the count toI420() gave still released), as does a null
  // toI420(). An 8x6 picture needs Y 48 bytes at stride 8, U and V 12 at 4.
  private static void unreadablePlanesDropTheFrame() {
    Object[][] cases = {
        {"fits exactly", new int[] {48, 12, 12}, new int[] {8, 4, 4}, -1, false},
        {"padded stride", new int[] {10 * 5 + 8, 6 * 2 + 4, 12}, new int[] {10, 6, 4}, -1, false},
        {"heap Y", new int[] {48, 12, 12}, new int[] {8, 4, 4}, 0, true},
        {"heap V", new int[] {48, 12, 12}, new int[] {8, 4, 4}, 2, true},
        {"null U", new int[] {48, 0, 12}, new int[] {8, 4, 4}, -1, true},
        {"Y one byte short", new int[] {47, 12, 12}, new int[] {8, 4, 4}, -1, true},
        {"U one row short", new int[] {48, 8, 12}, new int[] {8, 4, 4}, -1, true},
        {"V stride below its row", new int[] {48, 12, 12}, new int[] {8, 4, 3}, -1, true},
        {"Y stride zero", new int[] {48, 12, 12}, new int[] {0, 4, 4}, -1, true},
        {"V stride negative", new int[] {48, 12, 12}, new int[] {8, 4, -4}, -1, true},
    };
    for (Object[] c : cases) {
      String what = (String) c[0];
      int[] sizes = (int[]) c[1];
      int heapPlane = (Integer) c[3];
      ByteBuffer[] planes = new ByteBuffer[3];
      for (int p = 0; p < 3; p++) {
        if (sizes[p] == 0) continue;
        planes[p] = p == heapPlane ? ByteBuffer.allocate(sizes[p]) : ByteBuffer.allocateDirect(sizes[p]);
        fill(planes[p], 40 * p);
      }
      AnyPlanes view = new AnyPlanes(8, 6, planes, (int[]) c[2]);
      HandsOut buffer = new HandsOut(view);
      String got = VideoProbe.i420OrDropped(buffer);
      if ((Boolean) c[4]) {
        checkEq("dropped", got, what);
      } else {
        check(got.endsWith(" 8x6"), what + " read: " + got);
      }
      checkEq(1, view.releases.get(), what + ": the view released once");
      checkEq(1, buffer.releases.get(), what + ": the buffer released once");
    }

    HandsOut noView = new HandsOut(null);
    checkEq("dropped", VideoProbe.i420OrDropped(noView), "null toI420()");
    checkEq(1, noView.releases.get(), "null toI420(): the buffer released once");
  }

  // The to-I420 view and the frame die on a native thread: each wrapper
  // still gives its one count back.
  private static void releasedOnNativeThread() {
    JavaI420Buffer buffer = pattern(8, 6);
    String expected = VideoProbe.checksumOfJavaI420(pattern(8, 6));
    checkEq(expected, VideoProbe.toI420ReleasedOnNativeThread(new VideoFrame(buffer, 0, 0)),
        "planes through toI420");
    checkEq(2, buffer.retains.get(), "retains: frame wrapper + toI420");
    checkEq(2, buffer.releases.get(), "one release per wrapper on a native thread");

    // An NV12 buffer reaches native code as the same picture in I420.
    NV12Buffer nv12 = nv12Pattern(8, 6, 10, 7);
    JavaI420Buffer i420 = JavaI420Buffer.allocate(8, 6);
    for (int row = 0; row < 6; row++)
      for (int col = 0; col < 8; col++) i420.getDataY().put(row * 8 + col, (byte) (row * 10 + col));
    for (int row = 0; row < 3; row++)
      for (int col = 0; col < 4; col++) {
        i420.getDataU().put(row * 4 + col, (byte) (100 + row * 16 + col));
        i420.getDataV().put(row * 4 + col, (byte) (200 - row * 16 - col));
      }
    checkEq(VideoProbe.checksumOfJavaI420(i420),
        VideoProbe.toI420ReleasedOnNativeThread(new VideoFrame(nv12, 0, 0)), "NV12 as I420");
    checkEq(1, nv12.releases.get(), "NV12 buffer released once");
  }

  // Y(row, col) = row * 10 + col; UV pairs (100 + 16 row + col, 200 - 16 row - col).
  private static NV12Buffer nv12Pattern(int width, int height, int stride, int sliceHeight) {
    ByteBuffer data = ByteBuffer.allocateDirect(stride * (sliceHeight + (height + 1) / 2));
    for (int row = 0; row < height; row++)
      for (int col = 0; col < width; col++) data.put(row * stride + col, (byte) (row * 10 + col));
    for (int row = 0; row < (height + 1) / 2; row++)
      for (int col = 0; col < (width + 1) / 2; col++) {
        data.put((sliceHeight + row) * stride + 2 * col, (byte) (100 + row * 16 + col));
        data.put((sliceHeight + row) * stride + 2 * col + 1, (byte) (200 - row * 16 - col));
      }
    return new NV12Buffer(width, height, stride, sliceHeight, data);
  }

  // ---- the buffer classes' natives -------------------------------------------

  private static void nv12AndNv21ThroughJava() {
    // Odd crop: chroma from (crop x / 2, crop y / 2); width 1 keeps one chroma column.
    NV12Buffer nv12 = nv12Pattern(9, 7, 12, 8);
    VideoFrame.I420Buffer cropped = (VideoFrame.I420Buffer) nv12.cropAndScale(3, 3, 1, 1, 1, 1);
    checkEq((byte) 33, cropped.getDataY().get(0), "NV12 odd crop Y");
    checkEq((byte) (100 + 16 + 1), cropped.getDataU().get(0), "NV12 odd crop U");
    checkEq((byte) (200 - 16 - 1), cropped.getDataV().get(0), "NV12 odd crop V");

    // NV21: V first in each pair.
    byte[] nv21 = new byte[4 * 2 + 4];
    nv21[8] = 11; nv21[9] = 22; nv21[10] = 33; nv21[11] = 44;
    VideoFrame.I420Buffer fromNv21 = new NV21Buffer(nv21, 4, 2).toI420();
    checkEq((byte) 22, fromNv21.getDataU().get(0), "NV21 U from second byte");
    checkEq((byte) 11, fromNv21.getDataV().get(0), "NV21 V from first byte");
    checkEq((byte) 44, fromNv21.getDataU().get(1), "NV21 second U");

    // Rotation and interleaving.
    JavaI420Buffer src = pattern(4, 2);
    JavaI420Buffer rotated = JavaI420Buffer.allocate(2, 4);
    YuvHelper.nativeI420Rotate(src.getDataY(), 4, src.getDataU(), 2, src.getDataV(), 2,
        rotated.getDataY(), 2, rotated.getDataU(), 1, rotated.getDataV(), 1, 4, 2, 90);
    // 90° clockwise: destination (row r, col c) = source (row h-1-c, col r).
    checkEq(src.getDataY().get(4 * 1 + 0), rotated.getDataY().get(0), "rotate 90 first sample");
    ByteBuffer nv12Out = ByteBuffer.allocateDirect(8 + 4);
    YuvHelper.nativeI420ToNV12(src.getDataY(), 4, src.getDataU(), 2, src.getDataV(), 2,
        nv12Out, 4, sliceAt(nv12Out, 8), 4, 4, 2);
    checkEq(src.getDataU().get(1), nv12Out.get(10), "interleaved second U");
    checkEq(src.getDataV().get(1), nv12Out.get(11), "interleaved second V");
  }

  private static ByteBuffer sliceAt(ByteBuffer buffer, int offset) {
    ByteBuffer copy = buffer.duplicate();
    copy.position(offset);
    return copy.slice();
  }

  private interface Call {
    void run();
  }

  // Each refused call throws IllegalArgumentException and leaves the
  // destination as it was.
  private static void badArgumentsThrow() {
    JavaI420Buffer src = pattern(8, 4);
    ByteBuffer dst = ByteBuffer.allocateDirect(32);
    for (int i = 0; i < 32; i++) dst.put(i, (byte) 0x55);
    ByteBuffer small = ByteBuffer.allocateDirect(31);
    ByteBuffer heap = ByteBuffer.allocate(64);
    Call[] calls = {
      () -> YuvHelper.nativeCopyPlane(src.getDataY(), 8, small, 8, 8, 4),
      () -> YuvHelper.nativeCopyPlane(src.getDataY(), 8, dst, 7, 8, 4),
      () -> YuvHelper.nativeCopyPlane(heap, 8, dst, 8, 8, 4),
      () -> YuvHelper.nativeCopyPlane(null, 8, dst, 8, 8, 4),
      () -> YuvHelper.nativeCopyPlane(src.getDataY(), 8, dst, 8, 0, 4),
      () -> YuvHelper.nativeI420Rotate(src.getDataY(), 8, src.getDataU(), 4, src.getDataV(), 4,
          dst, 8, dst, 4, dst, 4, 8, 4, 45),
      () -> JavaI420Buffer.nativeCropAndScaleI420(src.getDataY(), 8, src.getDataU(), 4,
          src.getDataV(), 4, 2, 0, 8, 4, dst, 8, dst, 4, dst, 4, 8, 4),
      () -> NV21Buffer.nativeCropAndScale(0, 0, 8, 4, 8, 4, new byte[47], 8, 4, dst, 8, dst, 4,
          dst, 4),
      () -> NV21Buffer.nativeCropAndScale(0, 0, 8, 4, 8, 4, null, 8, 4, dst, 8, dst, 4, dst, 4),
      () -> NV12Buffer.nativeCropAndScale(0, 0, 8, 4, 8, 4, ByteBuffer.allocateDirect(48), 8, 4,
          8, 5, dst, 8, dst, 4, dst, 4),
    };
    for (int i = 0; i < calls.length; i++) {
      try {
        calls[i].run();
        fail("bad call " + i + " did not throw");
      } catch (IllegalArgumentException expected) {
        // The message names the native and the refused argument.
        check(expected.getMessage() != null && !expected.getMessage().isEmpty(), "message " + i);
      }
    }
    byte[] after = new byte[32];
    dst.get(0, after);
    byte[] untouched = new byte[32];
    Arrays.fill(untouched, (byte) 0x55);
    check(Arrays.equals(untouched, after), "refused calls wrote nothing");
  }

  // ---- the video track source ----------------------------------------------------

  // The observers hear changes on the signalling thread, after the call that
  // made them returned: read the record until it shows `expected` (bounded).
  private static String changesWithin(long rig, String expected) {
    long deadline = System.nanoTime() + 5_000_000_000L;
    String got = VideoSourceProbe.changes(rig);
    while (!got.equals(expected) && System.nanoTime() < deadline) {
      try {
        Thread.sleep(5);
      } catch (InterruptedException e) {
        break;
      }
      got = VideoSourceProbe.changes(rig);
    }
    return got;
  }

  // Initializing until Java sets it; observers hear only changes, on the
  // signalling thread.
  private static void sourceState() {
    long rig = VideoSourceProbe.createRig(false);
    long source = VideoSourceProbe.source(rig);
    checkEq(0, VideoSourceProbe.state(rig), "initializing before Java sets the state");
    NativeAndroidVideoTrackSource.nativeSetState(source, true);
    NativeAndroidVideoTrackSource.nativeSetState(source, true);
    checkEq(1, VideoSourceProbe.state(rig), "live");
    checkEq("1 off_thread=0", changesWithin(rig, "1 off_thread=0"), "same state notifies nobody");
    NativeAndroidVideoTrackSource.nativeSetState(source, false);
    checkEq(2, VideoSourceProbe.state(rig), "ended");
    checkEq("2 off_thread=0", changesWithin(rig, "2 off_thread=0"), "a change notifies once");
    VideoSourceProbe.destroyRig(rig);
  }

  private static VideoProcessor.FrameAdaptationParameters adapt(
      long source, int width, int height, int rotation) {
    return NativeAndroidVideoTrackSource.nativeAdaptFrame(source, width, height, rotation, 0);
  }

  // Without a sink the frame is refused (parameters still come back, drop
  // set); a rotated frame is adapted upright and answered unrotated; aspect
  // sizes <= 0 mean no aspect request.
  private static void sourceAdaptation() {
    long rig = VideoSourceProbe.createRig(false);
    long source = VideoSourceProbe.source(rig);
    check(adapt(source, 1280, 720, 0).drop, "no sink: dropped");
    VideoSourceProbe.addSink(rig);
    NativeAndroidVideoTrackSource.nativeAdaptOutputFormat(source, 0, -1, null, 0, 0, null, null);
    checkEq("crop 1280x720@0,0 scale 1280x720", adapt(source, 1280, 720, 0).toString(),
        "no aspect: whole frame");
    NativeAndroidVideoTrackSource.nativeAdaptOutputFormat(
        source, 1, 1, 640 * 640, 1, 1, 640 * 640, null);
    VideoProcessor.FrameAdaptationParameters upright = adapt(source, 1280, 720, 0);
    // A square request crops the centre square; the adapter picks the scale.
    check(upright.toString().startsWith("crop 720x720@280,0 scale ")
            && upright.scaleWidth == upright.scaleHeight && upright.scaleWidth <= 640,
        "square landscape: " + upright);
    NativeAndroidVideoTrackSource.nativeAdaptOutputFormat(
        source, 16, 9, 640 * 360, 9, 16, 360 * 640, null);
    VideoProcessor.FrameAdaptationParameters landscape = adapt(source, 1280, 720, 0);
    VideoProcessor.FrameAdaptationParameters rotated = adapt(source, 1280, 720, 90);
    VideoProcessor.FrameAdaptationParameters portrait = adapt(source, 720, 1280, 0);
    checkEq("crop 1280x720@0,0 scale 640x360", landscape.toString(), "landscape request");
    // Rotated 90, the frame is a portrait picture: the portrait request
    // applies, and the answer is given for the unrotated 1280x720 buffer.
    checkEq(portrait.cropHeight + "x" + portrait.cropWidth + " " + portrait.scaleHeight + "x"
            + portrait.scaleWidth,
        rotated.cropWidth + "x" + rotated.cropHeight + " " + rotated.scaleWidth + "x"
            + rotated.scaleHeight,
        "90 degrees answered unrotated");
    checkEq(1280, rotated.cropWidth, "rotated crop width in buffer orientation");
    VideoSourceProbe.destroyRig(rig);
  }

  // Aligned timestamps are whole microseconds; unaligned ones pass exactly.
  private static void sourceTimestamps() {
    long rig = VideoSourceProbe.createRig(false);
    long source = VideoSourceProbe.source(rig);
    checkEq(123_456_789L,
        NativeAndroidVideoTrackSource.nativeAdaptFrame(source, 640, 480, 0, 123_456_789L)
            .timestampNs,
        "unaligned timestamp exact");
    VideoSourceProbe.destroyRig(rig);
    rig = VideoSourceProbe.createRig(true);
    source = VideoSourceProbe.source(rig);
    for (long ns = 1_000_123_457L; ns < 1_100_000_000L; ns += 33_333_333L) {
      long aligned = NativeAndroidVideoTrackSource.nativeAdaptFrame(source, 640, 480, 0, ns)
          .timestampNs;
      check(aligned % 1000 == 0, "aligned timestamp " + aligned + " is whole microseconds");
    }
    VideoSourceProbe.destroyRig(rig);
  }

  // NV12 and I420 Java buffers reach the sinks as native I420, at rotation 0
  // too, with the capture time in microseconds; each Java buffer is
  // released once.
  private static void sourceDelivery() {
    long rig = VideoSourceProbe.createRig(false);
    long source = VideoSourceProbe.source(rig);
    VideoSourceProbe.addSink(rig);
    NV12Buffer nv12 = nv12Pattern(8, 6, 8, 6);
    NativeAndroidVideoTrackSource.nativeOnFrameCaptured(source, 0, 5_000_999L, nv12);
    JavaI420Buffer i420 = pattern(8, 6);
    NativeAndroidVideoTrackSource.nativeOnFrameCaptured(source, 0, 6_000_000L, i420);
    checkEq("i420 8x6 rotation=0 us=5000;i420 8x6 rotation=0 us=6000;",
        VideoSourceProbe.takeFrames(rig), "frames at the sink");
    checkEq(nv12.retains.get(), nv12.releases.get(), "NV12 buffer counts balanced");
    checkEq(i420.retains.get(), i420.releases.get(), "I420 buffer counts balanced");
    VideoSourceProbe.destroyRig(rig);
  }

  // The engine's Java source: one observer object however often asked, no
  // encoded output, and frames through the observer's source reach its sinks.
  private static void engineJavaSource() {
    Object[] answer = VideoSourceProbe.javaSourceObservers();
    check(answer[0] instanceof NativeCapturerObserver, "a NativeCapturerObserver");
    check(answer[0] == answer[1], "the same Java observer twice");
    checkEq("encoded=false screencast=true", answer[2], "source facts");
    NativeCapturerObserver observer = (NativeCapturerObserver) answer[0];
    NativeAndroidVideoTrackSource.nativeOnFrameCaptured(
        observer.getNativeSource(), 90, 7_000_000L, pattern(4, 2));
    checkEq("i420 4x2 rotation=90 us=7000;", VideoSourceProbe.javaSourceFramesAndRelease(),
        "frame through the observer's source");
  }

  private static void javaTimestampAligner() {
    TimestampAligner.nativeReleaseTimestampAligner(0);
    long aligner = TimestampAligner.nativeCreateTimestampAligner();
    long now = TimestampAligner.nativeRtcTimeNanos();
    check(now > 0, "monotonic clock");
    long translated = TimestampAligner.nativeTranslateTimestamp(aligner, 777_777_777L);
    check(translated % 1000 == 0, "translated timestamp in whole microseconds");
    check(translated <= TimestampAligner.nativeRtcTimeNanos(), "not in the future");
    TimestampAligner.nativeReleaseTimestampAligner(aligner);
  }

  // ---- codec values ------------------------------------------------------------

  // Parameters come back in the native map's key order; statuses by number;
  // frame types by native index.
  private static void codecDescriptions() {
    Map<String, String> params = new LinkedHashMap<>();
    params.put("profile-level-id", "42e01f");
    params.put("level-asymmetry-allowed", "1");
    params.put("packetization-mode", "1");
    VideoCodecInfo back = VideoProbe.codecInfoRoundTrip(new VideoCodecInfo("H264", params));
    checkEq("H264", back.name, "codec name");
    checkEq("[level-asymmetry-allowed, packetization-mode, profile-level-id]",
        back.params.keySet().toString(), "parameters in the native map's order");
    checkEq("42e01f", back.params.get("profile-level-id"), "parameter value");
    checkEq(-13, VideoProbe.codecStatusNumber(VideoCodecStatus.FALLBACK_SOFTWARE), "status -13");
    checkEq(0, VideoProbe.codecStatusNumber(VideoCodecStatus.OK), "status 0");
    checkEq("[VideoFrameKey, EmptyFrame, VideoFrameDelta]",
        Arrays.toString(VideoProbe.frameTypes()), "frame types by native index");
  }

  // QP -1 reaches Java as null; the bytes are read in place.
  private static void encodedImagesToJava() {
    EncodedImage noQp = VideoProbe.nativeImageToJava(-1);
    check(noQp.qp == null, "QP -1 -> null");
    EncodedImage withQp = VideoProbe.nativeImageToJava(31);
    checkEq(31, withQp.qp, "QP 31");
    checkEq(320, withQp.encodedWidth, "encoded width");
    checkEq(180, withQp.encodedHeight, "encoded height");
    checkEq(42_000_000L, withQp.captureTimeNs, "capture time ms -> ns");
    checkEq(EncodedImage.FrameType.VideoFrameKey, withQp.frameType, "frame type");
    checkEq(90, withQp.rotation, "rotation");
    check(withQp.completeFrame && withQp.supportsRetain && withQp.releaseCallback == null,
        "complete, retain flag true, no release callback");
    checkEq(3, withQp.buffer.capacity(), "direct buffer over the bytes");
    checkEq((byte) 8, withQp.buffer.get(1), "bytes in place");
    VideoProbe.dropHeldImageOnNativeThread();
  }

  private static EncodedImage javaImage(boolean supportsRetain, Integer qp) {
    ByteBuffer bytes = ByteBuffer.allocateDirect(4);
    for (int i = 0; i < 4; i++) bytes.put(i, (byte) (i + 1));
    EncodedImage image = new EncodedImage(bytes, supportsRetain, null, 640, 360, 5, 
        EncodedImage.FrameType.VideoFrameDelta, 270, true, qp);
    image.spatialIndex = 1;
    return image;
  }

  // A null QP becomes -1; an image Java will not let go of is copied, so
  // reusing its buffer does not change the native bytes; a retained one is
  // read in place and released once when the native side is done.
  private static void encodedImagesFromJava() {
    EncodedImage copied = javaImage(false, null);
    checkEq("size=4 640x360 qp=-1 type=4 rotation=270 complete=1 spatial=1 bytes=1,2,3,4,",
        VideoProbe.holdJavaImage(copied), "Java image as native");
    copied.buffer.put(0, (byte) 99);
    checkEq("1,2,3,4,", VideoProbe.dropHeldImageOnNativeThread(), "copy survives reuse");
    checkEq(0, copied.releases.get(), "copied image not released");

    EncodedImage retained = javaImage(true, 17);
    checkEq("size=4 640x360 qp=17 type=4 rotation=270 complete=1 spatial=1 bytes=1,2,3,4,",
        VideoProbe.holdJavaImage(retained), "retained Java image as native");
    checkEq(1, retained.retains.get(), "retained once");
    retained.buffer.put(0, (byte) 99);
    checkEq(0, retained.releases.get(), "not released while native holds it");
    checkEq("99,2,3,4,", VideoProbe.dropHeldImageOnNativeThread(), "retained bytes read in place");
    checkEq(1, retained.releases.get(), "released once when the native image died");
  }

  // ---- checks ------------------------------------------------------------------

  private VideoJvmTests() {}
}
