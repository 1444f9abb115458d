package com.norvane.vexo.core;

/** Holds the nested address class native code loads by its "$" name. */
public class NetworkMonitorAutoDetect {
  public static class IPAddress {
    public final byte[] address;

    public IPAddress(byte[] address) {
      this.address = address;
    }

    byte[] getAddress() {
      return address;
    }
  }
}
