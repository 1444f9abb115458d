package com.norvane.vexo.internal;

import com.norvane.vexo.core.EglBase;
import com.norvane.vexo.core.JavaI420Buffer;
import com.norvane.vexo.core.NativeCapturerObserver;
import com.norvane.vexo.core.VideoFrame;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;

/** Test stand-in for the SDK's capture object: the calls the engine makes. */
public class VideoCapturerDevice {
  public static final EglBase.Context SHARED_CONTEXT = new EglBase.Context() {};
  public static final AtomicInteger constructed = new AtomicInteger();
  public static final AtomicInteger destroyed = new AtomicInteger();
  public static volatile boolean lastFlag = true;

  // Capture calls in order ("init(front,1280x720@25)", "stopCapture", ...),
  // what the camera answers, and the method that throws next.
  private static final List<String> calls = new ArrayList<>();
  public static volatile boolean torchAnswer = true;
  public static volatile float zoomMaxRatio = 1.0f;
  public static volatile String throwNext = "";
  private static volatile long nativeSource;

  public VideoCapturerDevice(boolean flag) {
    lastFlag = flag;
    constructed.incrementAndGet();
  }

  public EglBase.Context getSharedEGLContext() {
    return SHARED_CONTEXT;
  }

  public void onDestroy() {
    destroyed.incrementAndGet();
    record("onDestroy");
  }

  /** The calls since the last take, joined by ";". */
  public static synchronized String takeCalls() {
    String joined = String.join(";", calls);
    calls.clear();
    return joined;
  }

  /** The observer of the native source at that address; null for 0. */
  public static native NativeCapturerObserver nativeGetJavaVideoCapturerObserver(long nativeSource);

  /** Delivers one frame through the observer of the last init's source. */
  public static void deliverFrame(int width, int height, int rotation) {
    NativeCapturerObserver observer = nativeGetJavaVideoCapturerObserver(nativeSource);
    JavaI420Buffer buffer = JavaI420Buffer.allocate(width, height);
    observer.onFrameCaptured(new VideoFrame(buffer, rotation, 40_000_000L));
  }

  static synchronized void record(String call) {
    calls.add(call);
  }

  static void maybeThrow(String method) {
    if (method.equals(throwNext)) {
      throwNext = "";
      throw new IllegalStateException(method + " failed");
    }
  }

  public void init(long nativePtr, String deviceName, int width, int height, int fps) {
    record("init(" + deviceName + "," + width + "x" + height + "@" + fps + ")");
    maybeThrow("init");
    nativeSource = nativePtr;
    nativeGetJavaVideoCapturerObserver(nativePtr).onCapturerStarted(true);
  }

  public void stopCapture() {
    record("stopCapture");
    maybeThrow("stopCapture");
  }

  public int setCameraZoomRatio(float ratio) {
    record("setCameraZoomRatio(" + ratio + ")");
    maybeThrow("setCameraZoomRatio");
    return 0;
  }

  public boolean enableCameraTorch(boolean enable) {
    record("enableCameraTorch(" + enable + ")");
    return torchAnswer;
  }

  public int setCameraFocusPosition(float x, float y) {
    record("setCameraFocusPosition(" + x + "," + y + ")");
    return 3;
  }

  public int enableCameraAutoFocus(boolean enable) {
    record("enableCameraAutoFocus(" + enable + ")");
    return 0;
  }

  public void setCameraCapturerParam(int width, int height, int fps) {
    record("setCameraCapturerParam(" + width + "x" + height + "@" + fps + ")");
  }

  public boolean isAutoFocusEnabled() {
    return true;
  }

  public float getCameraZoomMaxRatio() {
    maybeThrow("getCameraZoomMaxRatio");
    return zoomMaxRatio;
  }

  public void needBeautyEffect(boolean need) {
    record("needBeautyEffect(" + need + ")");
    maybeThrow("needBeautyEffect");
  }

  public void setWhitenessLevel(float level) {
    record("setWhitenessLevel(" + level + ")");
  }

  public void setBeautyLevel(float level) {
    record("setBeautyLevel(" + level + ")");
  }

  public void setToneLevel(float level) {
    record("setToneLevel(" + level + ")");
  }
}
