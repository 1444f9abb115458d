package com.norvane.vexo.core;

import android.content.Context;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * Test stand-in of the SDK's network monitor: records what native code asks
 * of it and answers scripted values. Like the SDK's it keeps the value that
 * names each native monitor between startMonitoring and stopMonitoring and
 * tells each of them of a connectivity change; the tests drive the other
 * natives themselves, with the value startMonitoring was last given.
 */
public class NetworkMonitor {
  private static final NetworkMonitor instance = new NetworkMonitor();

  /** The SDK level native monitors read at creation. */
  public static volatile int sdkInt = 29;

  public volatile boolean bindingSupported = true;
  public volatile int wifiGateway = 0;
  public volatile NetWorkSingalInfo signalInfo = null;
  /** Delivered from inside startMonitoring, as the SDK delivers its list. */
  public volatile NetworkMonitorAutoDetect.NetworkInformation[] listOnStart = null;

  public final List<String> calls = Collections.synchronizedList(new ArrayList<>());
  public volatile String startThread = "";
  /** What the last startMonitoring named its native monitor by. */
  public volatile long lastStartedNative = 0;
  /** Run inside networkBindingSupported, on the native monitor's thread. */
  public volatile Runnable onBindingQuery = null;
  private final List<Long> nativeMonitors = new ArrayList<>();

  /** What GetNetWorkSingalInfo answers. */
  public static class NetWorkSingalInfo {
    public int signalLevel;
    public String netWorkType;
    public int wifiSignalLevel;
    public String wifiNetWorkType;

    public NetWorkSingalInfo(int signalLevel, String netWorkType, int wifiSignalLevel,
        String wifiNetWorkType) {
      this.signalLevel = signalLevel;
      this.netWorkType = netWorkType;
      this.wifiSignalLevel = wifiSignalLevel;
      this.wifiNetWorkType = wifiNetWorkType;
    }
  }

  public static NetworkMonitor getInstance() {
    return instance;
  }

  static int androidSdkInt() {
    return sdkInt;
  }

  void startMonitoring(Context context, long nativeMonitor) {
    calls.add("startMonitoring context=" + context + " native=" + (nativeMonitor != 0));
    startThread = Thread.currentThread().getName();
    lastStartedNative = nativeMonitor;
    synchronized (nativeMonitors) {
      nativeMonitors.add(nativeMonitor);
    }
    NetworkMonitorAutoDetect.NetworkInformation[] list = listOnStart;
    if (list != null) nativeNotifyOfActiveNetworkList(nativeMonitor, list);
  }

  void stopMonitoring(long nativeMonitor) {
    calls.add("stopMonitoring native=" + (nativeMonitor != 0));
    synchronized (nativeMonitors) {
      nativeMonitors.remove(Long.valueOf(nativeMonitor));
    }
  }

  /** The native monitors Java would call now. */
  public List<Long> startedNativeMonitors() {
    synchronized (nativeMonitors) {
      return new ArrayList<>(nativeMonitors);
    }
  }

  /** A connectivity change as the platform reports it; answers how many monitors were told. */
  public int connectionTypeChanged() {
    List<Long> monitors = startedNativeMonitors();
    for (long monitor : monitors) nativeNotifyConnectionTypeChanged(monitor);
    return monitors.size();
  }

  boolean networkBindingSupported() {
    calls.add("networkBindingSupported");
    Runnable hook = onBindingQuery;
    if (hook != null) hook.run();
    return bindingSupported;
  }

  int getWifiAdapterGateWay() {
    return wifiGateway;
  }

  NetWorkSingalInfo GetNetWorkSingalInfo() {
    return signalInfo;
  }

  public native void nativeNotifyConnectionTypeChanged(long nativePtr);
  public native void nativeNotifyOfNetworkConnect(
      long nativePtr, NetworkMonitorAutoDetect.NetworkInformation networkInfo);
  public native void nativeNotifyOfNetworkDisconnect(long nativePtr, long networkHandle);
  public native void nativeNotifyOfActiveNetworkList(
      long nativePtr, NetworkMonitorAutoDetect.NetworkInformation[] networkInfos);
}
