package com.norvane.vexo.core.audio;

import android.content.Context;
import android.media.AudioManager;
import java.nio.ByteBuffer;

/** Test-only stand-in of the audio package's record class, same natives and signatures. */
public class VrtcAudioRecord {
  private long nativeAudioRecord;
  private ByteBuffer byteBuffer;
  private final AudioTestPump pump = new AudioTestPump(true);

  public VrtcAudioRecord() {}

  public VrtcAudioRecord(Context context, AudioManager audioManager) {}

  void setNativeAudioRecord(long nativeAudioRecord) {
    AudioTestPump.javaCalls.incrementAndGet();
    this.nativeAudioRecord = nativeAudioRecord;
  }

  int initRecording(int sampleRate, int channels) {
    AudioTestPump.javaCalls.incrementAndGet();
    int override = AudioTestPump.recordFramesOverride;
    int frames = override > 0 ? override : sampleRate / 100;
    byteBuffer = AudioTestPump.newBuffer(frames * 2 * channels);
    nativeCacheDirectBufferAddress(nativeAudioRecord, byteBuffer);
    return frames;
  }

  boolean startRecording() {
    AudioTestPump.javaCalls.incrementAndGet();
    pump.start("AudioRecordJavaThread", byteBuffer,
        bytes -> nativeDataIsRecorded(nativeAudioRecord, bytes));
    return true;
  }

  boolean stopRecording() {
    AudioTestPump.javaCalls.incrementAndGet();
    pump.stop();
    return true;
  }

  boolean isAudioConfigVerified() {
    AudioTestPump.javaCalls.incrementAndGet();
    return true;
  }

  boolean isAudioSourceMatchingRecordingSession() {
    AudioTestPump.javaCalls.incrementAndGet();
    return true;
  }
  boolean isAcousticEchoCancelerSupported() {
    AudioTestPump.javaCalls.incrementAndGet();
    return false;
  }

  boolean isNoiseSuppressorSupported() {
    AudioTestPump.javaCalls.incrementAndGet();
    return false;
  }

  boolean enableBuiltInAEC(boolean enable) {
    AudioTestPump.javaCalls.incrementAndGet();
    return false;
  }

  boolean enableBuiltInNS(boolean enable) {
    AudioTestPump.javaCalls.incrementAndGet();
    return false;
  }

  private native void nativeCacheDirectBufferAddress(long nativeAudioRecord, ByteBuffer byteBuffer);

  private native void nativeDataIsRecorded(long nativeAudioRecord, int bytes);
}
