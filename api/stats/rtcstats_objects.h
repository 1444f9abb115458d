// The statistics object types a report can hold, with their type texts and
// members. Member names are the JSON keys and the names FindMember accepts;
// each type's member order (its base type's members first) is the order of
// Members() and of the JSON text.
//
//   auto track = std::make_unique<vrtc::RTCMediaStreamTrackStats>("RTCTrack_1", now_us, "audio");
//   track->audioLevel = 0.5;
//   report->Add(std::move(track));
//
// "abstract-ice-candidate", "rtp" and "parent-media-source" belong to the
// intermediate types, which no report holds; the audio and video sources share
// "media-source" and are told apart by their members.
#ifndef API_STATS_RTCSTATS_OBJECTS_H_
#define API_STATS_RTCSTATS_OBJECTS_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "api/stats/rtc_stats.h"

namespace vrtc {

// A final type that derives directly from RTCStats. No class can derive from it, so its Copy and
// Type are the last overrides. Copy hands back the copy as a unique_ptr to RTCStats, and the
// caller owns it; code that needs the certificate fields must downcast the result. This pattern
// holds for every type in this header.
class RTCCertificateStats final : public RTCStats {
 public:
  // A static constexpr array, so the text can be read as RTCCertificateStats::kType without an
  // object. From C++17 on, such a member is implicitly inline and needs no out-of-class
  // definition.
  static constexpr char kType[] = "certificate";
  RTCCertificateStats(std::string id, int64_t timestamp_us);
  RTCCertificateStats(const RTCCertificateStats& other);
  std::unique_ptr<RTCStats> Copy() const override;
  const char* Type() const override;
  // Every Members declaration in this header defaults extra to 0. A virtual function takes its
  // default argument from the static type of the call, not from the override that runs. Keeping
  // the same default everywhere makes a call through an RTCStats pointer and a call through a
  // derived pointer pass the same value.
  std::vector<const RTCStatsMemberInterface*> Members(size_t extra = 0) const override;

  RTCStatsMember<std::string> fingerprint;
  RTCStatsMember<std::string> fingerprintAlgorithm;
  RTCStatsMember<std::string> base64Certificate;
  RTCStatsMember<std::string> issuerCertificateId;

 private:
  void IndexOwnMembers();
};

// The payload type, clock rate and channel count are uint32_t. Assigning a negative int to one of
// them wraps, so -1 becomes 4294967295.
class RTCCodecStats final : public RTCStats {
 public:
  static constexpr char kType[] = "codec";
  RTCCodecStats(std::string id, int64_t timestamp_us);
  RTCCodecStats(const RTCCodecStats& other);
  std::unique_ptr<RTCStats> Copy() const override;
  const char* Type() const override;
  std::vector<const RTCStatsMemberInterface*> Members(size_t extra = 0) const override;

  RTCStatsMember<uint32_t> payloadType;
  RTCStatsMember<std::string> mimeType;
  RTCStatsMember<uint32_t> clockRate;
  RTCStatsMember<uint32_t> channels;
  RTCStatsMember<std::string> sdpFmtpLine;

 private:
  void IndexOwnMembers();
};

// Message counts are 32-bit and wrap after 4294967295, while byte counts are 64-bit. datachannelid
// is the one signed number in this type.
class RTCDataChannelStats final : public RTCStats {
 public:
  static constexpr char kType[] = "data-channel";
  RTCDataChannelStats(std::string id, int64_t timestamp_us);
  RTCDataChannelStats(const RTCDataChannelStats& other);
  std::unique_ptr<RTCStats> Copy() const override;
  const char* Type() const override;
  std::vector<const RTCStatsMemberInterface*> Members(size_t extra = 0) const override;

  RTCStatsMember<std::string> label;
  RTCStatsMember<std::string> protocol;
  // Signed, unlike the counters below it, so a negative id set here stays negative in the member.
  RTCStatsMember<int32_t> datachannelid;
  RTCStatsMember<std::string> state;
  RTCStatsMember<uint32_t> messagesSent;
  RTCStatsMember<uint64_t> bytesSent;
  RTCStatsMember<uint32_t> messagesReceived;
  RTCStatsMember<uint64_t> bytesReceived;

