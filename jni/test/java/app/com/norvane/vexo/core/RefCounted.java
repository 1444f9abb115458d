package com.norvane.vexo.core;

/** An object whose owner releases it once. */
public interface RefCounted {
  void release();
}
