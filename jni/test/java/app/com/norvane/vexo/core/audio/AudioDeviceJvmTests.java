package com.norvane.vexo.core.audio;

import static com.norvane.vexo.jnitest.JvmChecks.checkEq;
import static com.norvane.vexo.jnitest.JvmChecks.fail;
import static com.norvane.vexo.jnitest.JvmChecks.waitUntil;

import com.norvane.vexo.jnitest.JvmChecks;
import android.content.Context;
import android.media.AudioManager;
import com.norvane.vexo.jnitest.AudioProbe;

/**
 * Test-only: the Java-backed audio device module in a real JVM. Stand-in
 * record and track threads run every 10 ms over direct byte buffers; the
 * native transport records what is captured and plays a known tone, and both
 * directions are compared sample by sample.
 */
public final class AudioDeviceJvmTests {
  public static int run() throws Exception {
    final int failuresBefore = JvmChecks.failures();
    standardModule();
    customModule();
    return JvmChecks.failures() - failuresBefore;
  }

  /** A child JVM's scenario; returns normally only when it did not stop the process. */
  public static void runChild(String scenario) {
    if (!scenario.equals("audio_record_not_10ms")) throw new IllegalArgumentException(scenario);
    AudioTestPump.recordFramesOverride = 441;
    AudioProbe.resetTransport(new short[] {0});
    long adm = JavaAudioDeviceModule.nativeCreateAudioDeviceModule(new Context(),
        new AudioManager(), new VrtcAudioRecord(), new VrtcAudioTrack(), 48000, 48000, false,
        false);
    AudioProbe.call(adm, "Init");
    AudioProbe.call(adm, "InitRecording");
  }

  private static short[] tone(int length, double cycles, int amplitude) {
    short[] t = new short[length];
    for (int k = 0; k < length; k++) {
      t[k] = (short) (Math.round(amplitude * Math.sin(2 * Math.PI * cycles * k / length)) + k % 7);
    }
    return t;
  }

  private static void checkSamples(short[] expectedPeriod, short[] actual, int minimum,
      String what) {
    if (actual.length < minimum) {
      fail(what + ": only " + actual.length + " samples, wanted " + minimum);
      return;
    }
    for (int i = 0; i < actual.length; i++) {
      if (actual[i] != expectedPeriod[i % expectedPeriod.length]) {
        fail(what + ": sample " + i + " is " + actual[i] + ", expected "
            + expectedPeriod[i % expectedPeriod.length]);
        return;
      }
    }
  }

