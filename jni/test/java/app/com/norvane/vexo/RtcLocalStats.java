package com.norvane.vexo;

/** One local stream's statistics. */
public class RtcLocalStats {
  public int width, height, frameRate, videoBitrate, audioSampleRate, audioBitrate, streamType,
      audioCaptureState;

  public void setWidth(int v) { width = v; }
  public void setHeight(int v) { height = v; }
  public void setFrameRate(int v) { frameRate = v; }
  public void setVideoBitrate(int v) { videoBitrate = v; }
  public void setAudioSampleRate(int v) { audioSampleRate = v; }
  public void setAudioBitrate(int v) { audioBitrate = v; }
  public void setStreamType(int v) { streamType = v; }
  public void setAudioCaptureState(int v) { audioCaptureState = v; }

  @Override
  public String toString() { return "local{" + width + "," + audioCaptureState + "}"; }
}
