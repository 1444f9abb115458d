package com.norvane.vexo.core;

import android.content.Context;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * Test stand-in of the SDK's network monitor: records what native code asks
 * of it and answers scripted values. The tests drive the natives themselves.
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
    NetworkMonitorAutoDetect.NetworkInformation[] list = listOnStart;
    if (list != null) nativeNotifyOfActiveNetworkList(nativeMonitor, list);
  }

  void stopMonitoring(long nativeMonitor) {
    calls.add("stopMonitoring native=" + (nativeMonitor != 0));
  }

  boolean networkBindingSupported() {
    calls.add("networkBindingSupported");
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
