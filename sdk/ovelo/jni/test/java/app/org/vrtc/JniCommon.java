package org.vrtc;

import java.nio.ByteBuffer;

/** Test-only: the natives of the library's common class. */
public class JniCommon {
  public static native void nativeAddRef(long refCountedPointer);

  public static native void nativeReleaseRef(long refCountedPointer);

  public static native ByteBuffer nativeAllocateByteBuffer(int size);

  public static native void nativeFreeByteBuffer(ByteBuffer buffer);
}
