package com.norvane.vexo.jnitest;

import com.norvane.vexo.core.EncodedImage;
import com.norvane.vexo.core.VideoCodecStatus;
import com.norvane.vexo.core.VideoEncoder;
import com.norvane.vexo.core.VideoFrame;
import java.nio.ByteBuffer;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * A Java encoder that replays access units (read from files by the tests):
 * each encode call hands the next unit back through the callback of its last
 * init, with the frame's RTP timestamp and capture time, either at once or
 * when told (as a hardware encoder's output thread would). Calls and
 * arguments are recorded; statuses are scripted.
 */
class ReplayEncoder implements VideoEncoder {
  final List<String> calls = new ArrayList<>();
  final ArrayDeque<byte[]> units = new ArrayDeque<>();
  final ArrayDeque<VideoCodecStatus> encodeStatuses = new ArrayDeque<>();
  final ArrayDeque<VideoCodecStatus> rateStatuses = new ArrayDeque<>();
  final List<EncodedImage> delivered = new ArrayList<>();
  final ArrayDeque<EncodedImage> pending = new ArrayDeque<>();
  VideoCodecStatus initStatus = VideoCodecStatus.OK;
  VideoCodecStatus releaseStatus = VideoCodecStatus.OK;
  ScalingSettings scaling = ScalingSettings.OFF;
  ResolutionBitrateLimits[] limits = new ResolutionBitrateLimits[0];
  boolean deliverAtOnce = true;
  boolean retainable = true;
  boolean hardware = true;
  boolean vqc;
  Integer qp;
  int spatialIndex;
  Settings lastSettings;
  BitrateAllocation lastAllocation;
  int lastFramerate = -1;
  boolean[] lastActive;
  Callback callback;
  String name = "ReplayEncoder";

  @Override public VideoCodecStatus initEncode(Settings settings, Callback encodeCallback) {
    calls.add("init");
    lastSettings = settings;
    callback = encodeCallback;
    return initStatus;
  }

  @Override public VideoCodecStatus release() {
    calls.add("release");
    return releaseStatus;
  }

  @Override public VideoCodecStatus encode(VideoFrame frame, EncodeInfo info) {
    VideoFrame.Buffer buffer = frame.getBuffer();
    StringBuilder types = new StringBuilder();
    for (EncodedImage.FrameType type : info.frameTypes) types.append(type.name()).append(',');
    calls.add("encode(" + frame.getTimestamp() + "," + frame.getTimestampNs() + ","
        + buffer.getWidth() + "x" + buffer.getHeight() + "," + types + ")");
    VideoCodecStatus status = encodeStatuses.poll();
    if (status != null && status.getNumber() < 0) return status;
    byte[] unit = units.poll();
    if (unit != null) {
      boolean key = info.frameTypes.length > 0
          && info.frameTypes[0] == EncodedImage.FrameType.VideoFrameKey;
      EncodedImage image = image(unit, frame.getTimestamp(), frame.getTimestampNs(), key);
      if (deliverAtOnce) {
        deliver(image);
      } else {
        pending.add(image);
      }
    }
    return status != null ? status : VideoCodecStatus.OK;
  }

  EncodedImage image(byte[] unit, long rtp, long captureTimeNs, boolean key) {
    ByteBuffer data = ByteBuffer.allocateDirect(unit.length);
    data.put(unit);
    data.rewind();
    EncodedImage image = new EncodedImage(data, retainable, null, 4, 2, captureTimeNs,
        key ? EncodedImage.FrameType.VideoFrameKey : EncodedImage.FrameType.VideoFrameDelta, 0,
        true, qp);
    image.timestamp = rtp;
    image.spatialIndex = spatialIndex;
    return image;
  }

  void deliver(EncodedImage image) {
    delivered.add(image);
    callback.onEncodedFrame(image);
  }

  /** Hands the held images back on a thread of its own, as an output thread. */
  void deliverPendingOnOutputThread() throws InterruptedException {
    Thread output = new Thread(() -> {
      EncodedImage image;
      while ((image = pending.poll()) != null) deliver(image);
    }, "ReplayEncoderOutput");
    output.start();
    output.join(60_000);
  }

  @Override public VideoCodecStatus setRateAllocation(BitrateAllocation allocation, int framerate) {
    calls.add("rates");
    lastAllocation = allocation;
    lastFramerate = framerate;
    VideoCodecStatus status = rateStatuses.poll();
    return status != null ? status : VideoCodecStatus.OK;
  }

  @Override public ScalingSettings getScalingSettings() { return scaling; }
  @Override public ResolutionBitrateLimits[] getResolutionBitrateLimits() { return limits; }
  @Override public String getImplementationName() { return name; }
  @Override public boolean isHardwareEncoder() { return hardware; }
  @Override public boolean isSupportVQC() { return vqc; }

  @Override public void OnActiveSimulcastUpdate(boolean[] activeStreams) {
    lastActive = Arrays.copyOf(activeStreams, activeStreams.length);
  }

  String takeCalls() {
    String joined = String.join(";", calls);
    calls.clear();
    return joined;
  }
}
