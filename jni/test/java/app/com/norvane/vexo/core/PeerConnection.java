package com.norvane.vexo.core;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * Test stand-in of the SDK's PeerConnection: the value classes and enums the
 * native conversions read, with every getter of RTCConfiguration and
 * IceServer recording its name so the tests see the order of the calls.
 */
public class PeerConnection {
  /** Getter names, in call order, of every configuration and server read. */
  public static final List<String> getterCalls = Collections.synchronizedList(new ArrayList<>());

  private static <T> T record(String name, T value) {
    getterCalls.add(name);
    return value;
  }

  public enum IceTransportsType { NONE, RELAY, NOHOST, ALL, BOGUS }
  public enum BundlePolicy { BALANCED, MAXBUNDLE, MAXCOMPAT, BOGUS }
  public enum RtcpMuxPolicy { NEGOTIATE, REQUIRE, BOGUS }
  public enum TcpCandidatePolicy { ENABLED, DISABLED, BOGUS }
  public enum CandidateNetworkPolicy { ALL, LOW_COST, BOGUS }
  public enum KeyType { RSA, ECDSA, BOGUS }
  public enum ContinualGatheringPolicy { GATHER_ONCE, GATHER_CONTINUALLY, BOGUS }
  public enum PortPrunePolicy { NO_PRUNE, PRUNE_BASED_ON_PRIORITY, KEEP_FIRST_READY, BOGUS }
  public enum TlsCertPolicy { TLS_CERT_POLICY_SECURE, TLS_CERT_POLICY_INSECURE_NO_CHECK, BOGUS }
  public enum SdpSemantics { PLAN_B, UNIFIED_PLAN, BOGUS }

  public enum AdapterType {
    UNKNOWN(0),
    ETHERNET(1 << 0),
    WIFI(1 << 1),
    CELLULAR(1 << 2),
    VPN(1 << 3),
    LOOPBACK(1 << 4),
    ADAPTER_TYPE_ANY(1 << 5),
    BOGUS(1 << 6);

    public final int bitMask;

    AdapterType(int bitMask) {
      this.bitMask = bitMask;
    }

    static AdapterType fromNativeIndex(int nativeIndex) {
      for (AdapterType type : values()) {
        if (type.bitMask == nativeIndex) return type;
      }
      return UNKNOWN;
    }
  }

  public enum SignalingState {
    STABLE, HAVE_LOCAL_OFFER, HAVE_LOCAL_PRANSWER, HAVE_REMOTE_OFFER, HAVE_REMOTE_PRANSWER, CLOSED;

    static SignalingState fromNativeIndex(int nativeIndex) {
      return values()[nativeIndex];
    }
  }

  public enum IceConnectionState {
    NEW, CHECKING, CONNECTED, COMPLETED, FAILED, DISCONNECTED, CLOSED;

    static IceConnectionState fromNativeIndex(int nativeIndex) {
      return values()[nativeIndex];
    }
  }

  public enum PeerConnectionState {
    NEW, CONNECTING, CONNECTED, DISCONNECTED, FAILED, CLOSED;

    static PeerConnectionState fromNativeIndex(int nativeIndex) {
      return values()[nativeIndex];
    }
  }

  public enum IceGatheringState {
    NEW, GATHERING, COMPLETE;

    static IceGatheringState fromNativeIndex(int nativeIndex) {
      return values()[nativeIndex];
    }
  }

  public static class IntervalRange {
    private final int min;
    private final int max;

    public IntervalRange(int min, int max) {
      this.min = min;
      this.max = max;
    }

    public int getMin() {
      return record("IntervalRange.getMin", min);
    }

    public int getMax() {
      return record("IntervalRange.getMax", max);
    }
  }

  public static class IceServer {
    public List<String> urls = new ArrayList<>();
    public String username = "";
    public String password = "";
    public TlsCertPolicy tlsCertPolicy = TlsCertPolicy.TLS_CERT_POLICY_SECURE;
    public String hostname = "";
    public List<String> tlsAlpnProtocols = new ArrayList<>();
    public List<String> tlsEllipticCurves = new ArrayList<>();

