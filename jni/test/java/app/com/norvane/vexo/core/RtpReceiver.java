package com.norvane.vexo.core;

import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;

/** Test-only stand-in of the SDK's RtpReceiver: a handle owning one native reference. */
public class RtpReceiver {
  /** Receivers disposed, in order, by their id when known at creation. */
  public static final List<RtpReceiver> disposed = new CopyOnWriteArrayList<>();
  /** For each receiver disposed, how many transceivers had been disposed before it. */
  public static final List<Integer> transceiversDisposedBefore = new CopyOnWriteArrayList<>();

  public interface Observer {
    void onFirstPacketReceived(MediaStreamTrack.MediaType mediaType);
  }

  private long nativeRtpReceiver;
  private long nativeObserver;

  public RtpReceiver(long nativeRtpReceiver) {
    this.nativeRtpReceiver = nativeRtpReceiver;
  }

  public MediaStreamTrack track() {
    long nativeTrack = nativeGetTrack(nativeRtpReceiver);
    return nativeTrack == 0 ? null : new MediaStreamTrack(nativeTrack);
  }

  public boolean setParameters(RtpParameters parameters) {
    return parameters != null && nativeSetParameters(nativeRtpReceiver, parameters);
  }

  public RtpParameters getParameters() {
    return nativeGetParameters(nativeRtpReceiver);
  }

  public String id() {
    return nativeGetId(nativeRtpReceiver);
  }

  public void setObserver(Observer observer) {
    if (nativeObserver != 0) nativeUnsetObserver(nativeRtpReceiver, nativeObserver);
    nativeObserver = nativeSetObserver(nativeRtpReceiver, observer);
  }

  /** The native receiver, for the tests' probe. */
  public long getNativeRtpReceiver() {
    return nativeRtpReceiver;
  }

  public void unsetObserver(long observer) {
    nativeUnsetObserver(nativeRtpReceiver, observer);
  }

  public void dispose() {
    disposed.add(this);
    transceiversDisposedBefore.add(RtpTransceiver.disposed.size());
    if (nativeObserver != 0) {
      nativeUnsetObserver(nativeRtpReceiver, nativeObserver);
      nativeObserver = 0;
    }
    JniCommon.nativeReleaseRef(nativeRtpReceiver);
    nativeRtpReceiver = 0;
  }

  private static native long nativeGetTrack(long rtpReceiver);
  private static native boolean nativeSetParameters(long rtpReceiver, RtpParameters parameters);
  private static native RtpParameters nativeGetParameters(long rtpReceiver);
  private static native String nativeGetId(long rtpReceiver);
  private static native long nativeSetObserver(long rtpReceiver, Observer observer);
  private static native void nativeUnsetObserver(long rtpReceiver, long nativeObserver);
  private static native void nativeSetFrameDecryptor(long rtpReceiver, long nativeFrameDecryptor);
}
