package ovelorunner;

import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Paths;

/**
 * Runs one group of the audio engine library's JVM tests. The library's
 * classes are loaded through a class loader of their own, as an
 * application's classes are on a device, so threads the library attaches
 * find them only through its class loader.
 *
 * Usage: OveloJvmTestRunner <application classes dir> <group>
 */
public final class OveloJvmTestRunner {
  public static void main(String[] args) throws Exception {
    if (args.length != 2) {
      System.err.println("usage: OveloJvmTestRunner <application classes dir> <group>");
      System.exit(2);
    }
    URL appClasses = Paths.get(args[0]).toUri().toURL();
    URLClassLoader loader =
        new URLClassLoader(new URL[] {appClasses}, ClassLoader.getSystemClassLoader());
    Class<?> tests = Class.forName("org.vrtc.test.OveloJvmTests", true, loader);
    Method run = tests.getMethod("run", String.class, String.class);
    int failures = (Integer) run.invoke(null, args[0], args[1]);
    System.exit(failures == 0 ? 0 : 1);
  }

  private OveloJvmTestRunner() {}
}
