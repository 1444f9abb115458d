package org.vrtc;

/** Test-only: the natives of the library's network monitor class. */
public class NetworkMonitor {
  public native void nativeNotifyConnectionTypeChanged(long nativeAndroidNetworkMonitor);

  public native void nativeNotifyOfNetworkConnect(
      long nativeAndroidNetworkMonitor, NetworkChangeDetector.NetworkInformation networkInfo);

  public native void nativeNotifyOfNetworkDisconnect(
      long nativeAndroidNetworkMonitor, long networkHandle);

  public native void nativeNotifyOfActiveNetworkList(
      long nativeAndroidNetworkMonitor, NetworkChangeDetector.NetworkInformation[] networkInfos);

  public native void nativeNotifyOfNetworkPreference(long nativeAndroidNetworkMonitor,
      NetworkChangeDetector.ConnectionType type, int preference);
}
