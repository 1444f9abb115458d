package com.norvane.vexo.engine;

import com.norvane.vexo.core.VideoFrame;
import com.norvane.vexo.core.VideoSink;

/** A render view handed to the engine as a global reference; it draws nothing. */
public class VEXOVideoView implements VideoSink {
  @Override public void onFrame(VideoFrame frame) {}
}