  private static void standardModule() throws Exception {
    short[] captureTone = tone(96, 2, 12000);
    short[] playoutTone = tone(160, 3, 9000);
    AudioTestPump.recordTone = captureTone;
    AudioTestPump.played.take();
    AudioProbe.resetTransport(playoutTone);
    long adm = JavaAudioDeviceModule.nativeCreateAudioDeviceModule(new Context(),
        new AudioManager(), new VrtcAudioRecord(), new VrtcAudioTrack(), 48000, 48000, false,
        false);
    checkEq(-1, AudioProbe.call(adm, "RegisterTransport"), "registering before Init");
    checkEq(-1, AudioProbe.call(adm, "InitPlayout"), "InitPlayout before Init");
    checkEq(0, AudioProbe.call(adm, "Init"), "Init");
    checkEq(0, AudioProbe.call(adm, "RegisterTransport"), "registering after Init");
    checkEq(75, AudioProbe.call(adm, "PlayoutDelay"), "playout delay");
    checkEq(-1, AudioProbe.call(adm, "SetStereoPlayout:1"), "stereo playout on a mono module");
    checkEq(0, AudioProbe.call(adm, "SetStereoPlayout:0"), "mono playout on a mono module");
    checkEq(15, AudioProbe.call(adm, "MaxSpeakerVolume"), "max speaker volume");
    checkEq(3, AudioProbe.call(adm, "GetPlayoutUnderrunCount"), "standard underrun count");
    checkEq(0, AudioProbe.call(adm, "InitRecording"), "InitRecording");
    checkEq(0, AudioProbe.call(adm, "InitPlayout"), "InitPlayout");
    checkEq(1.0, VrtcAudioTrack.lastFactor, "buffer-size factor");
    checkEq(0, AudioProbe.call(adm, "StartRecording"), "StartRecording");
    checkEq(0, AudioProbe.call(adm, "StartPlayout"), "StartPlayout");
    int calls = AudioTestPump.javaCalls.get();
    checkEq(0, AudioProbe.call(adm, "StartRecording"), "StartRecording while recording");
    checkEq(calls, AudioTestPump.javaCalls.get(), "Java calls of a second StartRecording");

    // The playout thread keeps its own pace: on a loaded machine it may be
    // behind the record thread, so both are waited for.
    if (!waitUntil(() -> AudioProbe.recordedCalls() >= 50
            && AudioTestPump.played.size() >= 50 * 480, 20000)) {
      fail("50 recorded and 50 played frames within 20 s, got " + AudioProbe.recordedCalls()
          + " recorded, " + AudioTestPump.played.size() + " samples played");
    }
    Thread.sleep(100);
    checkEq(0, AudioProbe.call(adm, "StopRecording"), "StopRecording");
    checkEq(0, AudioProbe.call(adm, "StopPlayout"), "StopPlayout");
    checkSamples(captureTone, AudioProbe.recordedSamples(), 50 * 480, "captured tone");
    checkSamples(playoutTone, AudioTestPump.played.take(), 50 * 480, "played tone");
    int[] format = AudioProbe.firstRecordedFormat();
    checkEq(480, format[0], "frames per recorded call");
    checkEq(1, format[1], "recorded channels");
    checkEq(48000, format[2], "recorded rate");
    checkEq(150, format[3], "recorded total delay");

    // The module's additions reach the transport; address 0 does nothing.
    JavaAudioDeviceModule.nativePushBGMData(0, new byte[8], 8, 4, 48000);
    JavaAudioDeviceModule.nativeEnableInEarMonitor(0, true, false, false, false);
    JavaAudioDeviceModule.nativeSetAudioCaptureVolume(0, 5, 10);
    checkEq(0L, AudioProbe.bgmBytes(), "background music through address 0");
    checkEq(0, AudioProbe.inEarCalls(), "in-ear monitoring through address 0");
    checkEq(-1, AudioProbe.captureVolume(), "capture volume through address 0");
    JavaAudioDeviceModule.nativePushBGMData(adm, new byte[8], 8, 4, 48000);
    JavaAudioDeviceModule.nativeEnableInEarMonitor(adm, true, false, false, false);
    JavaAudioDeviceModule.nativeSetAudioCaptureVolume(adm, 5, 10);
    checkEq(8L, AudioProbe.bgmBytes(), "background music");
    checkEq(1, AudioProbe.inEarCalls(), "in-ear monitoring");
    checkEq(5, AudioProbe.captureVolume(), "capture volume");

    checkEq(0, AudioProbe.call(adm, "Terminate"), "Terminate");
    checkEq(-1, AudioProbe.call(adm, "RegisterTransport"), "registering after Terminate");
    AudioProbe.release(adm);
  }

  private static void customModule() throws Exception {
    short[] captureTone = tone(64, 1, 7000);
    AudioTestPump.recordTone = captureTone;
    AudioProbe.resetTransport(new short[] {1, 2, 3});
    long adm = CustomAudioDeviceModule.nativeCreateAudioDeviceModule(new Context(),
        new AudioManager(), new CustomAudioRecord(), new CustomAudioTrack(), 16000, false, false);
    checkEq(0, AudioProbe.call(adm, "Init"), "custom Init");
    checkEq(0, AudioProbe.call(adm, "RegisterTransport"), "custom register");
    checkEq(-2, AudioProbe.call(adm, "GetPlayoutUnderrunCount"), "custom underrun count");
    checkEq(0, AudioProbe.call(adm, "InitPlayout"), "custom InitPlayout");
    checkEq(-1.0, CustomAudioTrack.lastFactor, "custom track takes no factor");
    checkEq(0, AudioProbe.call(adm, "InitRecording"), "custom InitRecording");
    checkEq(0, AudioProbe.call(adm, "StartRecording"), "custom StartRecording");
    if (!waitUntil(() -> AudioProbe.recordedCalls() >= 10, 20000)) {
      fail("10 custom recorded frames within 20 s");
    }
    checkEq(0, AudioProbe.call(adm, "StopRecording"), "custom StopRecording");
    checkSamples(captureTone, AudioProbe.recordedSamples(), 10 * 160, "custom captured tone");
    checkEq(0, AudioProbe.call(adm, "Terminate"), "custom Terminate");
    AudioProbe.release(adm);
  }

  private AudioDeviceJvmTests() {}
}
