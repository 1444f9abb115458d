package org.vrtc;

/** Test-only: the network values the monitor's natives read. */
public class NetworkChangeDetector {
  public enum ConnectionType {
    CONNECTION_UNKNOWN,
    CONNECTION_ETHERNET,
    CONNECTION_WIFI,
    CONNECTION_5G,
    CONNECTION_4G,
    CONNECTION_3G,
    CONNECTION_2G,
    CONNECTION_UNKNOWN_CELLULAR,
    CONNECTION_BLUETOOTH,
    CONNECTION_VPN,
    CONNECTION_NONE
  }

  public static class IPAddress {
    public final byte[] address;

    public IPAddress(byte[] address) {
      this.address = address;
    }

    public byte[] getAddress() {
      return address;
    }
  }

  public static class NetworkInformation {
    public final String name;
    public final ConnectionType type;
    public final ConnectionType underlyingTypeForVpn;
    public final long handle;
    public final IPAddress[] ipAddresses;

    public NetworkInformation(String name, ConnectionType type,
        ConnectionType underlyingTypeForVpn, long handle, IPAddress[] addresses) {
      this.name = name;
      this.type = type;
      this.underlyingTypeForVpn = underlyingTypeForVpn;
      this.handle = handle;
      this.ipAddresses = addresses;
    }

    public IPAddress[] getIpAddresses() {
      return ipAddresses;
    }

    public ConnectionType getConnectionType() {
      return type;
    }

    public ConnectionType getUnderlyingConnectionTypeForVpn() {
      return underlyingTypeForVpn;
    }

    public long getHandle() {
      return handle;
    }

    public String getName() {
      return name;
    }
  }
}
