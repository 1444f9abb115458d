package com.norvane.vexo.core;

/** An ICE candidate as the Java API carries it. */
public class IceCandidate {
  public final String sdpMid;
  public final int sdpMLineIndex;
  public final String sdp;
  public final String serverUrl;
  public final PeerConnection.AdapterType adapterType;

  public IceCandidate(String sdpMid, int sdpMLineIndex, String sdp) {
    this(sdpMid, sdpMLineIndex, sdp, "", PeerConnection.AdapterType.UNKNOWN);
  }

  IceCandidate(String sdpMid, int sdpMLineIndex, String sdp, String serverUrl,
      PeerConnection.AdapterType adapterType) {
    this.sdpMid = sdpMid;
    this.sdpMLineIndex = sdpMLineIndex;
    this.sdp = sdp;
    this.serverUrl = serverUrl;
    this.adapterType = adapterType;
  }

  String getSdpMid() {
    return sdpMid;
  }

  String getSdp() {
    return sdp;
  }

  @Override
  public String toString() {
    return sdpMid + ":" + sdpMLineIndex + ":" + sdp + ":" + serverUrl + ":" + adapterType;
  }
}
