package com.norvane.vexo.core;

import java.util.ArrayList;
import java.util.List;

/**
 * Test-only stand-in of the SDK's MediaStream. Video tracks are kept as plain
 * track handles (the video bridge's VideoTrack carries only its sink natives).
 * Every call the native side makes is recorded in order.
 */
public class MediaStream {
  public final List<AudioTrack> audioTracks = new ArrayList<>();
  public final List<MediaStreamTrack> videoTracks = new ArrayList<>();
  public final List<MediaStreamTrack> preservedVideoTracks = new ArrayList<>();
  /** "addNativeAudioTrack", "removeVideoTrack", "dispose", ... in call order. */
  public final List<String> nativeCalls = new ArrayList<>();
  private long nativeStream;

  public MediaStream(long nativeStream) {
    this.nativeStream = nativeStream;
  }

  public boolean addTrack(AudioTrack track) {
    if (nativeAddAudioTrackToNativeStream(nativeStream, track.getNativeMediaStreamTrack())) {
      audioTracks.add(track);
      return true;
    }
    return false;
  }

  public boolean removeTrack(AudioTrack track) {
    audioTracks.remove(track);
    return nativeRemoveAudioTrack(nativeStream, track.getNativeMediaStreamTrack());
  }

  public String getId() {
    return nativeGetId(nativeStream);
  }

  public synchronized void dispose() {
    nativeCalls.add("dispose");
    for (AudioTrack track : audioTracks) track.dispose();
    audioTracks.clear();
    for (MediaStreamTrack track : videoTracks) track.dispose();
    videoTracks.clear();
    JniCommon.nativeReleaseRef(nativeStream);
    nativeStream = 0;
  }

  long getNativeMediaStream() {
    return nativeStream;
  }

  synchronized void addNativeAudioTrack(long nativeTrack) {
    nativeCalls.add("addNativeAudioTrack");
    audioTracks.add(new AudioTrack(nativeTrack));
  }

  synchronized void addNativeVideoTrack(long nativeTrack) {
    nativeCalls.add("addNativeVideoTrack");
    videoTracks.add(new MediaStreamTrack(nativeTrack));
  }

  synchronized void removeAudioTrack(long nativeTrack) {
    nativeCalls.add("removeAudioTrack");
    audioTracks.removeIf(track -> {
      if (track.getNativeMediaStreamTrack() != nativeTrack) return false;
      track.dispose();
      return true;
    });
  }

  synchronized void removeVideoTrack(long nativeTrack) {
    nativeCalls.add("removeVideoTrack");
    videoTracks.removeIf(track -> {
      if (track.getNativeMediaStreamTrack() != nativeTrack) return false;
      track.dispose();
      return true;
    });
  }

  private static native boolean nativeAddAudioTrackToNativeStream(long stream, long nativeAudioTrack);
  private static native boolean nativeAddVideoTrackToNativeStream(long stream, long nativeVideoTrack);
  private static native boolean nativeRemoveAudioTrack(long stream, long nativeAudioTrack);
  private static native boolean nativeRemoveVideoTrack(long stream, long nativeVideoTrack);
  private static native String nativeGetId(long stream);
}