 private:
  void IndexOwnMembers();
};

// Declares twenty-four members, all listed after the members RTCStats itself contributes. The
// three id members are plain strings, as are the id members of the other types here.
class RTCIceCandidatePairStats final : public RTCStats {
 public:
  // A report that holds a pair reports this text from Type().
  static constexpr char kType[] = "candidate-pair";
  RTCIceCandidatePairStats(std::string id, int64_t timestamp_us);
  RTCIceCandidatePairStats(const RTCIceCandidatePairStats& other);
  std::unique_ptr<RTCStats> Copy() const override;
  const char* Type() const override;
  std::vector<const RTCStatsMemberInterface*> Members(size_t extra = 0) const override;

  RTCStatsMember<std::string> transportId;
  RTCStatsMember<std::string> localCandidateId;
  RTCStatsMember<std::string> remoteCandidateId;
  RTCStatsMember<std::string> state;
  RTCStatsMember<uint64_t> priority;
  RTCStatsMember<bool> nominated;
  RTCStatsMember<bool> writable;
  RTCStatsMember<bool> readable;
  RTCStatsMember<uint64_t> bytesSent;
  RTCStatsMember<uint64_t> bytesReceived;
  RTCStatsMember<double> totalRoundTripTime;
  RTCStatsMember<double> currentRoundTripTime;
  RTCStatsMember<double> availableOutgoingBitrate;
  RTCStatsMember<double> availableIncomingBitrate;
  RTCStatsMember<uint64_t> requestsReceived;
  RTCStatsMember<uint64_t> requestsSent;
  RTCStatsMember<uint64_t> responsesReceived;
  RTCStatsMember<uint64_t> responsesSent;
  RTCStatsMember<uint64_t> retransmissionsReceived;
  RTCStatsMember<uint64_t> retransmissionsSent;
  RTCStatsMember<uint64_t> consentRequestsReceived;
  RTCStatsMember<uint64_t> consentRequestsSent;
  RTCStatsMember<uint64_t> consentResponsesReceived;
  RTCStatsMember<uint64_t> consentResponsesSent;

 private:
  void IndexOwnMembers();
};

// This type is not final: the local and remote candidate types derive from it. Its constructor is
// the only one in this header that takes an is_remote flag. Both derived types override Copy and
// Type. As a result, Copy called through an RTCStats pointer runs the most-derived override and
// keeps the derived Type().
class RTCIceCandidateStats : public RTCStats {
 public:
  static constexpr char kType[] = "abstract-ice-candidate";
  RTCIceCandidateStats(std::string id, int64_t timestamp_us, bool is_remote);
  RTCIceCandidateStats(const RTCIceCandidateStats& other);
  std::unique_ptr<RTCStats> Copy() const override;
  const char* Type() const override;
  std::vector<const RTCStatsMemberInterface*> Members(size_t extra = 0) const override;

  // These eleven members are the complete member set of both derived candidate types, which
  // declare none of their own.
  RTCStatsMember<std::string> transportId;
  RTCStatsMember<bool> isRemote;
  RTCStatsMember<std::string> networkType;
  RTCStatsMember<std::string> ip;
  RTCStatsMember<int32_t> port;
  RTCStatsMember<std::string> protocol;
  RTCStatsMember<std::string> relayProtocol;
  RTCStatsMember<std::string> candidateType;
  // An int32_t here, whereas RTCIceCandidatePairStats::priority is a uint64_t.
  RTCStatsMember<int32_t> priority;
  RTCStatsMember<std::string> url;
  RTCStatsMember<bool> deleted;

 private:
  void IndexOwnMembers();
};

// Declares no members and does not override Members, so it reports exactly the members
// RTCIceCandidateStats declares. Its constructor takes only an id and a timestamp; there is no
// is_remote argument as the base has.
class RTCLocalIceCandidateStats final : public RTCIceCandidateStats {
 public:
  // This kType hides the base's kType. RTCLocalIceCandidateStats::kType names this text, while
  // RTCIceCandidateStats::kType still names the base's text.
  static constexpr char kType[] = "local-candidate";
  RTCLocalIceCandidateStats(std::string id, int64_t timestamp_us);
  RTCLocalIceCandidateStats(const RTCLocalIceCandidateStats& other);
  std::unique_ptr<RTCStats> Copy() const override;
  const char* Type() const override;
};

// Mirrors the local type: no members of its own and no Members override. It differs only in its
// kType, and it has its own Copy and Type overrides.
class RTCRemoteIceCandidateStats final : public RTCIceCandidateStats {
 public:
  static constexpr char kType[] = "remote-candidate";
  RTCRemoteIceCandidateStats(std::string id, int64_t timestamp_us);
  RTCRemoteIceCandidateStats(const RTCRemoteIceCandidateStats& other);
  std::unique_ptr<RTCStats> Copy() const override;
  const char* Type() const override;
};

// Groups track ids under one stream identifier.
class RTCMediaStreamStats final : public RTCStats {
 public:
  static constexpr char kType[] = "stream";
  RTCMediaStreamStats(std::string id, int64_t timestamp_us);
  RTCMediaStreamStats(const RTCMediaStreamStats& other);
  std::unique_ptr<RTCStats> Copy() const override;
  const char* Type() const override;
  std::vector<const RTCStatsMemberInterface*> Members(size_t extra = 0) const override;

