package org.vrtc.test;

/**
 * Test-only: loads a native library into the application's class loader, as
 * an application's System.loadLibrary would, for hosts that start the VM
 * themselves (the VM then runs the library's JNI_OnLoad).
 */
public final class LibraryLoader {
  public static void load(String path) {
    System.load(path);
  }

  private LibraryLoader() {}
}
