package com.norvane.vexo;

/** The SDK's plain records. */
public class VEXOOrvixDef {
  /** One frame of 16-bit PCM handed to an audio-frame observer. */
  public static class VEXOAudioFrame {
    public byte[] data;
    public int sampleRate;
    public int channel;
    public int samples;
  }
}
