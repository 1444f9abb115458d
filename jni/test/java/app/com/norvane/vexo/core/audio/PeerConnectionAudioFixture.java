package com.norvane.vexo.core.audio;

import android.content.Context;
import android.media.AudioManager;

/**
 * Test-only: the Java-backed audio device module with the stand-in record and
 * track threads, for the peer-connection tests in other packages. The record
 * threads capture the given tone; the track threads keep what they play.
 */
public final class PeerConnectionAudioFixture {
  /** A new 48 kHz mono module; the caller owns the one reference it returns. */
  public static long createAudioDeviceModule(short[] captureTonePeriod) {
    AudioTestPump.recordTone = captureTonePeriod;
    AudioTestPump.played.take();
    return JavaAudioDeviceModule.nativeCreateAudioDeviceModule(new Context(), new AudioManager(),
        new VrtcAudioRecord(), new VrtcAudioTrack(), 48000, 48000, false, false);
  }

  /** Every sample played since the last call. */
  public static short[] takePlayed() {
    return AudioTestPump.played.take();
  }

  private PeerConnectionAudioFixture() {}
}
