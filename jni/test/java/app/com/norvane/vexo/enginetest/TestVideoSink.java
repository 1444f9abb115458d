package com.norvane.vexo.enginetest;

import com.norvane.vexo.core.VideoFrame;
import com.norvane.vexo.core.VideoSink;
import java.util.concurrent.atomic.AtomicInteger;

/** A view's sink: counts the frames native code hands it. */
public class TestVideoSink implements VideoSink {
  public final AtomicInteger frames = new AtomicInteger();
  public volatile int lastWidth;
  public volatile int lastHeight;
  public volatile long lastTimestampUs;

  @Override public void onFrame(VideoFrame frame) {
    lastWidth = frame.getBuffer().getWidth();
    lastHeight = frame.getBuffer().getHeight();
    lastTimestampUs = frame.getTimestampNs() / 1000;
    frames.incrementAndGet();
  }
}
