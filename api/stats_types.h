// Legacy statistics: reports of named values, each report identified by a
// typed id, and the collection the legacy collector fills.
//
//   vrtc::StatsCollection reports;
//   vrtc::StatsReport* report = reports.FindOrAddNew(
//       vrtc::StatsReport::NewTypedId(vrtc::StatsReport::kStatsReportTypeSsrc,
//                                     "1234"));
//   report->AddInt64(vrtc::StatsReport::kStatsValueNameBytesSent, 1200);
//   std::string text = report->FindValue(
//       vrtc::StatsReport::kStatsValueNameBytesSent)->ToString();  // "1200"
//
// Ids are shared across threads; reports and values are built and read by one
// thread at a time.
#ifndef API_STATS_TYPES_H_
#define API_STATS_TYPES_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/scoped_refptr.h"
#include "rtc_base/ref_count.h"

namespace vrtc {

// A report pairs one Id with a timestamp and a map of Values keyed by StatsValueName, so it holds
// at most one value per name; the Add operations decide whether an existing value for that name is
// kept or replaced.
class StatsReport {
 public:
  // The numbers are explicit and run from 0 to 11; TypeToString maps each to a text, e.g.
  // kStatsReportTypeSession to "vrtcMediaSession" and kStatsReportTypeSsrc to "ssrc", and the
  // tests expect null for 12, the first number past the list.
  enum StatsType {
    kStatsReportTypeSession = 0,
    kStatsReportTypeTransport = 1,
    kStatsReportTypeComponent = 2,
    kStatsReportTypeCandidatePair = 3,
    kStatsReportTypeBwe = 4,
    kStatsReportTypeSsrc = 5,
    kStatsReportTypeRemoteSsrc = 6,
    kStatsReportTypeTrack = 7,
    kStatsReportTypeIceLocalCandidate = 8,
    kStatsReportTypeIceRemoteCandidate = 9,
    kStatsReportTypeCertificate = 10,
    kStatsReportTypeDataChannel = 11,
  };

  // Picks the suffix NewIdWithDirection adds to the id text: kSend gives "_send" and kReceive
  // gives "_recv", e.g. "ssrc_1234_recv".
  enum Direction {
    kSend = 0,
    kReceive,
  };

