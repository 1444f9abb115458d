package com.norvane.vexo.core;

/** Only the direction enum the native conversions build. */
public class RtpTransceiver {
  public enum RtpTransceiverDirection {
    SEND_RECV(0),
    SEND_ONLY(1),
    RECV_ONLY(2),
    INACTIVE(3);

    private final int nativeIndex;

    RtpTransceiverDirection(int nativeIndex) {
      this.nativeIndex = nativeIndex;
    }

    static RtpTransceiverDirection fromNativeIndex(int nativeIndex) {
      for (RtpTransceiverDirection type : RtpTransceiverDirection.values()) {
        if (type.nativeIndex == nativeIndex) return type;
      }
      throw new IllegalArgumentException("Uknown native RtpTransceiverDirection type" + nativeIndex);
    }
  }
}
