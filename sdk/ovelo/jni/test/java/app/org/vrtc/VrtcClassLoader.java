package org.vrtc;

/** Test-only: hands the native side the loader of the library's classes. */
public class VrtcClassLoader {
  public static Object getClassLoader() {
    return VrtcClassLoader.class.getClassLoader();
  }
}