  // Codes are positions in the display-name table; other subsystems store
  // them, so the order never changes.
  enum StatsValueName {
    // The first code is 0 and each later entry is one higher, so kStatsValueNameBytesSent is 5,
    // and every entry below an insertion would shift its code.
    kStatsValueNameVrtcActiveConnection,
    kStatsValueNameAecDivergentFilterFraction,
    kStatsValueNameAudioInputLevel,
    kStatsValueNameAudioOutputLevel,
    kStatsValueNameBytesReceived,
    kStatsValueNameBytesSent,
    kStatsValueNameCodecImplementationName,
    kStatsValueNameConcealedSamples,
    kStatsValueNameConcealmentEvents,
    kStatsValueNameDatachannelid,
    kStatsValueNameFramesDecoded,
    kStatsValueNameFramesEncoded,
    kStatsValueNameJitterBufferDelay,
    kStatsValueNameMediaType,
    kStatsValueNamePacketsLost,
    kStatsValueNamePacketsReceived,
    kStatsValueNamePacketsSent,
    kStatsValueNameProtocol,
    kStatsValueNameQpSum,
    kStatsValueNameVrtcReadable,
    kStatsValueNameSelectedCandidatePairId,
    kStatsValueNameSsrc,
    kStatsValueNameState,
    kStatsValueNameTotalAudioEnergy,
    kStatsValueNameTotalSamplesDuration,
    kStatsValueNameTotalSamplesReceived,
    kStatsValueNameTransportId,
    kStatsValueNameRequestsSent,
    kStatsValueNameConsentRequestsSent,
    kStatsValueNameResponsesSent,
    kStatsValueNameRequestsReceived,
    kStatsValueNameResponsesReceived,
    kStatsValueNameStunKeepaliveRequestsSent,
    kStatsValueNameStunKeepaliveResponsesReceived,
    kStatsValueNameStunKeepaliveRttTotal,
    kStatsValueNameStunKeepaliveRttSquaredTotal,
    kStatsValueNameVrtcAccelerateRate,
    kStatsValueNameVrtcActualEncBitrate,
    kStatsValueNameVrtcAdaptationChanges,
    kStatsValueNameVrtcAvailableReceiveBandwidth,
    kStatsValueNameVrtcAvailableSendBandwidth,
    kStatsValueNameVrtcAvgEncodeMs,
    kStatsValueNameVrtcBandwidthLimitedResolution,
    kStatsValueNameVrtcBucketDelay,
    kStatsValueNameVrtcCaptureStartNtpTimeMs,
    kStatsValueNameIpAddress,
    kStatsValueNameNetworkType,
    kStatsValueNamePortNumber,
    kStatsValueNamePriority,
    kStatsValueNameTransport,
    kStatsValueNameCandidateType,
    kStatsValueNameVrtcChannelId,
    kStatsValueNameVrtcCodecName,
    kStatsValueNameVrtcComponent,
    kStatsValueNameVrtcContentName,
    kStatsValueNameVrtcContentType,
    kStatsValueNameVrtcCpuLimitedResolution,
    kStatsValueNameVrtcCurrentDelayMs,
    kStatsValueNameVrtcDecodeMs,
    kStatsValueNameVrtcDecodingCNG,
    kStatsValueNameVrtcDecodingCTN,
    kStatsValueNameVrtcDecodingCTSG,
    kStatsValueNameVrtcDecodingMuted,
    kStatsValueNameVrtcDecodingNormal,
    kStatsValueNameVrtcDecodingPLC,
    kStatsValueNameVrtcDecodingCodecPLC,
    kStatsValueNameVrtcDecodingPLCCNG,
    kStatsValueNameVrtcDerBase64,
    kStatsValueNameDtlsCipher,
    kStatsValueNameVrtcEchoCancellationEchoDelayMedian,
    kStatsValueNameVrtcEchoCancellationEchoDelayStdDev,
    kStatsValueNameVrtcEchoCancellationReturnLoss,
    kStatsValueNameVrtcEchoCancellationReturnLossEnhancement,
    kStatsValueNameVrtcEncodeUsagePercent,
    kStatsValueNameVrtcExpandRate,
    kStatsValueNameVrtcFingerprint,
    kStatsValueNameVrtcFingerprintAlgorithm,
    kStatsValueNameVrtcFirsReceived,
    kStatsValueNameVrtcFirsSent,
    kStatsValueNameVrtcFirstFrameReceivedToDecodedMs,
    kStatsValueNameVrtcFrameHeightInput,
    kStatsValueNameVrtcFrameHeightReceived,
    kStatsValueNameVrtcFrameHeightSent,
    kStatsValueNameVrtcFrameRateDecoded,
    kStatsValueNameVrtcFrameRateInput,
    kStatsValueNameVrtcFrameRateOutput,
    kStatsValueNameVrtcFrameRateReceived,
    kStatsValueNameVrtcFrameRateSent,
    kStatsValueNameVrtcFrameWidthInput,
    kStatsValueNameVrtcFrameWidthReceived,
    kStatsValueNameVrtcFrameWidthSent,
    kStatsValueNameVrtcHasEnteredLowResolution,
    kStatsValueNameHugeFramesSent,
    kStatsValueNameVrtcInitiator,
    kStatsValueNameVrtcInterframeDelayMax,
    kStatsValueNameVrtcIssuerId,
    kStatsValueNameVrtcJitterBufferMs,
    kStatsValueNameVrtcJitterReceived,
    kStatsValueNameLabel,
    kStatsValueNameVrtcLocalAddress,
    kStatsValueNameLocalCandidateId,
    kStatsValueNameVrtcLocalCandidateType,
    kStatsValueNameLocalCertificateId,
    kStatsValueNameVrtcMaxDecodeMs,
    kStatsValueNameVrtcMinPlayoutDelayMs,
    kStatsValueNameVrtcNacksReceived,
    kStatsValueNameVrtcNacksSent,
    kStatsValueNameVrtcPlisReceived,
    kStatsValueNameVrtcPlisSent,
    kStatsValueNameVrtcPreemptiveExpandRate,
    kStatsValueNameVrtcPreferredJitterBufferMs,
    kStatsValueNameVrtcRemoteAddress,
    kStatsValueNameRemoteCandidateId,
    kStatsValueNameVrtcRemoteCandidateType,
    kStatsValueNameRemoteCertificateId,
    kStatsValueNameVrtcRenderDelayMs,
    kStatsValueNameVrtcResidualEchoLikelihood,
    kStatsValueNameVrtcResidualEchoLikelihoodRecentMax,
    // Most display names lower the first letter of the enumerator's tail (kStatsValueNameIpAddress
    // shows as "ipAddress"), but this group keeps its capital: code 118 shows as
    // "DlNoiseProcessMs" and code 123 as "AECProcessMode".
    kStatsValueNameDlNoiseProcessMs,
    kStatsValueNameDlNoiseProcessMsMax,
    kStatsValueNameDlNoiseOverProRate,
    kStatsValueNameDlNoiseModelVer,
    kStatsValueNameDlNoiseProcessEnabled,
    kStatsValueNameAECProcessMode,
    kStatsValueNameAPMProcessMS,
    kStatsValueNameVrtcAnaBitrateActionCounter,
    kStatsValueNameVrtcAnaChannelActionCounter,
    kStatsValueNameVrtcAnaDtxActionCounter,
    kStatsValueNameVrtcAnaFecActionCounter,
    kStatsValueNameVrtcAnaFrameLengthIncreaseCounter,
    kStatsValueNameVrtcAnaFrameLengthDecreaseCounter,
    kStatsValueNameVrtcAnaUplinkPacketLossFraction,
    kStatsValueNameVrtcAnaEncodeSpeed,
    kStatsValueNameVrtcRetransmitBitrate,
    kStatsValueNameVrtcRtt,
    kStatsValueNameVrtcSecondaryDecodedRate,
    kStatsValueNameVrtcSecondaryDiscardedRate,
    kStatsValueNamePacketsDiscardedOnSend,
    kStatsValueNameVrtcSpeechExpandRate,
    kStatsValueNameVrtcInbandfecPacketsReceived,
    kStatsValueNameVrtcInbandfecPacketsDiscarded,
    kStatsValueNameVrtcDredPacketsReceived,
    kStatsValueNameVrtcDredPacketsDiscarded,
    kStatsValueNameVrtcSecondaryInbandfecDecodedRate,
    kStatsValueNameVrtcSecondaryInbandfecDiscardedRate,
    kStatsValueNameVrtcSecondaryDredDecodedRate,
    kStatsValueNameVrtcSecondaryDredDiscardedRate,
    kStatsValueNameSrtpCipher,
    kStatsValueNameVrtcTargetDelayMs,
    kStatsValueNameVrtcTargetEncBitrate,
    kStatsValueNameVrtcTimingFrameInfo,
    kStatsValueNameVrtcTrackId,
    kStatsValueNameVrtcTransmitBitrate,
    kStatsValueNameVrtcTransportType,
    kStatsValueNameVrtcTypingNoiseState,
    kStatsValueNameVrtcWritable,
    // Last code, 156; ValueDisplayName returns null for 157 and above.
    kStatsValueNameVrtcAudioDeviceUnderrunCounter,
  };