    List<String> getUrls() {
      return record("IceServer.getUrls", urls);
    }

    String getUsername() {
      return record("IceServer.getUsername", username);
    }

    String getPassword() {
      return record("IceServer.getPassword", password);
    }

    TlsCertPolicy getTlsCertPolicy() {
      return record("IceServer.getTlsCertPolicy", tlsCertPolicy);
    }

    String getHostname() {
      return record("IceServer.getHostname", hostname);
    }

    List<String> getTlsAlpnProtocols() {
      return record("IceServer.getTlsAlpnProtocols", tlsAlpnProtocols);
    }

    List<String> getTlsEllipticCurves() {
      return record("IceServer.getTlsEllipticCurves", tlsEllipticCurves);
    }
  }

  /** Every field public so tests set what they need. */
  public static class RTCConfiguration {
    public IceTransportsType iceTransportsType = IceTransportsType.ALL;
    public List<IceServer> iceServers = new ArrayList<>();
    public BundlePolicy bundlePolicy = BundlePolicy.BALANCED;
    public RtcCertificatePem certificate = null;
    public RtcpMuxPolicy rtcpMuxPolicy = RtcpMuxPolicy.REQUIRE;
    public TcpCandidatePolicy tcpCandidatePolicy = TcpCandidatePolicy.ENABLED;
    public CandidateNetworkPolicy candidateNetworkPolicy = CandidateNetworkPolicy.ALL;
    public int audioJitterBufferMaxPackets = 50;
    public boolean audioJitterBufferFastAccelerate = false;
    public int iceConnectionReceivingTimeout = -1;
    public int iceBackupCandidatePairPingInterval = -1;
    public KeyType keyType = KeyType.ECDSA;
    public ContinualGatheringPolicy continualGatheringPolicy = ContinualGatheringPolicy.GATHER_ONCE;
    public int iceCandidatePoolSize = 0;
    public boolean pruneTurnPorts = false;
    public PortPrunePolicy turnPortPrunePolicy = PortPrunePolicy.NO_PRUNE;
    public boolean presumeWritableWhenFullyRelayed = false;
    public boolean surfaceIceCandidatesOnIceTransportTypeChanged = false;
    public Integer iceCheckIntervalStrongConnectivity = null;
    public Integer iceCheckIntervalWeakConnectivity = null;
    public Integer iceCheckMinInterval = null;
    public Integer iceUnwritableTimeMs = null;
    public Integer iceUnwritableMinChecks = null;
    public Integer stunCandidateKeepaliveIntervalMs = null;
    public boolean disableIPv6OnWifi = false;
    public int maxIPv6Networks = 5;
    public IntervalRange iceRegatherIntervalRange = null;
    public boolean disableIpv6 = false;
    public boolean enableDscp = false;
    public boolean enableCpuOveruseDetection = true;
    public boolean enableRtpDataChannel = false;
    public boolean suspendBelowMinBitrate = false;
    public Integer screencastMinBitrate = null;
    public Boolean combinedAudioVideoBwe = null;
    public Boolean enableDtlsSrtp = null;
    public AdapterType networkPreference = AdapterType.UNKNOWN;
    public SdpSemantics sdpSemantics = SdpSemantics.PLAN_B;
    public TurnCustomizer turnCustomizer = null;
    public boolean activeResetSrtpParams = false;
    public boolean useMediaTransport = false;
    public boolean useMediaTransportForDataChannels = false;
    public CryptoOptions cryptoOptions = null;
    public String turnLoggingId = null;

    IceTransportsType getIceTransportsType() {
      return record("getIceTransportsType", iceTransportsType);
    }

    List<IceServer> getIceServers() {
      return record("getIceServers", iceServers);
    }

