package com.norvane.vexo.core;

/** The EGL base of the SDK's video classes: only the shared-context type here. */
public final class EglBase {
  /** An EGL context the capturer shares with the codec factories. */
  public interface Context {}

  private EglBase() {}
}
