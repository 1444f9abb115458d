package com.norvane.vexo.core;

import java.nio.charset.StandardCharsets;
import java.util.Map;

/** Java-side helpers of the native type conversions. */
class JniHelper {
  static byte[] getStringBytes(String s) {
    return s.getBytes(StandardCharsets.UTF_8);
  }

  static Object getStringClass() {
    return String.class;
  }

  static Object getKey(Map.Entry entry) {
    return entry.getKey();
  }

  static Object getValue(Map.Entry entry) {
    return entry.getValue();
  }
}