    BundlePolicy getBundlePolicy() {
      return record("getBundlePolicy", bundlePolicy);
    }

    RtcCertificatePem getCertificate() {
      return record("getCertificate", certificate);
    }

    RtcpMuxPolicy getRtcpMuxPolicy() {
      return record("getRtcpMuxPolicy", rtcpMuxPolicy);
    }

    TcpCandidatePolicy getTcpCandidatePolicy() {
      return record("getTcpCandidatePolicy", tcpCandidatePolicy);
    }

    CandidateNetworkPolicy getCandidateNetworkPolicy() {
      return record("getCandidateNetworkPolicy", candidateNetworkPolicy);
    }

    int getAudioJitterBufferMaxPackets() {
      return record("getAudioJitterBufferMaxPackets", audioJitterBufferMaxPackets);
    }

    boolean getAudioJitterBufferFastAccelerate() {
      return record("getAudioJitterBufferFastAccelerate", audioJitterBufferFastAccelerate);
    }

    int getIceConnectionReceivingTimeout() {
      return record("getIceConnectionReceivingTimeout", iceConnectionReceivingTimeout);
    }

    int getIceBackupCandidatePairPingInterval() {
      return record("getIceBackupCandidatePairPingInterval", iceBackupCandidatePairPingInterval);
    }

    KeyType getKeyType() {
      return record("getKeyType", keyType);
    }

    ContinualGatheringPolicy getContinualGatheringPolicy() {
      return record("getContinualGatheringPolicy", continualGatheringPolicy);
    }

    int getIceCandidatePoolSize() {
      return record("getIceCandidatePoolSize", iceCandidatePoolSize);
    }

    boolean getPruneTurnPorts() {
      return record("getPruneTurnPorts", pruneTurnPorts);
    }

    PortPrunePolicy getTurnPortPrunePolicy() {
      return record("getTurnPortPrunePolicy", turnPortPrunePolicy);
    }

    boolean getPresumeWritableWhenFullyRelayed() {
      return record("getPresumeWritableWhenFullyRelayed", presumeWritableWhenFullyRelayed);
    }

    boolean getSurfaceIceCandidatesOnIceTransportTypeChanged() {
      return record("getSurfaceIceCandidatesOnIceTransportTypeChanged",
          surfaceIceCandidatesOnIceTransportTypeChanged);
    }

    Integer getIceCheckIntervalStrongConnectivity() {
      return record("getIceCheckIntervalStrongConnectivity", iceCheckIntervalStrongConnectivity);
    }

    Integer getIceCheckIntervalWeakConnectivity() {
      return record("getIceCheckIntervalWeakConnectivity", iceCheckIntervalWeakConnectivity);
    }

    Integer getIceCheckMinInterval() {
      return record("getIceCheckMinInterval", iceCheckMinInterval);
    }

    Integer getIceUnwritableTimeout() {
      return record("getIceUnwritableTimeout", iceUnwritableTimeMs);
    }

    Integer getIceUnwritableMinChecks() {
      return record("getIceUnwritableMinChecks", iceUnwritableMinChecks);
    }

    Integer getStunCandidateKeepaliveInterval() {
      return record("getStunCandidateKeepaliveInterval", stunCandidateKeepaliveIntervalMs);
    }

    boolean getDisableIPv6OnWifi() {
      return record("getDisableIPv6OnWifi", disableIPv6OnWifi);
    }

    int getMaxIPv6Networks() {
      return record("getMaxIPv6Networks", maxIPv6Networks);
    }

    IntervalRange getIceRegatherIntervalRange() {
      return record("getIceRegatherIntervalRange", iceRegatherIntervalRange);
    }

    boolean getDisableIpv6() {
      return record("getDisableIpv6", disableIpv6);
    }

    boolean getEnableDscp() {
      return record("getEnableDscp", enableDscp);
    }

    boolean getEnableCpuOveruseDetection() {
      return record("getEnableCpuOveruseDetection", enableCpuOveruseDetection);
    }

