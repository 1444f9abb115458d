package com.norvane.vexo.enginetest;

import com.norvane.vexo.internal.VideoCapturerDevice;

/** The Android capture backends against VideoCapturerDevice in a real JVM. */
public final class CaptureJvmTests {
  private static int failures;

  private static void nativeResult(String result, String what) {
    if (!result.isEmpty()) {
      failures++;
      System.out.println("FAIL: " + what + ": " + result);
    }
  }

  public static int run() throws Exception {
    failures = 0;
    VideoCapturerDevice.takeCalls();
    nativeResult(CaptureProbe.cameraBackend(), "camera backend");
    CapturerWithoutStop withoutStop = new CapturerWithoutStop();
    nativeResult(CaptureProbe.cameraBackendWithoutStop(withoutStop), "camera backend without stopCapture");
    if (CapturerWithoutStop.inits != 1) {
      failures++;
      System.out.println("FAIL: init on the capturer without stopCapture: " + CapturerWithoutStop.inits);
    }
    nativeResult(CaptureProbe.screenBackend(), "screen backend");
    nativeResult(CaptureProbe.captureManager(), "capture manager over the Java capturer");
    return failures;
  }

  private CaptureJvmTests() {}
}
