package com.norvane.vexo;

/** The SDK class's natives that the tests reach. */
public class VEXOOrvixJni {
  public static native String nativeGenerateToken(
      String appId, String appKey, String roomId, String userId, String key, long timestamp);
}
