package com.norvane.vexo.core;

import java.util.Map;

/** One statistics object: its timestamp, type, id and defined members. */
public class RTCStats {
  public final long timestampUs;
  public final String type;
  public final String id;
  public final Map<String, Object> members;

  public RTCStats(long timestampUs, String type, String id, Map<String, Object> members) {
    this.timestampUs = timestampUs;
    this.type = type;
    this.id = id;
    this.members = members;
  }

  static RTCStats create(long timestampUs, String type, String id, Map members) {
    return new RTCStats(timestampUs, type, id, members);
  }
}