  RTCStatsMember<std::string> streamIdentifier;
  // The only sequence-valued member in this header. Every other member holds a single string,
  // number or bool.
  RTCStatsMember<std::vector<std::string>> trackIds;

 private:
  void IndexOwnMembers();
};

// One type carries both video members, such as frameWidth and framesDecoded, and audio members,
// such as audioLevel and totalSamplesReceived. It is the only constructor here with a kind
// argument, and the class also declares a kind member.
class RTCMediaStreamTrackStats final : public RTCStats {
 public:
  static constexpr char kType[] = "track";
  RTCMediaStreamTrackStats(std::string id, int64_t timestamp_us, std::string kind);
  RTCMediaStreamTrackStats(const RTCMediaStreamTrackStats& other);
  std::unique_ptr<RTCStats> Copy() const override;
  const char* Type() const override;
  std::vector<const RTCStatsMemberInterface*> Members(size_t extra = 0) const override;

  RTCStatsMember<std::string> trackIdentifier;
  RTCStatsMember<std::string> mediaSourceId;
  RTCStatsMember<bool> remoteSource;
  RTCStatsMember<bool> ended;
  RTCStatsMember<bool> detached;
  RTCStatsMember<std::string> kind;
  RTCStatsMember<double> jitterBufferDelay;
  RTCStatsMember<uint64_t> jitterBufferEmittedCount;
  RTCStatsMember<uint32_t> frameWidth;
  RTCStatsMember<uint32_t> frameHeight;
  RTCStatsMember<double> framesPerSecond;
  RTCStatsMember<uint32_t> framesSent;
  RTCStatsMember<uint32_t> hugeFramesSent;
  RTCStatsMember<uint32_t> framesReceived;
  RTCStatsMember<uint32_t> framesDecoded;
  RTCStatsMember<uint32_t> framesDropped;
  RTCStatsMember<uint32_t> framesCorrupted;
  RTCStatsMember<uint32_t> partialFramesLost;
  RTCStatsMember<uint32_t> fullFramesLost;
  RTCStatsMember<double> audioLevel;
  // An int32_t, while audioLevel above is a double. The two are separate members, and neither is
  // derived from the other in this declaration.
  RTCStatsMember<int32_t> captureAudioLevel;
  RTCStatsMember<double> totalAudioEnergy;
  RTCStatsMember<double> echoReturnLoss;
  RTCStatsMember<double> echoReturnLossEnhancement;
  RTCStatsMember<int32_t> echoDelayMS;
  RTCStatsMember<double> residualEchoLikelihood;
  RTCStatsMember<double> residualEchoLikelihoodRecentMax;
  // Because member names are the JSON keys, these snake_case names reach the output exactly as
  // written. Renaming one of them changes its key and the name FindMember accepts.
  RTCStatsMember<double> dlnoise_process_ms;
  RTCStatsMember<double> dlnoise_process_ms_max;
  RTCStatsMember<double> dlnoise_overpro_rate;
  RTCStatsMember<std::string> dlnoise_model_ver;
  RTCStatsMember<int32_t> dlnoise_process_enabled;
  RTCStatsMember<int32_t> aec_process_mode;
  RTCStatsMember<double> apm_process_ms;
  RTCStatsMember<double> ana_encode_speed;
  RTCStatsMember<uint64_t> totalSamplesReceived;
  RTCStatsMember<double> totalSamplesDuration;
  RTCStatsMember<uint64_t> concealedSamples;
  RTCStatsMember<uint64_t> silentConcealedSamples;
  RTCStatsMember<uint64_t> concealmentEvents;
  RTCStatsMember<uint64_t> insertedSamplesForDeceleration;
  RTCStatsMember<uint64_t> removedSamplesForAcceleration;
  // A 64-bit member, not a string, so any version text has to be encoded as a number before it is
  // stored.
  RTCStatsMember<uint64_t> neteqVersion;
  RTCStatsMember<uint32_t> currentBufferSizeMs;
  RTCStatsMember<uint32_t> preferredBufferSizeMs;
  RTCStatsMember<uint32_t> jitterPeaksFound;
  RTCStatsMember<double> packetLossRate;
  RTCStatsMember<double> expandRate;
  RTCStatsMember<uint64_t> inBandFecReceivedNb;
  RTCStatsMember<uint64_t> inBandFecDiscardedNb;
  RTCStatsMember<uint64_t> dredReceivedNb;
  RTCStatsMember<uint64_t> dredDiscardedNb;
  RTCStatsMember<double> inBandFecDecodeRate;
  RTCStatsMember<double> inBandFecDiscardRate;
  RTCStatsMember<double> dredDecodeRate;
  RTCStatsMember<double> dredDiscardRate;
  RTCStatsMember<double> speechExpandRate;
  RTCStatsMember<double> preemptiveRate;
  RTCStatsMember<double> accelerateRate;
  RTCStatsMember<int32_t> framerateDecoded;
  RTCStatsMember<int32_t> framerateRendered;
  // From here to the end of the class, members are declared with RTCNonStandardStatsMember rather
  // than RTCStatsMember. These eleven are the only members of that template in this header.
  RTCNonStandardStatsMember<uint64_t> jitterBufferFlushes;
  RTCNonStandardStatsMember<uint64_t> delayedPacketOutageSamples;
  RTCNonStandardStatsMember<double> relativePacketArrivalDelay;
  RTCNonStandardStatsMember<uint32_t> interruptionCount;
  RTCNonStandardStatsMember<double> totalInterruptionDuration;
  RTCNonStandardStatsMember<uint32_t> freezeCount;
  RTCNonStandardStatsMember<uint32_t> pauseCount;
  RTCNonStandardStatsMember<double> totalFreezesDuration;
  RTCNonStandardStatsMember<double> totalPausesDuration;
  RTCNonStandardStatsMember<double> totalFramesDuration;
  RTCNonStandardStatsMember<double> sumOfSquaredFramesDuration;

