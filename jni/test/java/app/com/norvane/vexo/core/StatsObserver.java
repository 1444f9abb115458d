package com.norvane.vexo.core;

/** Receives the legacy statistics reports. */
public interface StatsObserver {
  void onComplete(StatsReport[] reports);
}
