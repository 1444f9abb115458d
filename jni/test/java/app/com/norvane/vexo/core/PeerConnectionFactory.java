package com.norvane.vexo.core;

import android.content.Context;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;

/**
 * Test-only stand-in of the SDK's PeerConnectionFactory: its natives with
 * their exact signatures, the options it hands the native side, and the three
 * thread-ready callbacks, recorded with the thread they ran on.
 */
public class PeerConnectionFactory {
  /** "onNetworkThreadReady@network_thread"-style records, in arrival order. */
  public static final List<String> readyCallbacks = new CopyOnWriteArrayList<>();

  public static class Options {
    public int networkIgnoreMask;
    public boolean disableEncryption;
    public boolean disableNetworkMonitor;

    int getNetworkIgnoreMask() {
      return networkIgnoreMask;
    }

    boolean getDisableEncryption() {
      return disableEncryption;
    }

    boolean getDisableNetworkMonitor() {
      return disableNetworkMonitor;
    }
  }

  private long nativeFactory;

  PeerConnectionFactory(long nativeFactory) {
    this.nativeFactory = nativeFactory;
  }

  /** A factory over the given native modules (addresses as the natives take them). */
  public static PeerConnectionFactory create(Options options, long audioDeviceModule,
      long audioEncoderFactory, long audioDecoderFactory, long audioProcessing) {
    return nativeCreatePeerConnectionFactory(new Context(), options, audioDeviceModule,
        audioEncoderFactory, audioDecoderFactory, null, null, audioProcessing, 0, 0, 0, 0);
  }

  public PeerConnection createPeerConnection(PeerConnection.RTCConfiguration config,
      MediaConstraints constraints, PeerConnection.Observer observer,
      SSLCertificateVerifier verifier) {
    long nativeObserver = PeerConnection.createNativePeerConnectionObserver(observer);
    if (nativeObserver == 0) return null;
    long nativePeerConnection =
        nativeCreatePeerConnection(nativeFactory, config, constraints, nativeObserver, verifier);
    if (nativePeerConnection == 0) return null;
    return new PeerConnection(nativePeerConnection);
  }

  /** As above, with a raw observer address: the native side owns it either way. */
  public long createPeerConnectionRaw(PeerConnection.RTCConfiguration config,
      MediaConstraints constraints, long nativeObserver) {
    return nativeCreatePeerConnection(nativeFactory, config, constraints, nativeObserver, null);
  }

  public MediaStream createLocalMediaStream(String label) {
    return new MediaStream(nativeCreateLocalMediaStream(nativeFactory, label));
  }

  public AudioSource createAudioSource(MediaConstraints constraints) {
    return new AudioSource(nativeCreateAudioSource(nativeFactory, constraints));
  }

  public AudioTrack createAudioTrack(String id, AudioSource source) {
    return new AudioTrack(nativeCreateAudioTrack(nativeFactory, id, source.getNativeMediaSource()));
  }

  public boolean startAecDump(int fileDescriptor, int fileSizeLimitBytes) {
    return nativeStartAecDump(nativeFactory, fileDescriptor, fileSizeLimitBytes);
  }

  public void stopAecDump() {
    nativeStopAecDump(nativeFactory);
  }

  public long getNativePeerConnectionFactory() {
    return nativeGetNativePeerConnectionFactory(nativeFactory);
  }

  public long getNativeOwnedFactoryAndThreads() {
    return nativeFactory;
  }

  public void dispose() {
    nativeFreeFactory(nativeFactory);
    nativeFactory = 0;
  }

  private void onNetworkThreadReady() {
    readyCallbacks.add("onNetworkThreadReady@" + Thread.currentThread().getName());
  }

  private void onWorkerThreadReady() {
    readyCallbacks.add("onWorkerThreadReady@" + Thread.currentThread().getName());
  }

  private void onSignalingThreadReady() {
    readyCallbacks.add("onSignalingThreadReady@" + Thread.currentThread().getName());
  }

  public static native void nativeInitializeAndroidGlobals();
  public static native void nativeInitializeFieldTrials(String fieldTrialsInitString);
  public static native String nativeFindFieldTrialsFullName(String name);
  public static native void nativeInitializeInternalTracer();
  public static native void nativeShutdownInternalTracer();
  public static native boolean nativeStartInternalTracingCapture(String tracingFilename);
  public static native void nativeStopInternalTracingCapture();
  public static native PeerConnectionFactory nativeCreatePeerConnectionFactory(Context context,
      Options options, long nativeAudioDeviceModule, long audioEncoderFactory,
      long audioDecoderFactory, /* VideoEncoderFactory, whose Java class the encoder wrapper brings */
      Object encoderFactory,
      VideoDecoderFactory decoderFactory, long nativeAudioProcessor,
      long nativeFecControllerFactory, long nativeNetworkControllerFactory,
      long nativeNetworkStatePredictorFactory, long mediaTransportFactory);
  public static native long nativeCreatePeerConnection(long factory,
      PeerConnection.RTCConfiguration rtcConfig, MediaConstraints constraints, long nativeObserver,
      SSLCertificateVerifier sslCertificateVerifier);
  public static native long nativeCreateLocalMediaStream(long factory, String label);
  public static native long nativeCreateVideoSource(long factory, boolean isScreencast,
      boolean alignTimestamps);
  public static native long nativeCreateVideoTrack(long factory, String id, long nativeVideoSource);
  public static native long nativeCreateAudioSource(long factory, MediaConstraints constraints);
  public static native long nativeCreateAudioTrack(long factory, String id, long nativeSource);
  public static native boolean nativeStartAecDump(long factory, int fileDescriptor,
      int fileSizeLimitBytes);
  public static native void nativeStopAecDump(long factory);
  public static native void nativeFreeFactory(long factory);
  public static native long nativeGetNativePeerConnectionFactory(long factory);
  public static native void nativeInjectLoggable(JNILogging jniLogging, int severity);
  public static native void nativeDeleteLoggable();
  public static native void nativePrintStackTrace(int tid);
  public static native void nativePrintStackTracesOfRegisteredThreads();
}
