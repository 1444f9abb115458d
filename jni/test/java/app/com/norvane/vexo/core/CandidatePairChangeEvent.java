package com.norvane.vexo.core;

/** The selected candidate pair of a connection and why it changed. */
public final class CandidatePairChangeEvent {
  public final IceCandidate local;
  public final IceCandidate remote;
  public final int lastDataReceivedMs;
  public final String reason;

  CandidatePairChangeEvent(IceCandidate local, IceCandidate remote, int lastDataReceivedMs,
      String reason) {
    this.local = local;
    this.remote = remote;
    this.lastDataReceivedMs = lastDataReceivedMs;
    this.reason = reason;
  }
}
