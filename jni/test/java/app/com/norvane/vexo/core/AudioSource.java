package com.norvane.vexo.core;

/** Test-only stand-in of the SDK's AudioSource. */
public class AudioSource extends MediaSource {
  public AudioSource(long nativeSource) {
    super(nativeSource);
  }
}
