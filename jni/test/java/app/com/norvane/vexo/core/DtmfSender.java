package com.norvane.vexo.core;

/** Test-only stand-in of the SDK's DtmfSender. */
public class DtmfSender {
  private long nativeDtmfSender;

  public DtmfSender(long nativeDtmfSender) {
    this.nativeDtmfSender = nativeDtmfSender;
  }

  public boolean canInsertDtmf() {
    return nativeCanInsertDtmf(nativeDtmfSender);
  }

  public boolean insertDtmf(String tones, int duration, int interToneGap) {
    return nativeInsertDtmf(nativeDtmfSender, tones, duration, interToneGap);
  }

  public String tones() {
    return nativeTones(nativeDtmfSender);
  }

  public int duration() {
    return nativeDuration(nativeDtmfSender);
  }

  public int interToneGap() {
    return nativeInterToneGap(nativeDtmfSender);
  }

  public void dispose() {
    JniCommon.nativeReleaseRef(nativeDtmfSender);
    nativeDtmfSender = 0;
  }

  private static native boolean nativeCanInsertDtmf(long dtmfSender);
  private static native boolean nativeInsertDtmf(long dtmfSender, String tones, int duration,
      int interToneGap);
  private static native String nativeTones(long dtmfSender);
  private static native int nativeDuration(long dtmfSender);
  private static native int nativeInterToneGap(long dtmfSender);
}
