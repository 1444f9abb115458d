package android.media;

import java.util.HashMap;
import java.util.Map;

/** Desktop stand-in: a video format as keys and integer values. */
public final class MediaFormat {
  public static final String KEY_MIME = "mime";
  public static final String KEY_WIDTH = "width";
  public static final String KEY_HEIGHT = "height";
  public static final String KEY_COLOR_FORMAT = "color-format";
  public static final String KEY_BIT_RATE = "bitrate";
  public static final String KEY_FRAME_RATE = "frame-rate";
  public static final String KEY_I_FRAME_INTERVAL = "i-frame-interval";
  public static final String KEY_STRIDE = "stride";
  public static final String KEY_SLICE_HEIGHT = "slice-height";
  public static final String KEY_PROFILE = "profile";
  public static final String KEY_LEVEL = "level";

  private final Map<String, Object> values = new HashMap<>();

  public static MediaFormat createVideoFormat(String mime, int width, int height) {
    MediaFormat format = new MediaFormat();
    format.setString(KEY_MIME, mime);
    format.setInteger(KEY_WIDTH, width);
    format.setInteger(KEY_HEIGHT, height);
    return format;
  }

  public void setInteger(String name, int value) { values.put(name, value); }
  public void setString(String name, String value) { values.put(name, value); }
  public boolean containsKey(String name) { return values.containsKey(name); }
  public String getString(String name) { return (String) values.get(name); }

  public int getInteger(String name) {
    Object value = values.get(name);
    if (!(value instanceof Integer)) throw new NullPointerException("no integer " + name);
    return (Integer) value;
  }

  int getInteger(String name, int defaultValue) {
    Object value = values.get(name);
    return value instanceof Integer ? (Integer) value : defaultValue;
  }

  @Override
  public String toString() { return values.toString(); }
}
