package com.norvane.vexo.core;

import java.util.List;
import java.util.Map;

/** Test-only stand-in of the SDK's RtpParameters and its nested value classes. */
public class RtpParameters {
  public static class Encoding {
    public String rid;
    public boolean active = true;
    public Integer maxBitrateBps;
    public Integer minBitrateBps;
    public Integer maxFramerate;
    public Integer numTemporalLayers;
    public Double scaleResolutionDownBy;
    public final Long ssrc;

    public Encoding(String rid, boolean active, Double scaleResolutionDownBy) {
      this.rid = rid;
      this.active = active;
      this.scaleResolutionDownBy = scaleResolutionDownBy;
      this.ssrc = null;
    }

    Encoding(String rid, boolean active, Integer maxBitrateBps, Integer minBitrateBps,
        Integer maxFramerate, Integer numTemporalLayers, Double scaleResolutionDownBy,
        Long ssrc) {
      this.rid = rid;
      this.active = active;
      this.maxBitrateBps = maxBitrateBps;
      this.minBitrateBps = minBitrateBps;
      this.maxFramerate = maxFramerate;
      this.numTemporalLayers = numTemporalLayers;
      this.scaleResolutionDownBy = scaleResolutionDownBy;
      this.ssrc = ssrc;
    }

    String getRid() { return rid; }
    boolean getActive() { return active; }
    Integer getMaxBitrateBps() { return maxBitrateBps; }
    Integer getMinBitrateBps() { return minBitrateBps; }
    Integer getMaxFramerate() { return maxFramerate; }
    Integer getNumTemporalLayers() { return numTemporalLayers; }
    Double getScaleResolutionDownBy() { return scaleResolutionDownBy; }
    Long getSsrc() { return ssrc; }
  }

  public static class Codec {
    public int payloadType;
    public String name;
    MediaStreamTrack.MediaType kind;
    public Integer clockRate;
    public Integer numChannels;
    public Map<String, String> parameters;

    Codec(int payloadType, String name, MediaStreamTrack.MediaType kind, Integer clockRate,
        Integer numChannels, Map<String, String> parameters) {
      this.payloadType = payloadType;
      this.name = name;
      this.kind = kind;
      this.clockRate = clockRate;
      this.numChannels = numChannels;
      this.parameters = parameters;
    }

    int getPayloadType() { return payloadType; }
    String getName() { return name; }
    MediaStreamTrack.MediaType getKind() { return kind; }
    Integer getClockRate() { return clockRate; }
    Integer getNumChannels() { return numChannels; }
    Map getParameters() { return parameters; }
  }

  public static class Rtcp {
    private final String cname;
    private final boolean reducedSize;

    Rtcp(String cname, boolean reducedSize) {
      this.cname = cname;
      this.reducedSize = reducedSize;
    }

    public String getCname() { return cname; }
    public boolean getReducedSize() { return reducedSize; }
  }

  public static class HeaderExtension {
    private final String uri;
    private final int id;
    private final boolean encrypted;

    HeaderExtension(String uri, int id, boolean encrypted) {
      this.uri = uri;
      this.id = id;
      this.encrypted = encrypted;
    }

    public String getUri() { return uri; }
    public int getId() { return id; }
    public boolean getEncrypted() { return encrypted; }
  }

  public final String transactionId;
  private final Rtcp rtcp;
  private final List<HeaderExtension> headerExtensions;
  public final List<Encoding> encodings;
  public final List<Codec> codecs;

  RtpParameters(String transactionId, Rtcp rtcp, List<HeaderExtension> headerExtensions,
      List<Encoding> encodings, List<Codec> codecs) {
    this.transactionId = transactionId;
    this.rtcp = rtcp;
    this.headerExtensions = headerExtensions;
    this.encodings = encodings;
    this.codecs = codecs;
  }

  String getTransactionId() { return transactionId; }
  public Rtcp getRtcp() { return rtcp; }
  public List<HeaderExtension> getHeaderExtensions() { return headerExtensions; }
  List<Encoding> getEncodings() { return encodings; }
  List<Codec> getCodecs() { return codecs; }
}
