package android.os;

import java.util.HashMap;
import java.util.Map;

/** Desktop stand-in: the integer values MediaCodec.setParameters reads. */
public final class Bundle {
  private final Map<String, Integer> ints = new HashMap<>();

  public void putInt(String key, int value) { ints.put(key, value); }
  public int getInt(String key, int defaultValue) { return ints.getOrDefault(key, defaultValue); }
  public boolean containsKey(String key) { return ints.containsKey(key); }
}
