package com.norvane.vexo.jnitest;

import com.norvane.vexo.core.EncodedImage;
import com.norvane.vexo.core.JavaI420Buffer;
import com.norvane.vexo.core.VideoCodecStatus;
import com.norvane.vexo.core.VideoDecoder;
import com.norvane.vexo.core.VideoFrame;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.List;

/**
 * A Java decoder that echoes: it keeps the capture time of every image it is
 * given and, when told, hands a frame with that time back through the
 * callback of its last init; its statuses are scripted.
 */
class EchoDecoder implements VideoDecoder {
  final List<String> calls = new ArrayList<>();
  final List<Long> decodedCaptureTimesNs = new ArrayList<>();
  final ArrayDeque<VideoCodecStatus> decodeStatuses = new ArrayDeque<>();
  VideoCodecStatus initStatus = VideoCodecStatus.OK;
  Callback callback;

  @Override public VideoCodecStatus initDecode(Settings settings, Callback decodeCallback) {
    calls.add("init(" + settings.numberOfCores + "," + settings.width + "x" + settings.height + ")");
    callback = decodeCallback;
    return initStatus;
  }

  @Override public VideoCodecStatus release() {
    calls.add("release");
    return VideoCodecStatus.OK;
  }

  @Override public VideoCodecStatus decode(EncodedImage frame, DecodeInfo info) {
    calls.add("decode");
    decodedCaptureTimesNs.add(frame.getCaptureTimeNs());
    VideoCodecStatus status = decodeStatuses.poll();
    return status != null ? status : VideoCodecStatus.OK;
  }

  @Override public boolean getPrefersLateDecoding() { return true; }
  @Override public String getImplementationName() { return "EchoDecoder"; }

  /** Hands a 2x2 frame with this capture time back, with decode time 5. */
  void emit(long timestampNs, Integer qp) {
    JavaI420Buffer buffer = JavaI420Buffer.allocate(2, 2);
    VideoFrame frame = new VideoFrame(buffer, 0, timestampNs);
    callback.onDecodedFrame(frame, 5, qp);
    frame.release();
  }

  String takeCalls() {
    String joined = String.join(";", calls);
    calls.clear();
    return joined;
  }
}
