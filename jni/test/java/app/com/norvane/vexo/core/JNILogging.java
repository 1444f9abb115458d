package com.norvane.vexo.core;

/** Hands native log lines to an injectable Java logger. */
public class JNILogging {
  /** The application's logger. */
  public interface Loggable {
    void onLogMessage(String message, int severity, String tag);
  }

  private final Loggable loggable;

  public JNILogging(Loggable loggable) {
    this.loggable = loggable;
  }

  public void logToInjectable(String message, Integer severity, String tag) {
    loggable.onLogMessage(message, severity, tag);
  }
}
