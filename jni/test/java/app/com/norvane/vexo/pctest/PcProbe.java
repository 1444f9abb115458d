package com.norvane.vexo.pctest;

import com.norvane.vexo.core.DataChannel;
import com.norvane.vexo.core.PeerConnection;
import com.norvane.vexo.core.RTCStatsCollectorCallback;
import com.norvane.vexo.core.RtpParameters;

/** Natives of the peer-connection API's test library (jni/test/pc_api_probe.cc). */
public final class PcProbe {
  /** JNI global references held right now (JVMTI heap roots of that kind). */
  public static native long countJniGlobalRefs();

  public static native boolean factoryHasNetworkMonitor(long ownedFactory);
  public static native boolean factoryHasAudioProcessing(long ownedFactory);
  public static native int openDescriptor(String path);
  public static native boolean isDescriptorOpen(int fd, String path);
  public static native void deliverProbeStats(RTCStatsCollectorCallback callback, int objects);
  public static native long statsConversionNanos(int objects, int iterations);
  public static native void observerScenario(PeerConnection.Observer observer, long nativePc);

  public static native boolean sendNative(DataChannel channel, int count, int size);

  // RTP values, data channel inits and observer events (jni/test/pc_rtp_probe.cc).
  public static native RtpParameters probeParameters();
  public static native RtpParameters roundTripParameters(RtpParameters parameters);
  public static native String[] nativeEncodingForms(RtpParameters parameters);
  public static native String nativeDataChannelInit(DataChannel.Init init);
  public static native void firstPacketFromNativeThread(long nativeReceiver);
  public static native long audioTrackWithoutSource();
  public static native void addTrackScenario(PeerConnection.Observer observer, long nativePc);
  public static native void removeUnknownStream(PeerConnection.Observer observer);
  public static native long sigpipeHandler();

  private PcProbe() {}
}
