package com.norvane.vexo.core;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;

/** Test-only stand-in of the SDK's RtpTransceiver: a handle owning one native reference. */
public class RtpTransceiver {
  /** Transceivers disposed, in order. */
  public static final List<RtpTransceiver> disposed = new CopyOnWriteArrayList<>();

  public enum RtpTransceiverDirection {
    SEND_RECV(0),
    SEND_ONLY(1),
    RECV_ONLY(2),
    INACTIVE(3);

    private final int nativeIndex;

    RtpTransceiverDirection(int nativeIndex) {
      this.nativeIndex = nativeIndex;
    }

    int getNativeIndex() {
      return nativeIndex;
    }

    static RtpTransceiverDirection fromNativeIndex(int nativeIndex) {
      for (RtpTransceiverDirection type : RtpTransceiverDirection.values()) {
        if (type.nativeIndex == nativeIndex) return type;
      }
      throw new IllegalArgumentException("Uknown native RtpTransceiverDirection type" + nativeIndex);
    }
  }

  public static final class RtpTransceiverInit {
    private final RtpTransceiverDirection direction;
    private final List<String> streamIds;
    private final List<RtpParameters.Encoding> sendEncodings;

    public RtpTransceiverInit(RtpTransceiverDirection direction, List<String> streamIds,
        List<RtpParameters.Encoding> sendEncodings) {
      this.direction = direction;
      this.streamIds = new ArrayList<>(streamIds);
      this.sendEncodings = new ArrayList<>(sendEncodings);
    }

    public RtpTransceiverInit(RtpTransceiverDirection direction) {
      this(direction, Collections.emptyList(), Collections.emptyList());
    }

    int getDirectionNativeIndex() {
      return direction.getNativeIndex();
    }

    List<String> getStreamIds() {
      return new ArrayList<>(streamIds);
    }

    List<RtpParameters.Encoding> getSendEncodings() {
      return new ArrayList<>(sendEncodings);
    }
  }

  private long nativeRtpTransceiver;

  public RtpTransceiver(long nativeRtpTransceiver) {
    this.nativeRtpTransceiver = nativeRtpTransceiver;
  }

  public MediaStreamTrack.MediaType getMediaType() {
    return nativeGetMediaType(nativeRtpTransceiver);
  }

  public String getMid() {
    return nativeGetMid(nativeRtpTransceiver);
  }

  public RtpSender getSender() {
    return nativeGetSender(nativeRtpTransceiver);
  }

  public RtpReceiver getReceiver() {
    return nativeGetReceiver(nativeRtpTransceiver);
  }

  public boolean isStopped() {
    return nativeStopped(nativeRtpTransceiver);
  }

  public RtpTransceiverDirection getDirection() {
    return nativeDirection(nativeRtpTransceiver);
  }

  public RtpTransceiverDirection getCurrentDirection() {
    return nativeCurrentDirection(nativeRtpTransceiver);
  }

  public void setDirection(RtpTransceiverDirection direction) {
    nativeSetDirection(nativeRtpTransceiver, direction);
  }

  public void stop() {
    nativeStop(nativeRtpTransceiver);
  }

  public void dispose() {
    disposed.add(this);
    JniCommon.nativeReleaseRef(nativeRtpTransceiver);
    nativeRtpTransceiver = 0;
  }

  private static native MediaStreamTrack.MediaType nativeGetMediaType(long rtpTransceiver);
  private static native String nativeGetMid(long rtpTransceiver);
  private static native RtpSender nativeGetSender(long rtpTransceiver);
  private static native RtpReceiver nativeGetReceiver(long rtpTransceiver);
  private static native boolean nativeStopped(long rtpTransceiver);
  private static native RtpTransceiverDirection nativeDirection(long rtpTransceiver);
  private static native RtpTransceiverDirection nativeCurrentDirection(long rtpTransceiver);
  private static native void nativeStop(long rtpTransceiver);
  private static native void nativeSetDirection(long rtpTransceiver,
      RtpTransceiverDirection rtpTransceiverDirection);
}
