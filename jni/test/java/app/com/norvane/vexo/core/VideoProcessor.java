package com.norvane.vexo.core;

/** How to crop, scale and time-stamp one captured frame. */
public interface VideoProcessor {
  /** The source's answer for one frame. */
  public static class FrameAdaptationParameters {
    public final int cropX;
    public final int cropY;
    public final int cropWidth;
    public final int cropHeight;
    public final int scaleWidth;
    public final int scaleHeight;
    public final long timestampNs;
    public final boolean drop;

    public FrameAdaptationParameters(int cropX, int cropY, int cropWidth, int cropHeight,
        int scaleWidth, int scaleHeight, long timestampNs, boolean drop) {
      this.cropX = cropX;
      this.cropY = cropY;
      this.cropWidth = cropWidth;
      this.cropHeight = cropHeight;
      this.scaleWidth = scaleWidth;
      this.scaleHeight = scaleHeight;
      this.timestampNs = timestampNs;
      this.drop = drop;
    }

    @Override public String toString() {
      return "crop " + cropWidth + "x" + cropHeight + "@" + cropX + "," + cropY + " scale "
          + scaleWidth + "x" + scaleHeight + (drop ? " drop" : "");
    }
  }
}