    boolean getEnableRtpDataChannel() {
      return record("getEnableRtpDataChannel", enableRtpDataChannel);
    }

    boolean getSuspendBelowMinBitrate() {
      return record("getSuspendBelowMinBitrate", suspendBelowMinBitrate);
    }

    Integer getScreencastMinBitrate() {
      return record("getScreencastMinBitrate", screencastMinBitrate);
    }

    Boolean getCombinedAudioVideoBwe() {
      return record("getCombinedAudioVideoBwe", combinedAudioVideoBwe);
    }

    Boolean getEnableDtlsSrtp() {
      return record("getEnableDtlsSrtp", enableDtlsSrtp);
    }

    AdapterType getNetworkPreference() {
      return record("getNetworkPreference", networkPreference);
    }

    SdpSemantics getSdpSemantics() {
      return record("getSdpSemantics", sdpSemantics);
    }

    TurnCustomizer getTurnCustomizer() {
      return record("getTurnCustomizer", turnCustomizer);
    }

    boolean getActiveResetSrtpParams() {
      return record("getActiveResetSrtpParams", activeResetSrtpParams);
    }

    boolean getUseMediaTransport() {
      return record("getUseMediaTransport", useMediaTransport);
    }

    boolean getUseMediaTransportForDataChannels() {
      return record("getUseMediaTransportForDataChannels", useMediaTransportForDataChannels);
    }

    CryptoOptions getCryptoOptions() {
      return record("getCryptoOptions", cryptoOptions);
    }

    String getTurnLoggingId() {
      return record("getTurnLoggingId", turnLoggingId);
    }
  }

  // ---- the connection itself (natives of the peer-connection API) --------

  /** The SDK's observer interface; every event a peer connection reports. */
  public interface Observer {
    void onSignalingChange(SignalingState newState);
    void onIceConnectionChange(IceConnectionState newState);
    default void onStandardizedIceConnectionChange(IceConnectionState newState) {}
    default void onConnectionChange(PeerConnectionState newState) {}
    void onIceConnectionReceivingChange(boolean receiving);
    void onIceGatheringChange(IceGatheringState newState);
    void onIceCandidate(IceCandidate candidate);
    void onIceCandidatesRemoved(IceCandidate[] candidates);
    default void onSelectedCandidatePairChanged(CandidatePairChangeEvent event) {}
    void onAddStream(MediaStream stream);
    void onRemoveStream(MediaStream stream);
    void onDataChannel(DataChannel dataChannel);
    void onRenegotiationNeeded();
    void onAddTrack(RtpReceiver receiver, MediaStream[] mediaStreams);
    default void onTrack(RtpTransceiver transceiver) {}
    default void onRtpReceiveTimeOut() {}
  }

  private final List<MediaStream> localStreams = new ArrayList<>();
  private final long nativePeerConnection;
  private List<RtpSender> senders = new ArrayList<>();
  private List<RtpReceiver> receivers = new ArrayList<>();
  private List<RtpTransceiver> transceivers = new ArrayList<>();

  PeerConnection(long nativePeerConnection) {
    this.nativePeerConnection = nativePeerConnection;
  }

  public SessionDescription getLocalDescription() {
    return nativeGetLocalDescription();
  }

  public SessionDescription getRemoteDescription() {
    return nativeGetRemoteDescription();
  }

  public RtcCertificatePem getCertificate() {
    return nativeGetCertificate();
  }

  public DataChannel createDataChannel(String label, DataChannel.Init init) {
    return nativeCreateDataChannel(label, init);
  }

  public void createOffer(SdpObserver observer, MediaConstraints constraints) {
    nativeCreateOffer(observer, constraints);
  }

  public void createAnswer(SdpObserver observer, MediaConstraints constraints) {
    nativeCreateAnswer(observer, constraints);
  }

  public void setLocalDescription(SdpObserver observer, SessionDescription sdp) {
    nativeSetLocalDescription(observer, sdp);
  }

