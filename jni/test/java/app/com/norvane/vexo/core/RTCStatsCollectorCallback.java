package com.norvane.vexo.core;

/** Receives a standard statistics report. */
public interface RTCStatsCollectorCallback {
  void onStatsDelivered(RTCStatsReport report);
}
