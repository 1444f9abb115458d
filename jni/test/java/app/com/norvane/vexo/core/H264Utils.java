package com.norvane.vexo.core;

import java.util.Map;

/** H.264 helpers of the SDK. */
public class H264Utils {
  public static native boolean nativeIsSameH264Profile(
      Map<String, String> params1, Map<String, String> params2);
}