  // Base of every report id: it holds the StatsType and leaves the text form to each kind through
  // ToString. Ids are held through Id, a reference-counted handle, so one id object can be shared
  // by several reports and values.
  class IdBase : public rtc::RefCountInterface {
   public:
    ~IdBase() override;
    StatsType type() const { return type_; }
    virtual std::string ToString() const = 0;
    // Compares by content, not by object: the tests expect ids from the same factory with the same
    // arguments to be equal, and ids of different kinds to differ even when type and number match,
    // e.g. NewTypedId(ssrc, "1") against NewTypedIntId(ssrc, 1).
    virtual bool Equals(const IdBase& other) const;

   protected:
    explicit IdBase(StatsType type);
    const StatsType type_;
  };
  typedef rtc::scoped_refptr<IdBase> Id;

  // One named datum of a report; type_ tells which of the fields below carries it, and ToString
  // formats that field, e.g. an int of -12 gives "-12", a float of 0.25f gives "0.25", a bool
  // gives "true" and an id gives its own ToString text.
  class Value {
   public:
    enum Type {
      kInt,
      kInt64,
      kFloat,
      kString,
      kStaticString,
      kBool,
      kId,
    };

    // Serves both kInt and kInt64: the number is held in the 64-bit int_ either way, and int_type
    // only sets the tag.
    Value(StatsValueName name, int64_t value, Type int_type);
    Value(StatsValueName name, float f);
    Value(StatsValueName name, const std::string& value);
    Value(StatsValueName name, const char* static_value);
    Value(StatsValueName name, bool b);
    Value(StatsValueName name, const Id& value);
    // Copying is removed because values are shared through ValuePtr and counted in place.
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    ~Value();

