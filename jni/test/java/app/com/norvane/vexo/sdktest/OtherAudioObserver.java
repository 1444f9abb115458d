package com.norvane.vexo.sdktest;

import com.norvane.vexo.VEXOOrvixDef;

/** A second observer class: the bridge reuses the first class's method id for it. */
public class OtherAudioObserver extends RecordingAudioObserver {
  @Override
  public synchronized void onRemoteAudioFrame(String userId, VEXOOrvixDef.VEXOAudioFrame frame) {
    frames.add("other " + userId + " " + describe(frame));
  }
}