  public void setRemoteDescription(SdpObserver observer, SessionDescription sdp) {
    nativeSetRemoteDescription(observer, sdp);
  }

  public void setAudioPlayout(boolean playout) {
    nativeSetAudioPlayout(playout);
  }

  public void setAudioRecording(boolean recording) {
    nativeSetAudioRecording(recording);
  }

  public boolean setConfiguration(RTCConfiguration config) {
    return nativeSetConfiguration(config);
  }

  public boolean addIceCandidate(IceCandidate candidate) {
    return nativeAddIceCandidate(candidate.sdpMid, candidate.sdpMLineIndex, candidate.sdp);
  }

  public boolean removeIceCandidates(IceCandidate[] candidates) {
    return nativeRemoveIceCandidates(candidates);
  }

  public boolean addStream(MediaStream stream) {
    boolean ret = nativeAddLocalStream(stream.getNativeMediaStream());
    if (ret) localStreams.add(stream);
    return ret;
  }

  public void removeStream(MediaStream stream) {
    nativeRemoveLocalStream(stream.getNativeMediaStream());
    localStreams.remove(stream);
  }

  public RtpSender createSender(String kind, String streamId) {
    RtpSender sender = nativeCreateSender(kind, streamId);
    if (sender != null) senders.add(sender);
    return sender;
  }

  public List<RtpSender> getSenders() {
    for (RtpSender sender : senders) sender.dispose();
    senders = nativeGetSenders();
    return Collections.unmodifiableList(senders);
  }

  public List<RtpReceiver> getReceivers() {
    for (RtpReceiver receiver : receivers) receiver.dispose();
    receivers = nativeGetReceivers();
    return Collections.unmodifiableList(receivers);
  }

  public List<RtpTransceiver> getTransceivers() {
    for (RtpTransceiver transceiver : transceivers) transceiver.dispose();
    transceivers = nativeGetTransceivers();
    return Collections.unmodifiableList(transceivers);
  }

  public RtpSender addTrack(MediaStreamTrack track, List<String> streamIds) {
    RtpSender sender = nativeAddTrack(track.getNativeMediaStreamTrack(), streamIds);
    if (sender != null) senders.add(sender);
    return sender;
  }

  public boolean removeTrack(RtpSender sender) {
    return nativeRemoveTrack(sender.getNativeRtpSender());
  }

  public RtpTransceiver addTransceiver(MediaStreamTrack track, RtpTransceiver.RtpTransceiverInit init) {
    RtpTransceiver transceiver =
        nativeAddTransceiverWithTrack(track.getNativeMediaStreamTrack(), init);
    if (transceiver != null) transceivers.add(transceiver);
    return transceiver;
  }

  public RtpTransceiver addTransceiver(MediaStreamTrack.MediaType mediaType,
      RtpTransceiver.RtpTransceiverInit init) {
    RtpTransceiver transceiver = nativeAddTransceiverOfType(mediaType, init);
    if (transceiver != null) transceivers.add(transceiver);
    return transceiver;
  }

  public boolean getStats(StatsObserver observer, MediaStreamTrack track) {
    return nativeOldGetStats(observer, track == null ? 0 : track.getNativeMediaStreamTrack());
  }

  public void getStats(RTCStatsCollectorCallback callback) {
    nativeNewGetStats(callback);
  }

  public boolean setBitrate(Integer min, Integer current, Integer max) {
    return nativeSetBitrate(min, current, max);
  }

  public boolean startRtcEventLog(int fileDescriptor, int maxSizeBytes) {
    return nativeStartRtcEventLog(fileDescriptor, maxSizeBytes);
  }

  public void stopRtcEventLog() {
    nativeStopRtcEventLog();
  }

  public SignalingState signalingState() {
    return nativeSignalingState();
  }

  public IceConnectionState iceConnectionState() {
    return nativeIceConnectionState();
  }

