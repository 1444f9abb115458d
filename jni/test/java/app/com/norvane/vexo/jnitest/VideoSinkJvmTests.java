package com.norvane.vexo.jnitest;

import static com.norvane.vexo.jnitest.JvmChecks.check;
import static com.norvane.vexo.jnitest.JvmChecks.checkEq;
import static com.norvane.vexo.jnitest.JvmChecks.fail;

import com.norvane.vexo.core.JavaI420Buffer;
import com.norvane.vexo.core.NativeCapturerObserver;
import com.norvane.vexo.core.VideoFrame;
import com.norvane.vexo.core.VideoSink;
import com.norvane.vexo.core.VideoTrack;
import com.norvane.vexo.core.WrappedNativeI420Buffer;
import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.List;

/** Java renderers behind native tracks: the sink wrapper and VideoTrack's sink natives. */
final class VideoSinkJvmTests {
  static int run() {
    final int failuresBefore = JvmChecks.failures();
    framesThroughTrack();
    javaBufferReachesSinkAndIsReleased();
    nativeFrameOnNativeThread();
    freedSinkLetsGoOfJava();
    return JvmChecks.failures() - failuresBefore;
  }

  /** Records each frame it sees and how many counts its buffer had outstanding then. */
  private static final class RecordingSink implements VideoSink {
    final List<String> frames = new ArrayList<>();
    VideoFrame.Buffer lastBuffer;
    int outstandingDuringCall = -1;
    Thread lastThread;

    @Override public synchronized void onFrame(VideoFrame frame) {
      VideoFrame.Buffer buffer = frame.getBuffer();
      String type = buffer instanceof WrappedNativeI420Buffer ? "native"
          : buffer instanceof JavaI420Buffer ? "java" : buffer.getClass().getSimpleName();
      frames.add(type + " " + buffer.getWidth() + "x" + buffer.getHeight() + " rotation="
          + frame.getRotation() + " ns=" + frame.getTimestampNs());
      lastBuffer = buffer;
      lastThread = Thread.currentThread();
      if (buffer instanceof JavaI420Buffer) {
        JavaI420Buffer counted = (JavaI420Buffer) buffer;
        outstandingDuringCall = counted.retains.get() - counted.releases.get();
      }
    }

    synchronized String take() {
      String joined = String.join(";", frames);
      frames.clear();
      return joined;
    }
  }

  private static JavaI420Buffer buffer(int width, int height) {
    return JavaI420Buffer.allocate(width, height);
  }

  // A captured frame goes Java capturer -> native source -> track -> Java
  // sink, unrotated; after removal the sink sees nothing more; freeing 0 is
  // harmless.
  private static void framesThroughTrack() {
    long rig = VideoSinkProbe.createTrackRig();
    long track = VideoSinkProbe.track(rig);
    NativeCapturerObserver observer = new NativeCapturerObserver(VideoSinkProbe.source(rig));
    RecordingSink sink = new RecordingSink();
    long nativeSink = VideoTrack.nativeWrapSink(sink);
    check(nativeSink != 0, "a native sink address");
    VideoTrack.nativeAddSink(track, nativeSink);
    observer.onFrameCaptured(new VideoFrame(buffer(8, 6), 90, 7_000_000L));
    checkEq("native 8x6 rotation=90 ns=7000000", sink.take(), "frame through the track");
    VideoTrack.nativeRemoveSink(track, nativeSink);
    observer.onFrameCaptured(new VideoFrame(buffer(8, 6), 0, 8_000_000L));
    checkEq("", sink.take(), "nothing after the sink was removed");
    VideoTrack.nativeFreeSink(nativeSink);
    VideoTrack.nativeFreeSink(0);
    VideoSinkProbe.destroyTrackRig(rig);
  }

  // A frame over a Java buffer reaches the sink with that very buffer, held
  // during the call and given back exactly once after it.
  private static void javaBufferReachesSinkAndIsReleased() {
    RecordingSink sink = new RecordingSink();
    long nativeSink = VideoTrack.nativeWrapSink(sink);
    JavaI420Buffer java = buffer(4, 2);
    VideoSinkProbe.deliverJavaFrame(nativeSink, new VideoFrame(java, 180, 3_000_000L));
    checkEq("java 4x2 rotation=180 ns=3000000", sink.take(), "the Java frame");
    check(sink.lastBuffer == java, "the sink got the same Java buffer");
    check(sink.outstandingDuringCall >= 1, "the buffer was held during onFrame");
    checkEq(java.retains.get(), java.releases.get(), "every count given back after onFrame");
    VideoTrack.nativeFreeSink(nativeSink);
  }

  // A native frame delivered on a native thread: the thread is attached, the
  // sink sees a wrapper of the native planes, and the frame's release gives
  // the native reference back.
  private static void nativeFrameOnNativeThread() {
    RecordingSink sink = new RecordingSink();
    long nativeSink = VideoTrack.nativeWrapSink(sink);
    check(VideoSinkProbe.deliverNativeFrameOnNativeThread(nativeSink, 6, 4, 1234),
        "the native buffer is gone after the call");
    checkEq("native 6x4 rotation=0 ns=1234000", sink.take(), "the native frame");
    check(sink.lastThread != Thread.currentThread(), "delivered on the native thread");
    VideoTrack.nativeFreeSink(nativeSink);
  }

  // Freeing the wrapper drops its global reference: the Java sink becomes
  // collectable.
  private static void freedSinkLetsGoOfJava() {
    RecordingSink sink = new RecordingSink();
    WeakReference<RecordingSink> weak = new WeakReference<>(sink);
    long nativeSink = VideoTrack.nativeWrapSink(sink);
    sink = null;
    System.gc();
    check(weak.get() != null, "a wrapped sink stays reachable");
    VideoTrack.nativeFreeSink(nativeSink);
    long deadline = System.nanoTime() + 10_000_000_000L;
    while (weak.get() != null && System.nanoTime() < deadline) {
      System.gc();
      Thread.yield();
    }
    check(weak.get() == null, "a freed sink is collectable");
  }

  private VideoSinkJvmTests() {}
}
