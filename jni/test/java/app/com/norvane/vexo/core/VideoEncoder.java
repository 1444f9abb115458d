package com.norvane.vexo.core;

/** The SDK's Java encoder interface, as the native wrapper calls it. */
public interface VideoEncoder {
  /** Whether the encoder may report the loss-notification feedback. */
  public class Capabilities {
    public final boolean lossNotification;

    public Capabilities(boolean lossNotification) { this.lossNotification = lossNotification; }
  }

  /** One simulcast layer as the native side configures it. */
  public class LayerConfig {
    /** The index of every layer made, in the order they were made (test record). */
    public static final java.util.List<Integer> made =
        java.util.Collections.synchronizedList(new java.util.ArrayList<>());

    public final int index;
    public final int width;
    public final int height;
    public final boolean active;
    public final boolean fifth;
    public final float maxFramerate;
    public final int targetBitrateKbps;
    public final int maxBitrateKbps;
    public final boolean frameDropping;
    public final int tenth;
    public final int numberOfTemporalLayers;

    public LayerConfig(int index, int width, int height, boolean active, boolean fifth,
        float maxFramerate, int targetBitrateKbps, int maxBitrateKbps, boolean frameDropping,
        int tenth, int numberOfTemporalLayers) {
      this.index = index;
      this.width = width;
      this.height = height;
      this.active = active;
      this.fifth = fifth;
      this.maxFramerate = maxFramerate;
      this.targetBitrateKbps = targetBitrateKbps;
      this.maxBitrateKbps = maxBitrateKbps;
      this.frameDropping = frameDropping;
      this.tenth = tenth;
      this.numberOfTemporalLayers = numberOfTemporalLayers;
      made.add(index);
    }

    @Override public String toString() {
      return "L(" + index + "," + width + "x" + height + "," + active + "," + fifth + ","
          + maxFramerate + "," + targetBitrateKbps + "," + maxBitrateKbps + "," + frameDropping
          + "," + tenth + "," + numberOfTemporalLayers + ")";
    }
  }

  /** What the encoder is set up for. */
  public class Settings {
    public final int numberOfCores;
    public final int width;
    public final int height;
    public final int startBitrate;
    public final int maxFramerate;
    public final int numberOfSimulcastLayers;
    public final boolean automaticResizeOn;
    public final Capabilities capabilities;
    public LayerConfig[] layerConfigs;

    public Settings(int numberOfCores, int width, int height, int startBitrate, int maxFramerate,
        int numberOfSimulcastLayers, boolean automaticResizeOn, Capabilities capabilities) {
      this.numberOfCores = numberOfCores;
      this.width = width;
      this.height = height;
      this.startBitrate = startBitrate;
      this.maxFramerate = maxFramerate;
      this.numberOfSimulcastLayers = numberOfSimulcastLayers;
      this.automaticResizeOn = automaticResizeOn;
      this.capabilities = capabilities;
    }

    public void setLayerConfigs(LayerConfig[] layerConfigs) { this.layerConfigs = layerConfigs; }
  }

  /** The frame types asked for one encode call. */
  public class EncodeInfo {
    public final EncodedImage.FrameType[] frameTypes;

    public EncodeInfo(EncodedImage.FrameType[] frameTypes) { this.frameTypes = frameTypes; }
  }

  /** Bitrates in bps by spatial (row) and temporal (column) layer. */
  public class BitrateAllocation {
    public final int[][] bitratesBbs;

    public BitrateAllocation(int[][] bitratesBbs) { this.bitratesBbs = bitratesBbs; }
  }

  /** Quality scaling: off, or on with optional QP thresholds. */
  public class ScalingSettings {
    public final boolean on;
    public final Integer low;
    public final Integer high;

    public static final ScalingSettings OFF = new ScalingSettings();

    public ScalingSettings(int low, int high) {
      this.on = true;
      this.low = low;
      this.high = high;
    }

    public ScalingSettings(Integer low, Integer high) {
      this.on = true;
      this.low = low;
      this.high = high;
    }

    private ScalingSettings() {
      this.on = false;
      this.low = null;
      this.high = null;
    }
  }

  /** Bitrate limits for one frame size. */
  public class ResolutionBitrateLimits {
    public final int frameSizePixels;
    public final int minStartBitrateBps;
    public final int minBitrateBps;
    public final int maxBitrateBps;

    public ResolutionBitrateLimits(
        int frameSizePixels, int minStartBitrateBps, int minBitrateBps, int maxBitrateBps) {
      this.frameSizePixels = frameSizePixels;
      this.minStartBitrateBps = minStartBitrateBps;
      this.minBitrateBps = minBitrateBps;
      this.maxBitrateBps = maxBitrateBps;
    }

    public int getFrameSizePixels() { return frameSizePixels; }
    public int getMinStartBitrateBps() { return minStartBitrateBps; }
    public int getMinBitrateBps() { return minBitrateBps; }
    public int getMaxBitrateBps() { return maxBitrateBps; }
  }

  /** Where encoded images go. */
  public interface Callback {
    void onEncodedFrame(EncodedImage frame);
  }

  default long createNativeVideoEncoder() { return 0; }
  default boolean isHardwareEncoder() { return true; }
  VideoCodecStatus initEncode(Settings settings, Callback encodeCallback);
  VideoCodecStatus release();
  VideoCodecStatus encode(VideoFrame frame, EncodeInfo info);
  VideoCodecStatus setRateAllocation(BitrateAllocation allocation, int framerate);
  ScalingSettings getScalingSettings();
  default ResolutionBitrateLimits[] getResolutionBitrateLimits() {
    return new ResolutionBitrateLimits[0];
  }
  String getImplementationName();
  default void OnActiveSimulcastUpdate(boolean[] activeStreams) {}
  default boolean isSupportVQC() { return false; }
}
