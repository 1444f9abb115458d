package com.norvane.vexo.core;

import java.util.Map;

/** A codec name and its SDP parameters. */
public class VideoCodecInfo {
  public final String name;
  public final Map<String, String> params;

  public VideoCodecInfo(String name, Map<String, String> params) {
    this.name = name;
    this.params = params;
  }

  String getName() { return name; }
  Map<String, String> getParams() { return params; }
}
