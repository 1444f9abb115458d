package com.norvane.vexo.gles.effector.format;

import java.nio.ByteBuffer;

/** I420 <-> ABGR conversions over direct buffers. */
public class LibYuvBridge {
  public static native int nativeI420ToAbgrInternal(ByteBuffer srcY, int strideY,
      ByteBuffer srcU, int strideU, ByteBuffer srcV, int strideV, int width, int height,
      ByteBuffer dstAbgr);

  public static native int nativeAbgrToI420Internal(ByteBuffer srcAbgr, int width, int height,
      ByteBuffer dstY, int strideY, ByteBuffer dstU, int strideU, ByteBuffer dstV, int strideV);
}