 private:
  void IndexOwnMembers();
};

// Holds two 32-bit counters and nothing else beyond what RTCStats provides.
class RTCPeerConnectionStats final : public RTCStats {
 public:
  static constexpr char kType[] = "peer-connection";
  RTCPeerConnectionStats(std::string id, int64_t timestamp_us);
  RTCPeerConnectionStats(const RTCPeerConnectionStats& other);
  std::unique_ptr<RTCStats> Copy() const override;
  const char* Type() const override;
  std::vector<const RTCStatsMemberInterface*> Members(size_t extra = 0) const override;

  RTCStatsMember<uint32_t> dataChannelsOpened;
  RTCStatsMember<uint32_t> dataChannelsClosed;

 private:
  void IndexOwnMembers();
};

// Not final: the inbound and outbound RTP types derive from it and both override Members. Its
// seventeen members therefore come first in each derived type's list. The remote-inbound type does
// not derive from this class.
class RTCRTPStreamStats : public RTCStats {
 public:
  static constexpr char kType[] = "rtp";
  RTCRTPStreamStats(std::string id, int64_t timestamp_us);
  RTCRTPStreamStats(const RTCRTPStreamStats& other);
  std::unique_ptr<RTCStats> Copy() const override;
  const char* Type() const override;
  std::vector<const RTCStatsMemberInterface*> Members(size_t extra = 0) const override;

  RTCStatsMember<uint32_t> ssrc;
  RTCStatsMember<std::string> associateStatsId;
  RTCStatsMember<bool> isRemote;
  // mediaType and kind are separate string members; setting one does not fill the other.
  RTCStatsMember<std::string> mediaType;
  RTCStatsMember<std::string> kind;
  RTCStatsMember<std::string> trackId;
  RTCStatsMember<std::string> transportId;
  RTCStatsMember<std::string> codecId;
  RTCStatsMember<std::string> fec_type;
  RTCStatsMember<uint32_t> firCount;
  RTCStatsMember<uint32_t> pliCount;
  RTCStatsMember<uint32_t> nackCount;
  RTCStatsMember<uint32_t> sliCount;
  // A 64-bit sum, while the per-stream counts declared above it are 32-bit.
  RTCStatsMember<uint64_t> qpSum;
  RTCStatsMember<double> fractionLost;
  RTCStatsMember<double> jitter;
  RTCStatsMember<double> roundTripTime;