    // Values are shared only inside the thread that builds a report, so the
    // count is plain.
    void AddRef() const { ++ref_count_; }
    void Release() const;

    // Whether the datum equals the argument, with the cross-kind rules of
    // the Add operations (owned vs. constant text, 64 vs. 32 bits).
    bool Equals(const std::string& value) const;
    // Text compares by content in either direction: an owned "audio" equals a constant "audio", so
    // adding one after the other keeps the first value object.
    bool EqualsStatic(const char* value) const;
    // For a kInt value only the low 32 bits are compared, so a stored 6 equals (1 << 32) + 6, i.e.
    // 4294967302. A kInt64 value of 5 also equals 5 given as an int, which is why AddInt(5) keeps
    // it.
    bool Equals(int64_t value) const;
    bool Equals(float value) const;
    bool Equals(bool value) const;
    bool Equals(const Id& value) const;

    StatsValueName name() const { return name_; }
    Type type() const { return type_; }
    // Narrows the 64-bit store with static_cast, keeping the low 32 bits, e.g. 5000000000 reads as
    // 705032704; int64_val gives the full number.
    int int_val() const { return static_cast<int>(int_); }
    int64_t int64_val() const { return int_; }
    float float_val() const { return float_; }
    const char* static_string_val() const { return static_string_; }
    const std::string& string_val() const { return string_; }
    bool bool_val() const { return bool_; }
    const Id& id_val() const { return id_; }

    // Null for codes without a name.
    const char* display_name() const;
    std::string ToString() const;

   private:
    const StatsValueName name_;
    // Mutable so that the const AddRef and Release can count; it starts at 0, so the first
    // ValuePtr that takes the value raises it to 1.
    mutable int ref_count_ = 0;
    const Type type_;
    int64_t int_ = 0;
    float float_ = 0;
    bool bool_ = false;
    std::string string_;
    const char* static_string_ = nullptr;
    // Holds a counted reference for kId values, keeping that id alive as long as the value.
    Id id_;
  };
  typedef rtc::scoped_refptr<Value> ValuePtr;
  // The std::map keeps one value per name and iterates in code order, not in the order the values
  // were added.
  typedef std::map<StatsValueName, ValuePtr> Values;

  // Starts with an empty values_ and a timestamp of 0.0.
  explicit StatsReport(const Id& id);
  StatsReport(const StatsReport&) = delete;
  StatsReport& operator=(const StatsReport&) = delete;
  ~StatsReport();

