package com.norvane.vexo.mediacodectest;

import android.media.MediaCodecFaultScript;

/**
 * The native MediaCodec encoder and decoder over the SDK's Java classes and
 * the desktop stand-in of the platform codec: each scenario runs in native
 * code (MediaCodecProbe) and answers the checks that failed.
 */
public final class NativeCodecTests {
  public static int run(String group) {
    if (group.equals("mediacodec_benchmark")) {
      MediaCodecProbe.setNoOpCodec(true);
      System.out.println(MediaCodecProbe.benchmark());
      MediaCodecProbe.setNoOpCodec(false);
      return 0;
    }
    int failures = 0;
    for (String scenario : MediaCodecProbe.scenarios()) {
      MediaCodecFaultScript.reset();
      String result = MediaCodecProbe.run(scenario);
      if (result.isEmpty()) {
        System.out.println("ok " + scenario);
      } else {
        failures++;
        System.out.println("FAIL: " + scenario + ": " + result);
      }
    }
    MediaCodecFaultScript.reset();
    return failures;
  }

  private NativeCodecTests() {}
}

/** Natives of the probe library's scenarios. */
final class MediaCodecProbe {
  static native String[] scenarios();
  /** "" when every check of `scenario` passed, else the failed checks. */
  static native String run(String scenario);
  /** libbenchmark's report of the encoder's byte-buffer path at 720p. */
  static native String benchmark();

  static void setNoOpCodec(boolean value) {
    com.norvane.vexo.core.MediaCodecVideoEncoder.noOpCodec = value;
  }

  private MediaCodecProbe() {}
}
