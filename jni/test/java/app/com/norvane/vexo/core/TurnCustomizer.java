package com.norvane.vexo.core;

import java.util.concurrent.atomic.AtomicInteger;

/** Holds a native TURN customizer; counts how often native code asks for it. */
public class TurnCustomizer {
  public final long nativeTurnCustomizer;
  public final AtomicInteger asked = new AtomicInteger();

  public TurnCustomizer(long nativeTurnCustomizer) {
    this.nativeTurnCustomizer = nativeTurnCustomizer;
  }

  public void dispose() {
    nativeFreeTurnCustomizer(nativeTurnCustomizer);
  }

  long getNativeTurnCustomizer() {
    asked.incrementAndGet();
    return nativeTurnCustomizer;
  }

  public static native void nativeFreeTurnCustomizer(long turnCustomizer);
}
