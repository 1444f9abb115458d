package org.vrtc.test;

/** Test-only natives of the engine's JVM tests (ovelo_jni_probe.cc). */
final class OveloProbe {
  static native int logThreshold();

  static native String roundTripString(String text);

  static native long createEngineDevice(Object context);

  static native int engineCall(long device, String operation, int argument);

  static native void destroyEngineDevice(long device);

  static native long newCountingTransport();

  static native int transportCaptures(long transport);

  static native void deleteTransport(long transport);

  static native int admCall(long adm, String operation, long argument);

  static native int releaseIsLast(long pointer);

  static native long createNetworkMonitor(boolean reportCellularGenerations);

  static native long monitorHandle(long monitor);

  static native void endNetworkMonitorHere(long monitor);

  static native void recreateNetworkMonitorInPlace(long monitor);

  static native void holdNextChange(long monitor);

  static native void endMonitorOnNextChange(long monitor);

  static native boolean waitForHeldChange(long monitor);

  static native void releaseHeldChange(long monitor);

  static native long countAfterHeldChange(long monitor);

  static native boolean networkThreadHasQueuedTask(long monitor);

  static native void captureLog(boolean on);

  static native int logCount(String text);

  static native long networkQuery(long monitor, String operation, String argument);

  static native void destroyNetworkMonitor(long monitor);

  private OveloProbe() {}
}
