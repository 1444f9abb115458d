package com.norvane.vexo;

/** One speaker's volume. */
public class AudioVolumeInfo {
  public final String userId;
  public final int volume;
  public final boolean vad;

  public AudioVolumeInfo(String userId, int volume, boolean vad) {
    this.userId = userId;
    this.volume = volume;
    this.vad = vad;
  }

  @Override
  public String toString() { return "vol{" + userId + "," + volume + "," + vad + "}"; }
}
