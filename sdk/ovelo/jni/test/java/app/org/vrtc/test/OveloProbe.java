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

  static native long monitorPointer(long monitor);

  static native long networkQuery(long monitor, String operation, String argument);

  static native void destroyNetworkMonitor(long monitor);

  private OveloProbe() {}
}
