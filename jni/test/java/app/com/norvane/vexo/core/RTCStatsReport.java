package com.norvane.vexo.core;

import java.util.Map;

/** A statistics report: every object by id, in the report's order. */
public class RTCStatsReport {
  public final long timestampUs;
  public final Map<String, RTCStats> stats;

  public RTCStatsReport(long timestampUs, Map<String, RTCStats> stats) {
    this.timestampUs = timestampUs;
    this.stats = stats;
  }

  static RTCStatsReport create(long timestampUs, Map stats) {
    return new RTCStatsReport(timestampUs, stats);
  }
}
