package com.norvane.vexo.enginetest;

/** Natives of the engine's JVM test library; each returns its failures, "" when none. */
final class EngineProbe {
  static native String deviceFacts(String dataDirectory);
  static native String platformContext();
  static native String codecFactories(boolean withPlatform);
  static native String renderViews(TestVideoSink first, TestVideoSink second);

  private EngineProbe() {}
}
