package com.norvane.vexo.core;

import java.nio.ByteBuffer;

/** The SDK's reference-count and native-buffer natives. */
public class JniCommon {
  public static native void nativeAddRef(long refCountedPointer);
  public static native void nativeReleaseRef(long refCountedPointer);
  public static native ByteBuffer nativeAllocateByteBuffer(int size);
  public static native void nativeFreeByteBuffer(ByteBuffer buffer);
}
