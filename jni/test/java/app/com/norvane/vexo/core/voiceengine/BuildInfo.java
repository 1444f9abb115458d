package com.norvane.vexo.core.voiceengine;

/** Test-only stand-in: the device facts the voiceengine classes report. */
public final class BuildInfo {
  public static String getDevice() { return "desktop"; }
  public static String getDeviceModel() { return "jvm"; }
  public static String getBrand() { return "norvane-test"; }
  public static int getSdkVersion() { return 30; }

  private BuildInfo() {}
}
