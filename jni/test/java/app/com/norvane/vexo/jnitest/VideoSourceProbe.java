package com.norvane.vexo.jnitest;

/** A native video track source with a counting observer and a recording sink. */
final class VideoSourceProbe {
  static native long createRig(boolean alignTimestamps);
  static native long source(long rig);
  static native int state(long rig);
  static native String changes(long rig);
  static native void addSink(long rig);
  static native String takeFrames(long rig);
  static native void destroyRig(long rig);

  static native Object[] javaSourceObservers();
  static native String javaSourceFramesAndRelease();

  private VideoSourceProbe() {}
}