 private:
  void IndexOwnMembers();
};

// Adds its own members after the seventeen of RTCRTPStreamStats. packetsReceived is 32-bit,
// whereas bytesReceived and headerBytesReceived are 64-bit. Several names recur in the outbound
// type, and some change type there: encodeElapsed and pacingElapsed are uint32_t here but int32_t
// in RTCOutboundRTPStreamStats.
class RTCInboundRTPStreamStats final : public RTCRTPStreamStats {
 public:
  static constexpr char kType[] = "inbound-rtp";
  RTCInboundRTPStreamStats(std::string id, int64_t timestamp_us);
  RTCInboundRTPStreamStats(const RTCInboundRTPStreamStats& other);
  std::unique_ptr<RTCStats> Copy() const override;
  const char* Type() const override;
  std::vector<const RTCStatsMemberInterface*> Members(size_t extra = 0) const override;

  RTCStatsMember<uint32_t> packetsReceived;
  RTCStatsMember<uint64_t> fecPacketsReceived;
  RTCStatsMember<uint64_t> fecPacketsDiscarded;
  RTCStatsMember<uint64_t> bytesReceived;
  RTCStatsMember<uint64_t> headerBytesReceived;
  // Signed, unlike the other packet counts in this type, so a negative loss figure can be stored
  // as is.
  RTCStatsMember<int32_t> packetsLost;
  // A double, so it can carry a fractional timestamp.
  RTCStatsMember<double> lastPacketReceivedTimestamp;
  RTCStatsMember<double> lastPacketReceivedToNowMs;
  RTCStatsMember<double> maxPacketReceivedIntervalMs;
  RTCStatsMember<uint32_t> packetsDiscarded;
  RTCStatsMember<uint32_t> packetsRepaired;
  RTCStatsMember<uint32_t> burstPacketsLost;
  RTCStatsMember<uint32_t> burstPacketsDiscarded;
  RTCStatsMember<uint32_t> burstLossCount;
  RTCStatsMember<uint32_t> burstDiscardCount;
  RTCStatsMember<double> burstLossRate;
  RTCStatsMember<double> burstDiscardRate;
  RTCStatsMember<double> gapLossRate;
  RTCStatsMember<double> gapDiscardRate;
  RTCStatsMember<uint32_t> framesDecoded;
  RTCStatsMember<uint32_t> keyFramesDecoded;
  RTCStatsMember<double> totalDecodeTime;
  RTCStatsMember<std::string> contentType;
  RTCStatsMember<std::string> decoderImplementation;
  RTCStatsMember<uint32_t> totalBitrate;
  RTCStatsMember<uint32_t> mediaBitrate;
  RTCStatsMember<uint32_t> mediaFecBitrateBps;
  RTCStatsMember<uint32_t> mediaArqBitrateBps;
  RTCStatsMember<double> blockRatio;
  RTCStatsMember<uint32_t> blockRenderDurationMs;
  RTCStatsMember<uint32_t> renderDurationMs;
  RTCStatsMember<uint32_t> blockRevisedMs;
  RTCStatsMember<double> renderRtpLoss;
  RTCStatsMember<std::string> blockInfo;
  RTCStatsMember<int32_t> isRegisterProduce;
  RTCStatsMember<double> block_ex_ratio;
  RTCStatsMember<uint32_t> block_duration_ex_ms;
  RTCStatsMember<uint32_t> render_duration_ex_ms;
  RTCStatsMember<uint32_t> block_ex_threshold;
  RTCStatsMember<uint32_t> remotePeerId;
  RTCStatsMember<uint32_t> rtpExpected;
  RTCStatsMember<uint32_t> jitterBufferDelayMs;
  RTCStatsMember<double> rtpLossBeforeRecover;
  RTCStatsMember<double> rtpLossAfterRecover;
  RTCStatsMember<double> fecRecoverRatio;
  RTCStatsMember<double> rtxRecoverRatio;
  RTCStatsMember<double> fecRedundancyRatio;
  RTCStatsMember<double> rtxRedundancyRatio;
  RTCStatsMember<double> rtxEffectiveRatio;
  RTCStatsMember<uint32_t> e2eDelay;
  // uint32_t here; the outbound type declares a member with the same name as int32_t.
  RTCStatsMember<uint32_t> encodeElapsed;
  RTCStatsMember<uint32_t> pacingElapsed;
  RTCStatsMember<uint32_t> serverTransformElapsed;
  RTCStatsMember<uint32_t> jitterBufferElapsed;
  RTCStatsMember<uint32_t> decodeElapsed;
  RTCStatsMember<uint32_t> audioRenderAvgSampleInterval;
  RTCStatsMember<uint32_t> neteqAvgUseMs;
  RTCStatsMember<uint32_t> downLinkCostMs;
  RTCStatsMember<int32_t> jitterBufferAvgMs;
  RTCStatsMember<int32_t> jitterAvgMs;
  RTCStatsMember<int32_t> rttAvgMs;
  RTCStatsMember<double> lossAvg;
  RTCStatsMember<int32_t> audioLevelAvgDb;
  RTCStatsMember<int32_t> netWorkAvgFps;
  RTCStatsMember<int32_t> decodeAvgFps;
  RTCStatsMember<int32_t> qpAvg;
  RTCStatsMember<int32_t> renderAvgFps;
  RTCStatsMember<int32_t> smoothRenderFps;
  RTCStatsMember<int32_t> smoothRenderCostMs;
  RTCStatsMember<int32_t> smoothRenderDropFrames;
  RTCStatsMember<int32_t> videoPostProcessingCostMs;
  RTCStatsMember<uint32_t> jbDecodableFrames;
  RTCStatsMember<uint32_t> rejectedFrames;
  RTCStatsMember<uint32_t> jbDroppedFrames;
  RTCStatsMember<uint32_t> decodeDroppedFrames;
  RTCStatsMember<uint32_t> decodeFailedFrames;
  RTCStatsMember<int32_t> masManagedStatus;

