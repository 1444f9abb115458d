package com.norvane.vexo.internal;

import com.norvane.vexo.core.EglBase;
import java.util.concurrent.atomic.AtomicInteger;

/** Test stand-in for the SDK's capture object: the calls the engine makes. */
public class VideoCapturerDevice {
  public static final EglBase.Context SHARED_CONTEXT = new EglBase.Context() {};
  public static final AtomicInteger constructed = new AtomicInteger();
  public static final AtomicInteger destroyed = new AtomicInteger();
  public static volatile boolean lastFlag = true;

  public VideoCapturerDevice(boolean flag) {
    lastFlag = flag;
    constructed.incrementAndGet();
  }

  public EglBase.Context getSharedEGLContext() {
    return SHARED_CONTEXT;
  }

  public void onDestroy() {
    destroyed.incrementAndGet();
  }
}
