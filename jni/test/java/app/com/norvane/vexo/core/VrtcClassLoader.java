package com.norvane.vexo.core;

/** Hands native code the class loader that loaded the SDK's classes. */
public class VrtcClassLoader {
  static Object getClassLoader() {
    return VrtcClassLoader.class.getClassLoader();
  }
}
