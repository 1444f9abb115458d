package com.norvane.vexo.jnitest;

import com.norvane.vexo.core.voiceengine.VrtcAudioManager;
import com.norvane.vexo.core.voiceengine.VrtcAudioTrack;

/**
 * Test-only: the JVM helpers and audio manager of the platform module's Java
 * audio layers, driven from Java. Each native check returns "" when it passed.
 */
public final class VoiceEngineProbe {
  public static native String run(String check);

  /** Returns the number of failed checks. */
  public static int runAll() {
    int failures = 0;
    run("initialize");
    for (String check : new String[] {"unattached_environment", "connector", "manager", "record",
             "track"}) {
      failures += report(check, run(check));
    }
    if (VrtcAudioTrack.lastBufferSizeFactor != 1.0) {
      failures += report("factor", "initPlayout got " + VrtcAudioTrack.lastBufferSizeFactor);
    }
    // Without a transport every request fails: the Java buffer keeps its content.
    failures += report("track_no_transport", run("track_no_transport"));
    if (VrtcAudioTrack.lastFirstSample != VrtcAudioTrack.MARKER) {
      failures += report("track_no_transport", "the Java buffer was overwritten");
    }
    // Layer 0 resolves from the low-latency flags; the playout delay is half
    // the layer's estimate.
    Object[][] layers = {{true, false, false, "7,25"}, {true, true, false, "6,25"},
        {true, true, true, "5,75"}, {false, false, false, "5,75"}};
    for (Object[] c : layers) {
      VrtcAudioManager.lowLatencyOutput = (Boolean) c[0];
      VrtcAudioManager.lowLatencyInput = (Boolean) c[1];
      VrtcAudioManager.blacklisted = (Boolean) c[2];
      String got = run("platform");
      if (!got.equals(c[3])) failures += report("platform " + c[3], "got " + got);
    }
    VrtcAudioManager.lowLatencyOutput = true;
    VrtcAudioManager.lowLatencyInput = false;
    VrtcAudioManager.blacklisted = true;
    VrtcAudioManager.outputBufferSize = 0;
    failures += report("manager_blacklisted", run("manager_blacklisted"));
    VrtcAudioManager.blacklisted = false;
    VrtcAudioManager.outputBufferSize = 192;
    return failures;
  }

  /** A child JVM's scenario: registering natives on a class outside the table. */
  public static void unknownClass() {
    run("initialize");
    run("unknown_class");
  }

  /** A child JVM's scenario: a record buffer of 441 frames at 48 kHz. */
  public static void recordNot10ms() {
    run("initialize");
    com.norvane.vexo.core.voiceengine.VrtcAudioRecord.framesOverride = 441;
    run("record");
  }

  private static int report(String check, String result) {
    if (result.isEmpty()) return 0;
    System.out.println("FAIL: " + check + ": " + result);
    return 1;
  }

  private VoiceEngineProbe() {}
}
