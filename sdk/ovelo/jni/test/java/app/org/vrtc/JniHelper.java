package org.vrtc;

import java.nio.charset.StandardCharsets;

/** Test-only: the string helper the native side calls. */
public class JniHelper {
  /** When set, the next getStringBytes throws with this text. */
  public static volatile String throwText;

  public static byte[] getStringBytes(String s) {
    String text = throwText;
    if (text != null) {
      throwText = null;
      throw new IllegalStateException(text);
    }
    return s.getBytes(StandardCharsets.UTF_8);
  }
}
