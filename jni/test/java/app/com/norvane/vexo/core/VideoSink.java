package com.norvane.vexo.core;

/** A renderer of video frames; the frame is valid only during the call. */
public interface VideoSink {
  void onFrame(VideoFrame frame);
}
