package com.norvane.vexo.jnitest;

import com.norvane.vexo.core.CryptoOptions;
import com.norvane.vexo.core.IceCandidate;
import com.norvane.vexo.core.JNILogging;
import com.norvane.vexo.core.MediaConstraints;
import com.norvane.vexo.core.NetworkMonitorAutoDetect;
import com.norvane.vexo.core.PeerConnection;
import com.norvane.vexo.core.RtcCertificatePem;
import com.norvane.vexo.core.SSLCertificateVerifier;
import com.norvane.vexo.core.TurnCustomizer;

/** Natives of the services test library that drive the bridge services. */
final class ServicesProbe {
  // Network monitor on a native network thread.
  static native long createMonitor();
  static native void startMonitor(long rig);
  static native void stopMonitor(long rig);
  static native boolean isSocketServerBinder(long rig);
  static native void destroyMonitor(long rig);
  static native boolean destroyStartedMonitorClearsBinder(long rig);
  static native void endMonitorHere(long rig);
  static native void recreateMonitorInPlace(long rig);
  static native boolean hasSocketServerBinder(long rig);
  static native boolean holdNetworkThread(long rig);
  static native void releaseNetworkThread(long rig);
  static native int networkThreadBacklog(long rig);
  static native int adapterType(long rig, String name);
  static native int vpnUnderlyingAdapterType(long rig, String name);
  static native int wifiGateway(long rig);
  static native String signalInfo(long rig);
  static native String bindSocket(long rig, byte[] address, String name);
  static native String bindServerSocket(long rig, String name);
  static native String stubState(String library);
  static native void stubAnswer(String library, int answer);
  static native String networkInfoText(NetworkMonitorAutoDetect.NetworkInformation info);

  // Logging.
  static native int logThreshold();
  static native int minLogSeverity();
  static native void logLine(int severity, String text);
  static native void logLineOnNativeThread(int severity, String text);
  static native void installEventHook();
  static native void removeEventHook();
  static native String[] takeEvents();
  static native void enableTraces(boolean enabled);
  static native void recordTrace(String key, int code, String message);
  static native long createCountedObject();
  static native int countOf(long object);
  static native int countedObjectsDeleted();
  static native boolean createAudioProcessing();
  static native long addJniLogSink(JNILogging logging, int minSeverity);
  static native void removeJniLogSink(long sink);
  static native long linesLoggedFromSinks();
  static native String benchmarkSinks(JNILogging logging);

  // Certificates, verifier, TURN customizer.
  static native boolean certificateFromPem(String privateKey, String certificate);
  static native RtcCertificatePem pemRoundTrip(RtcCertificatePem pem);
  static native boolean verifyOnNativeThread(
      SSLCertificateVerifier verifier, String privateKey, String certificate);
  static native long nativeTurnCustomizer(TurnCustomizer customizer);
  static native long createCountingTurnCustomizer();
  static native int turnCustomizersDeleted();

  // Candidates and configuration values.
  static native String javaToNativeCandidate(IceCandidate candidate);
  static native IceCandidate nativeToJavaCandidate(String transport, String sdp, int networkType);
  static native IceCandidate nativeToJavaIceCandidate(String mid, int index, String sdp, String url);
  static native IceCandidate[] nativeToJavaCandidateArray(String transport, String[] sdps);
  static native int enumToNative(String kind, Enum<?> value);
  static native Object nativeToJavaEnum(String kind, int index);
  static native String cryptoOptions(CryptoOptions options);
  static native String mediaConstraints(MediaConstraints constraints);
  static native String convertConfiguration(
      PeerConnection.RTCConfiguration configuration, boolean presetCertificate);
  static native String defaultConfiguration();
  static native int configurationKeyType(PeerConnection.RTCConfiguration configuration);

  private ServicesProbe() {}
}
