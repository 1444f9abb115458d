package com.norvane.vexo.core;

import java.util.List;

/** Test-only stand-in of the SDK's RtpSender: a handle owning one native reference. */
public class RtpSender {
  private long nativeRtpSender;

  public RtpSender(long nativeRtpSender) {
    this.nativeRtpSender = nativeRtpSender;
  }

  public boolean setTrack(MediaStreamTrack track) {
    return nativeSetTrack(nativeRtpSender, track == null ? 0 : track.getNativeMediaStreamTrack());
  }

  /** The sender's track as a new handle owning its own reference (null for none). */
  public MediaStreamTrack track() {
    long nativeTrack = nativeGetTrack(nativeRtpSender);
    return nativeTrack == 0 ? null : new MediaStreamTrack(nativeTrack);
  }

  public void setStreams(List<String> streamIds) {
    nativeSetStreams(nativeRtpSender, streamIds);
  }

  public List<String> getStreams() {
    return nativeGetStreams(nativeRtpSender);
  }

  public DtmfSender dtmf() {
    long nativeDtmf = nativeGetDtmfSender(nativeRtpSender);
    return nativeDtmf == 0 ? null : new DtmfSender(nativeDtmf);
  }

  public boolean setParameters(RtpParameters parameters) {
    return nativeSetParameters(nativeRtpSender, parameters);
  }

  public RtpParameters getParameters() {
    return nativeGetParameters(nativeRtpSender);
  }

  public String id() {
    return nativeGetId(nativeRtpSender);
  }

  public void dispose() {
    JniCommon.nativeReleaseRef(nativeRtpSender);
    nativeRtpSender = 0;
  }

  long getNativeRtpSender() {
    return nativeRtpSender;
  }

  private static native boolean nativeSetTrack(long rtpSender, long nativeTrack);
  private static native long nativeGetTrack(long rtpSender);
  private static native void nativeSetStreams(long rtpSender, List<String> streamIds);
  private static native List<String> nativeGetStreams(long rtpSender);
  private static native long nativeGetDtmfSender(long rtpSender);
  private static native boolean nativeSetParameters(long rtpSender, RtpParameters parameters);
  private static native RtpParameters nativeGetParameters(long rtpSender);
  private static native String nativeGetId(long rtpSender);
  private static native void nativeSetFrameEncryptor(long rtpSender, long nativeFrameEncryptor);
}
