package com.norvane.vexo.sdktest;

import com.norvane.vexo.VEXOOrvixDef;
import java.util.ArrayList;
import java.util.List;

/** Records the frames it receives; throws from every call when told to. */
public class RecordingAudioObserver {
  final List<String> frames = new ArrayList<>();
  volatile boolean throwing;

  public synchronized void onRemoteAudioFrame(String userId, VEXOOrvixDef.VEXOAudioFrame frame) {
    frames.add("remote " + userId + " " + describe(frame));
    if (throwing) throw new IllegalStateException("observer failure");
  }

  public synchronized void onRoomAudioFrame(VEXOOrvixDef.VEXOAudioFrame frame) {
    frames.add("room " + describe(frame));
    if (throwing) throw new IllegalStateException("observer failure");
  }

  synchronized List<String> take() {
    List<String> copy = new ArrayList<>(frames);
    frames.clear();
    return copy;
  }

  static String describe(VEXOOrvixDef.VEXOAudioFrame frame) {
    return frame.data.length + " " + frame.sampleRate + " " + frame.channel + " " + frame.samples
        + " " + frame.data[0] + "," + frame.data[1] + "," + frame.data[2] + "," + frame.data[3];
  }
}