  // Text "bweforvideo", type kStatsReportTypeBwe; two ids made by it compare equal.
  static Id NewBandwidthEstimationId();
  // The text is the type's TypeToString, an underscore and `id`, e.g. ssrc and "1234" give
  // "ssrc_1234".
  static Id NewTypedId(StatsType type, const std::string& id);
  // Same pattern, with the number printed in decimal including its sign: data channel and -7 give
  // "datachannel_-7".
  static Id NewTypedIntId(StatsType type, int id);
  // Adds the direction suffix to the typed text; the tests expect a directed id to differ from the
  // undirected one with the same type and id.
  static Id NewIdWithDirection(StatsType type, const std::string& id,
                               Direction direction);
  // `local` chooses kStatsReportTypeIceLocalCandidate, otherwise the remote type. The text is
  // "Cand-" plus `id` in both cases, so only type() tells them apart.
  static Id NewCandidateId(bool local, const std::string& id);
  // Text "Channel-<content_name>-<component>", e.g. "Channel-audio-1", with type
  // kStatsReportTypeComponent.
  static Id NewComponentId(const std::string& content_name, int component);
  // Text "Conn-<content_name>-<component>-<index>", e.g. "Conn-audio-1-0"; a different content
  // name or index gives an unequal id.
  static Id NewCandidatePairId(const std::string& content_name, int component,
                               int index);

  const Id& id() const { return id_; }
  // Taken from the id, so a report's type always matches its id's.
  StatsType type() const { return id_->type(); }
  // Zero until set_timestamp is called; a report made by ReplaceOrAddNew starts again at 0.0.
  double timestamp() const { return timestamp_; }
  void set_timestamp(double t) { timestamp_ = t; }
  // Null for types without a text.
  const char* TypeToString() const;
  // Null for any number past kStatsReportTypeDataChannel (11).
  static const char* TypeToString(StatsType type);

  // Each Add stores under `name`. If a value for that name already Equals the new datum, the
  // existing value object is kept; otherwise a new one takes its place. So the pointer from
  // FindValue stays the same when the same datum is added again, and AddBoolean false then true
  // leaves "true".
  void AddString(StatsValueName name, const std::string& value);
  void AddString(StatsValueName name, const char* value);
  // `value` must live for the whole process.
  void AddStaticString(StatsValueName name, const char* value);
  // Equal numbers match across widths: AddInt64(5) then AddInt(5) leaves the kInt64 value in
  // place, while AddInt(6) replaces it with a kInt value.
  void AddInt64(StatsValueName name, int64_t value);
  void AddInt(StatsValueName name, int value);
  void AddFloat(StatsValueName name, float value);
  void AddBoolean(StatsValueName name, bool value);
  // Equality goes through the ids' Equals, so a newly made id with the same content leaves the
  // stored value untouched.
  void AddId(StatsValueName name, const Id& value);

  const Values& values() const { return values_; }
  // Looks the name up in values_; the tests treat null as not found.
  const Value* FindValue(StatsValueName name) const;

  // Null for codes without a name.
  static const char* ValueDisplayName(StatsValueName name);

 private:
  // No shown setter changes it after construction; ReplaceOrAddNew passes on the id of the report
  // it replaces.
  Id id_;
  double timestamp_ = 0.0;
  Values values_;
};

// The reports handed to a legacy statistics observer; the collector keeps
// them alive during the callback.
using StatsReports = std::vector<const StatsReport*>;

// Reports in insertion order; owns them.
class StatsCollection {
 public:
  // unique_ptr makes the collection the owner; callers get raw StatsReport pointers, and
  // StatsReports holds const ones.
  typedef std::vector<std::unique_ptr<StatsReport>> Container;
  typedef Container::const_iterator const_iterator;

  StatsCollection();
  StatsCollection(const StatsCollection&) = delete;
  StatsCollection& operator=(const StatsCollection&) = delete;
  ~StatsCollection();

  const_iterator begin() const { return list_.begin(); }
  const_iterator end() const { return list_.end(); }
  size_t size() const { return list_.size(); }

  StatsReport* InsertNew(const StatsReport::Id& id);
  // Matches by the ids' Equals, not by handle, so a newly made id with the same content returns
  // the report already there; otherwise a new report is appended at the end.
  StatsReport* FindOrAddNew(const StatsReport::Id& id);
  // A fresh report, empty, in place of any report with an equal id.
  StatsReport* ReplaceOrAddNew(const StatsReport::Id& id);
  // Uses the same Equals match as FindOrAddNew and returns null when no report is equal.
  StatsReport* Find(const StatsReport::Id& id);

 private:
  // Vector order is insertion order, so begin() + 2 is the third report added.
  Container list_;
};

}  // namespace vrtc

#endif  // API_STATS_TYPES_H_
