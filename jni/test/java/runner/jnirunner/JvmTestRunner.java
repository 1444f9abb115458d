package jnirunner;

import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Paths;

/**
 * Runs one group of the Java bridge's JVM tests. The SDK's classes (and the
 * tests) are loaded through a class loader of their own, as an application's
 * classes are on a device, so native threads cannot find them without the
 * bridge's class loader.
 *
 * Usage: JvmTestRunner <application classes dir> <group>; exits 0 when every
 * check of the group passed.
 */
public final class JvmTestRunner {
  public static void main(String[] args) throws Exception {
    if (args.length != 2) {
      System.err.println("usage: JvmTestRunner <application classes dir> <group>");
      System.exit(2);
    }
    URL appClasses = Paths.get(args[0]).toUri().toURL();
    URLClassLoader loader =
        new URLClassLoader(new URL[] {appClasses}, ClassLoader.getSystemClassLoader());
    Class<?> tests = Class.forName("com.norvane.vexo.jnitest.JniBridgeTests", true, loader);
    Method run = tests.getMethod("run", String.class, String.class);
    int failures = (Integer) run.invoke(null, args[0], args[1]);
    System.exit(failures == 0 ? 0 : 1);
  }

  private JvmTestRunner() {}
}
