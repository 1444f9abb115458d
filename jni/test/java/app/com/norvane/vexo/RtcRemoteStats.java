package com.norvane.vexo;

/** One remote user's statistics. */
public class RtcRemoteStats {
  public String userId;
  public int audioPacketLoss, videoPacketLoss, width, height, frameRate, videoBitrate,
      audioSampleRate, audioBitrate, jitterBufferDelay, point2PointDelay, audioTotalBlockTime,
      audioBlockRate, videoTotalBlockTime, videoBlockRate, remoteNetworkUplinkLoss,
      remoteNetworkRTT, streamType;

  public void setUserId(String v) { userId = v; }
  public void setAudioPacketLoss(int v) { audioPacketLoss = v; }
  public void setVideoPacketLoss(int v) { videoPacketLoss = v; }
  public void setWidth(int v) { width = v; }
  public void setHeight(int v) { height = v; }
  public void setFrameRate(int v) { frameRate = v; }
  public void setVideoBitrate(int v) { videoBitrate = v; }
  public void setAudioSampleRate(int v) { audioSampleRate = v; }
  public void setAudioBitrate(int v) { audioBitrate = v; }
  public void setJitterBufferDelay(int v) { jitterBufferDelay = v; }
  public void setPoint2PointDelay(int v) { point2PointDelay = v; }
  public void setAudioTotalBlockTime(int v) { audioTotalBlockTime = v; }
  public void setAudioBlockRate(int v) { audioBlockRate = v; }
  public void setVideoTotalBlockTime(int v) { videoTotalBlockTime = v; }
  public void setVideoBlockRate(int v) { videoBlockRate = v; }
  public void setRemoteNetworkUplinkLoss(int v) { remoteNetworkUplinkLoss = v; }
  public void setRemoteNetworkRTT(int v) { remoteNetworkRTT = v; }
  public void setStreamType(int v) { streamType = v; }

  @Override
  public String toString() {
    return "remote{\"" + userId + "\"," + audioPacketLoss + "," + streamType + "}";
  }
}
