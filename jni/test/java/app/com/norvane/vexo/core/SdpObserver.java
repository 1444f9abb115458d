package com.norvane.vexo.core;

/** The SDK's SDP callback interface. */
public interface SdpObserver {
  void onCreateSuccess(SessionDescription sdp);
  void onSetSuccess();
  void onCreateFailure(String error);
  void onSetFailure(String error);
}