 private:
  void IndexOwnMembers();
};

// Adds its own members after those of RTCRTPStreamStats. packetsSent and the byte counts are
// 64-bit, while frame counts are 32-bit. framesPerSecond is a uint32_t here, but it is a double in
// RTCMediaStreamTrackStats.
class RTCOutboundRTPStreamStats final : public RTCRTPStreamStats {
 public:
  static constexpr char kType[] = "outbound-rtp";
  RTCOutboundRTPStreamStats(std::string id, int64_t timestamp_us);
  RTCOutboundRTPStreamStats(const RTCOutboundRTPStreamStats& other);
  std::unique_ptr<RTCStats> Copy() const override;
  const char* Type() const override;
  std::vector<const RTCStatsMemberInterface*> Members(size_t extra = 0) const override;

  RTCStatsMember<std::string> mediaSourceId;
  RTCStatsMember<uint64_t> packetsSent;
  RTCStatsMember<uint64_t> retransmittedPacketsSent;
  RTCStatsMember<uint64_t> bytesSent;
  RTCStatsMember<uint64_t> headerBytesSent;
  RTCStatsMember<uint64_t> retransmittedBytesSent;
  RTCStatsMember<double> targetBitrate;
  RTCStatsMember<uint32_t> framesEncoded;
  RTCStatsMember<uint32_t> keyFramesEncoded;
  RTCStatsMember<uint32_t> framesPerSecond;
  RTCStatsMember<int32_t> qpAvg;
  RTCStatsMember<uint32_t> videoFrameWidth;
  RTCStatsMember<uint32_t> videoFrameHeight;
  RTCStatsMember<uint32_t> encodeUsage;
  RTCStatsMember<uint32_t> fpsDropByCapture;
  RTCStatsMember<uint32_t> fpsDropByEncoderQue;
  RTCStatsMember<uint32_t> fpsDropByEncoder;
  RTCStatsMember<uint32_t> fpsDropByRateLimiter;
  // The only int64_t member in this type.
  RTCStatsMember<int64_t> videoPreProcessingCostMs;
  RTCStatsMember<double> totalEncodeTime;
  RTCStatsMember<uint64_t> totalEncodedBytesTarget;
  RTCStatsMember<double> totalPacketSendDelay;
  RTCStatsMember<std::string> qualityLimitationReason;
  RTCStatsMember<uint32_t> qualityLimitationResolutionChanges;
  RTCStatsMember<std::string> contentType;
  RTCStatsMember<std::string> encoderImplementation;
  RTCStatsMember<uint32_t> targetMediaBitrate;
  // The feedback bitrate bounds are signed, while targetMediaBitrate and mediaBitrate are
  // unsigned.
  RTCStatsMember<int32_t> feedbackMinBitrate;
  RTCStatsMember<int32_t> feedbackMaxBitrate;
  RTCStatsMember<uint32_t> mediaBitrate;
  RTCStatsMember<uint32_t> sourceBitrateBps;
  RTCStatsMember<double> fecRedundancyRatio;
  RTCStatsMember<double> rtxRedundancyRatio;
  RTCStatsMember<int32_t> jitterAvgMs;
  RTCStatsMember<int32_t> rttAvgMs;
  RTCStatsMember<double> lossAvg;
  RTCStatsMember<double> encodeAvgFps;
  RTCStatsMember<int32_t> audioLevelAvgDb;
  RTCStatsMember<int32_t> mediaAvgBitrateBps;
  RTCStatsMember<uint32_t> upLinkCostMs;
  RTCStatsMember<int32_t> encodeElapsed;
  RTCStatsMember<int32_t> pacingElapsed;
  RTCStatsMember<int32_t> sendPktCostMsAvg;
  RTCStatsMember<int32_t> sendPktCostMsMax;
  RTCStatsMember<uint32_t> mediaSetEncoderBitrateBps;
  RTCStatsMember<uint32_t> mediaSentBitrateBps;
  RTCStatsMember<uint32_t> mediaFecBitrateBps;
  RTCStatsMember<uint32_t> mediaArqBitrateBps;
  RTCStatsMember<uint32_t> mediaTotalSentBitrateBps;

