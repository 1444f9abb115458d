package com.norvane.vexo.util;

import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;

/** Device facts for native code; the tests set the answers. */
public class DeviceUtils {
  public static final Map<String, String> values = new ConcurrentHashMap<>();
  public static final AtomicInteger uniqueIdCalls = new AtomicInteger();

  private static String value(String name) {
    return values.getOrDefault(name, "");
  }

  static String getDeviceMode() { return value("getDeviceMode"); }
  static String getDeviceType() { return value("getDeviceType"); }
  static String getOsType() { return value("getOsType"); }
  static String getSdkType() { return value("getSdkType"); }
  static String getOsVersion() { return value("getOsVersion"); }
  static String getUniqueDeviceId() {
    uniqueIdCalls.incrementAndGet();
    return value("getUniqueDeviceId");
  }
  static String getCpuCoreCount() { return value("getCpuCoreCount"); }
  static String getCpuMaxFreq() { return value("getCpuMaxFreq"); }
  static String getCpuName() { return value("getCpuName"); }
  static String getSdkVersion() { return value("getSdkVersion"); }
  static String getTotalMemory() { return value("getTotalMemory"); }
}
