package com.norvane.vexo.jnitest;

import com.norvane.vexo.core.VideoFrame;

/** Benchmarks of the video bridge's native entries, run by libbenchmark. */
final class VideoBenchmarkProbe {
  static native String benchmarkFrameCaptured(VideoFrame.Buffer buffer, String name);

  private VideoBenchmarkProbe() {}
}