  public PeerConnectionState connectionState() {
    return nativeConnectionState();
  }

  public IceGatheringState iceGatheringState() {
    return nativeIceGatheringState();
  }

  public void close() {
    nativeClose();
  }

  /** Closes, then gives back every Java handle and the native record. */
  public void dispose() {
    close();
    for (MediaStream stream : localStreams) {
      nativeRemoveLocalStream(stream.getNativeMediaStream());
      stream.dispose();
    }
    localStreams.clear();
    for (RtpSender sender : senders) sender.dispose();
    senders.clear();
    for (RtpReceiver receiver : receivers) receiver.dispose();
    receivers.clear();
    for (RtpTransceiver transceiver : transceivers) transceiver.dispose();
    transceivers.clear();
    freeOwnedPeerConnection(nativePeerConnection);
  }

  public static long createNativePeerConnectionObserver(Observer observer) {
    return nativeCreatePeerConnectionObserver(observer);
  }

  public static void freeOwnedPeerConnection(long ownedPeerConnection) {
    nativeFreeOwnedPeerConnection(ownedPeerConnection);
  }

  public long getNativePeerConnection() {
    return nativeGetNativePeerConnection();
  }

  long getNativeOwnedPeerConnection() {
    return nativePeerConnection;
  }

  private native long nativeGetNativePeerConnection();
  private native SessionDescription nativeGetLocalDescription();
  private native SessionDescription nativeGetRemoteDescription();
  private native RtcCertificatePem nativeGetCertificate();
  private native DataChannel nativeCreateDataChannel(String label, DataChannel.Init init);
  private native void nativeCreateOffer(SdpObserver observer, MediaConstraints constraints);
  private native void nativeCreateAnswer(SdpObserver observer, MediaConstraints constraints);
  private native void nativeSetLocalDescription(SdpObserver observer, SessionDescription sdp);
  private native void nativeSetRemoteDescription(SdpObserver observer, SessionDescription sdp);
  private native void nativeSetAudioPlayout(boolean playout);
  private native void nativeSetAudioRecording(boolean recording);
  private native boolean nativeSetBitrate(Integer min, Integer current, Integer max);
  private native SignalingState nativeSignalingState();
  private native IceConnectionState nativeIceConnectionState();
  private native PeerConnectionState nativeConnectionState();
  private native IceGatheringState nativeIceGatheringState();
  private native void nativeClose();
  private static native long nativeCreatePeerConnectionObserver(Observer observer);
  private static native void nativeFreeOwnedPeerConnection(long ownedPeerConnection);
  private native boolean nativeSetConfiguration(RTCConfiguration config);
  private native boolean nativeAddIceCandidate(String sdpMid, int sdpMLineIndex, String iceCandidateSdp);
  private native boolean nativeRemoveIceCandidates(IceCandidate[] candidates);
  private native boolean nativeAddLocalStream(long stream);
  private native void nativeRemoveLocalStream(long stream);
  private native boolean nativeOldGetStats(StatsObserver observer, long nativeTrack);
  private native void nativeNewGetStats(RTCStatsCollectorCallback callback);
  private native RtpSender nativeCreateSender(String kind, String streamId);
  private native List<RtpSender> nativeGetSenders();
  private native List<RtpReceiver> nativeGetReceivers();
  private native List<RtpTransceiver> nativeGetTransceivers();
  private native RtpSender nativeAddTrack(long track, List<String> streamIds);
  private native boolean nativeRemoveTrack(long sender);
  private native RtpTransceiver nativeAddTransceiverWithTrack(long track,
      RtpTransceiver.RtpTransceiverInit init);
  private native RtpTransceiver nativeAddTransceiverOfType(MediaStreamTrack.MediaType mediaType,
      RtpTransceiver.RtpTransceiverInit init);
  private native boolean nativeStartRtcEventLog(int fileDescriptor, int maxSizeBytes);
  private native void nativeStopRtcEventLog();
}
