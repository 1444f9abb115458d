package org.vrtc.audio;

import android.content.Context;
import android.media.AudioManager;
import java.nio.ByteBuffer;

/** Test-only stand-in of the library's record class: same natives and signatures. */
public class VrtcAudioRecord {
  private long nativeAudioRecord;
  private ByteBuffer byteBuffer;
  private final AudioPump pump = new AudioPump(true);

  public VrtcAudioRecord(Context context, AudioManager audioManager) {}

  void setNativeAudioRecord(long nativeAudioRecord) {
    AudioPump.javaCalls.incrementAndGet();
    this.nativeAudioRecord = nativeAudioRecord;
  }

  int initRecording(int sampleRate, int channels) {
    AudioPump.javaCalls.incrementAndGet();
    int override = AudioPump.recordFramesOverride;
    int frames = override > 0 ? override : sampleRate / 100;
    byteBuffer = AudioPump.newBuffer(frames * 2 * channels);
    nativeCacheDirectBufferAddress(nativeAudioRecord, byteBuffer);
    return frames;
  }

  boolean startRecording() {
    AudioPump.javaCalls.incrementAndGet();
    pump.start("AudioRecordJavaThread", byteBuffer,
        bytes -> nativeDataIsRecorded(nativeAudioRecord, bytes, System.nanoTime()));
    return true;
  }

  boolean stopRecording() {
    AudioPump.javaCalls.incrementAndGet();
    pump.stop();
    return true;
  }

  boolean isAudioConfigVerified() {
    AudioPump.javaCalls.incrementAndGet();
    return true;
  }

  boolean isAudioSourceMatchingRecordingSession() {
    AudioPump.javaCalls.incrementAndGet();
    return true;
  }

  boolean isAcousticEchoCancelerSupported() {
    AudioPump.javaCalls.incrementAndGet();
    return false;
  }

  boolean isNoiseSuppressorSupported() {
    AudioPump.javaCalls.incrementAndGet();
    return false;
  }

  boolean enableBuiltInAEC(boolean enable) {
    AudioPump.javaCalls.incrementAndGet();
    return false;
  }

  boolean enableBuiltInNS(boolean enable) {
    AudioPump.javaCalls.incrementAndGet();
    return false;
  }

  /** One capture callback now, as the record thread would make it. */
  public void deliverOnceForTest() {
    nativeDataIsRecorded(nativeAudioRecord, 0, System.nanoTime());
  }

  private native void nativeCacheDirectBufferAddress(long nativeAudioRecord, ByteBuffer buffer);

  private native void nativeDataIsRecorded(long nativeAudioRecord, int bytes, long timestampNs);
}