 private:
  void IndexOwnMembers();
};

// Derives directly from RTCStats, not from RTCRTPStreamStats. That is why ssrc, kind, transportId,
// codecId, jitter, roundTripTime and fractionLost are declared again here. Its member list is only
// what RTCStats provides followed by these nine.
class RTCRemoteInboundRtpStreamStats final : public RTCStats {
 public:
  static constexpr char kType[] = "remote-inbound-rtp";
  RTCRemoteInboundRtpStreamStats(std::string id, int64_t timestamp_us);
  RTCRemoteInboundRtpStreamStats(const RTCRemoteInboundRtpStreamStats& other);
  std::unique_ptr<RTCStats> Copy() const override;
  const char* Type() const override;
  std::vector<const RTCStatsMemberInterface*> Members(size_t extra = 0) const override;

  RTCStatsMember<uint32_t> ssrc;
  RTCStatsMember<std::string> kind;
  RTCStatsMember<std::string> transportId;
  RTCStatsMember<std::string> codecId;
  // Signed, like packetsLost in the inbound type.
  RTCStatsMember<int32_t> packetsLost;
  RTCStatsMember<double> jitter;
  RTCStatsMember<std::string> localId;
  RTCStatsMember<double> roundTripTime;
  RTCStatsMember<double> fractionLost;

 private:
  void IndexOwnMembers();
};

// Not final: the audio and video source types derive from it, and both put trackIdentifier and
// kind before their own members.
class RTCMediaSourceStats : public RTCStats {
 public:
  static constexpr char kType[] = "parent-media-source";
  RTCMediaSourceStats(std::string id, int64_t timestamp_us);
  RTCMediaSourceStats(const RTCMediaSourceStats& other);
  std::unique_ptr<RTCStats> Copy() const override;
  const char* Type() const override;
  std::vector<const RTCStatsMemberInterface*> Members(size_t extra = 0) const override;

  RTCStatsMember<std::string> trackIdentifier;
  RTCStatsMember<std::string> kind;

 private:
  void IndexOwnMembers();
};

// Shares its kType with RTCVideoSourceStats, so a downcast chosen by comparing Type() with kType
// alone cannot tell the two apart.
class RTCAudioSourceStats final : public RTCMediaSourceStats {
 public:
  static constexpr char kType[] = "media-source";
  RTCAudioSourceStats(std::string id, int64_t timestamp_us);
  RTCAudioSourceStats(const RTCAudioSourceStats& other);
  std::unique_ptr<RTCStats> Copy() const override;
  const char* Type() const override;
  std::vector<const RTCStatsMemberInterface*> Members(size_t extra = 0) const override;

  // Stored as doubles. The track type's audioLevel and totalAudioEnergy are separate members with
  // the same names.
  RTCStatsMember<double> audioLevel;
  RTCStatsMember<double> totalAudioEnergy;
  RTCStatsMember<double> totalSamplesDuration;

