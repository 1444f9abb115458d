package com.norvane.vexo.enginetest;

/** Natives of the capture backends' JVM test; each returns its failures, "" when none. */
final class CaptureProbe {
  static native String cameraBackend();
  static native String cameraBackendWithoutStop(CapturerWithoutStop capturer);
  static native String screenBackend();
  static native String captureManager();

  private CaptureProbe() {}
}
