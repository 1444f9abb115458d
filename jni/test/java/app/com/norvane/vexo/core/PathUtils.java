package com.norvane.vexo.core;

/** The application's directories. */
public class PathUtils {
  /** Set by the tests; an application's own answer in the real SDK. */
  public static volatile String dataDirectory = "";

  static String getDataDirectory() {
    return dataDirectory;
  }
}