 private:
  void IndexOwnMembers();
};

// Adds four unsigned 32-bit members after the two base members. framesPerSecond here is a
// uint32_t.
class RTCVideoSourceStats final : public RTCMediaSourceStats {
 public:
  static constexpr char kType[] = "media-source";
  RTCVideoSourceStats(std::string id, int64_t timestamp_us);
  RTCVideoSourceStats(const RTCVideoSourceStats& other);
  std::unique_ptr<RTCStats> Copy() const override;
  const char* Type() const override;
  std::vector<const RTCStatsMemberInterface*> Members(size_t extra = 0) const override;

  RTCStatsMember<uint32_t> width;
  RTCStatsMember<uint32_t> height;
  RTCStatsMember<uint32_t> frames;
  RTCStatsMember<uint32_t> framesPerSecond;

 private:
  void IndexOwnMembers();
};

// Declares twenty-four members. The byte and packet counters are 64-bit. transportDelayBandwidth
// and transportLossBandwidth are signed 32-bit, while transportEstimateBandwidth is an unsigned
// 64-bit value.
class RTCTransportStats final : public RTCStats {
 public:
  static constexpr char kType[] = "transport";
  RTCTransportStats(std::string id, int64_t timestamp_us);
  RTCTransportStats(const RTCTransportStats& other);
  std::unique_ptr<RTCStats> Copy() const override;
  const char* Type() const override;
  std::vector<const RTCStatsMemberInterface*> Members(size_t extra = 0) const override;

  RTCStatsMember<uint64_t> bytesSent;
  RTCStatsMember<uint64_t> bytesReceived;
  RTCStatsMember<uint64_t> packetsSent;
  RTCStatsMember<uint64_t> discardedPacketsSent;
  // This member and the four certificate or candidate-pair id members below it are plain strings.
  RTCStatsMember<std::string> rtcpTransportStatsId;
  RTCStatsMember<std::string> dtlsState;
  RTCStatsMember<std::string> selectedCandidatePairId;
  RTCStatsMember<std::string> localCertificateId;
  RTCStatsMember<std::string> remoteCertificateId;
  RTCStatsMember<uint32_t> selectedCandidatePairChanges;
  RTCStatsMember<uint64_t> transportEstimateBandwidth;
  RTCStatsMember<int32_t> transportDelayBandwidth;
  RTCStatsMember<int32_t> transportLossBandwidth;
  RTCStatsMember<double> transportCcLoss;
  RTCStatsMember<double> transportCcRtt;
  RTCStatsMember<uint64_t> transportSendBps;
  RTCStatsMember<uint64_t> transportRecvBps;
  RTCStatsMember<uint32_t> transportRecvExpected;
  RTCStatsMember<double> transportRecvLoss;
  RTCStatsMember<uint32_t> transportSendExpected;
  RTCStatsMember<double> transportSendLoss;
  RTCStatsMember<double> roundTripTime;
  RTCStatsMember<uint64_t> totalSentBitrate;
  RTCStatsMember<uint64_t> paddingBitrate;

 private:
  void IndexOwnMembers();
};

// Pairs one audio SSRC with one video SSRC. The two timestamps are 64-bit and signed, while the
// difference and the extra delays are 32-bit and signed.
class RTCAVSyncStats final : public RTCStats {
 public:
  static constexpr char kType[] = "avsync";
  RTCAVSyncStats(std::string id, int64_t timestamp_us);
  RTCAVSyncStats(const RTCAVSyncStats& other);
  std::unique_ptr<RTCStats> Copy() const override;
  const char* Type() const override;
  std::vector<const RTCStatsMemberInterface*> Members(size_t extra = 0) const override;

  RTCStatsMember<uint32_t> peerId;
  RTCStatsMember<uint32_t> audioSsrc;
  RTCStatsMember<uint32_t> videoSsrc;
  RTCStatsMember<int64_t> audioTimeStamp;
  RTCStatsMember<int64_t> videoTimeStamp;
  // A signed member, so negative values can be stored.
  RTCStatsMember<int32_t> avSyncDifference;
  RTCStatsMember<int32_t> avExtraAudioDelayMs;
  RTCStatsMember<int32_t> avExtraVideoDelayMs;

 private:
  void IndexOwnMembers();
};

}  // namespace vrtc

#endif  // API_STATS_RTCSTATS_OBJECTS_H_
