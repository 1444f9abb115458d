package com.norvane.vexo.jnitest;

import java.util.Arrays;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.BooleanSupplier;

/**
 * The checks of the JVM test suites. A failed check prints "FAIL: " and what
 * failed (the tests' FAIL_REGULAR_EXPRESSION catches it) and counts once for
 * the whole JVM; a suite reports its own failures as the difference across
 * its run.
 *
 *   final int failuresBefore = JvmChecks.failures();
 *   checkEq(4, buffer.width(), "width");
 *   check(waitUntil(() -> sink.frames() > 0, 5000), "a frame arrived");
 *   return JvmChecks.failures() - failuresBefore;
 */
public final class JvmChecks {
  private static final AtomicInteger failures = new AtomicInteger();

  /** Failures so far in this JVM. */
  public static int failures() {
    return failures.get();
  }

  public static void fail(String what) {
    failures.incrementAndGet();
    System.out.println("FAIL: " + what);
  }

  public static void check(boolean ok, String what) {
    if (!ok) fail(what);
  }

  /** Byte arrays compare by their bytes. */
  public static void checkEq(Object expected, Object actual, String what) {
    boolean same = expected == null ? actual == null
        : expected instanceof byte[] && actual instanceof byte[]
            ? Arrays.equals((byte[]) expected, (byte[]) actual)
            : expected.equals(actual);
    if (!same) fail(what + ": expected <" + show(expected) + "> got <" + show(actual) + ">");
  }

  /** Whether `condition` held within `timeoutMs`, asked every 5 ms. */
  public static boolean waitUntil(BooleanSupplier condition, long timeoutMs)
      throws InterruptedException {
    long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(timeoutMs);
    while (!condition.getAsBoolean()) {
      if (System.nanoTime() > deadline) return false;
      Thread.sleep(5);
    }
    return true;
  }

  private static String show(Object o) {
    return o instanceof byte[] ? Arrays.toString((byte[]) o) : String.valueOf(o);
  }

  private JvmChecks() {}
}
