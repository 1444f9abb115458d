package com.norvane.vexo.core;

/** Camera timestamps translated onto the system clock. */
public class TimestampAligner {
  public static native long nativeRtcTimeNanos();
  public static native long nativeCreateTimestampAligner();
  public static native void nativeReleaseTimestampAligner(long timestampAligner);
  public static native long nativeTranslateTimestamp(long timestampAligner, long cameraTimeNs);
}
