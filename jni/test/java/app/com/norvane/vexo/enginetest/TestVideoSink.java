package com.norvane.vexo.enginetest;

import java.util.concurrent.atomic.AtomicInteger;

/** A view's sink: counts the frames native code hands it. */
public class TestVideoSink {
  public final AtomicInteger frames = new AtomicInteger();
  public volatile int lastWidth;
  public volatile int lastHeight;
  public volatile long lastTimestampUs;

  public void onFrame(int width, int height, long timestampUs) {
    lastWidth = width;
    lastHeight = height;
    lastTimestampUs = timestampUs;
    frames.incrementAndGet();
  }
}
