/*
 * Implements the legacy stats model. A StatsReport is identified by a ref-counted Id and stores
 * Values keyed by StatsValueName, and a StatsCollection keeps an ordered list of reports found by
 * Id equality. The concrete Id kinds in the anonymous namespace each format their own text and
 * compare their own fields after a checked downcast. The New*Id factories wrap them in
 * RefCountedObject. A Value holds an int, float, string, static string, bool or Id, selected by
 * type_, and frees itself when its count drops to zero. Each Add* call builds a new Value only
 * when none is stored for the name or the stored one differs.
 */
#include "api/stats_types.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace {

// ValueDisplayName indexes this table by the numeric StatsValueName. The order must therefore
// match the enum: inserting an entry in the middle shifts the text of every later name by one.
const char* const kValueNames[] = {
    "vrtcActiveConnection",
    "aecDivergentFilterFraction",
    "audioInputLevel",
    "audioOutputLevel",
    "bytesReceived",
    "bytesSent",
    "codecImplementationName",
    "concealedSamples",
    "concealmentEvents",
    "datachannelid",
    "framesDecoded",
    "framesEncoded",
    "jitterBufferDelay",
    "mediaType",
    "packetsLost",
    "packetsReceived",
    "packetsSent",
    "protocol",
    "qpSum",
    "vrtcReadable",
    "selectedCandidatePairId",
    "ssrc",
    "state",
    "totalAudioEnergy",
    "totalSamplesDuration",
    "totalSamplesReceived",
    "transportId",
    "requestsSent",
    "consentRequestsSent",
    "responsesSent",
    "requestsReceived",
    "responsesReceived",
    "stunKeepaliveRequestsSent",
    "stunKeepaliveResponsesReceived",
    "stunKeepaliveRttTotal",
    "stunKeepaliveRttSquaredTotal",
    "vrtcAccelerateRate",
    "vrtcActualEncBitrate",
    "vrtcAdaptationChanges",
    "vrtcAvailableReceiveBandwidth",
    "vrtcAvailableSendBandwidth",
    "vrtcAvgEncodeMs",
    "vrtcBandwidthLimitedResolution",
    "vrtcBucketDelay",
    "vrtcCaptureStartNtpTimeMs",
    "ipAddress",
    "networkType",
    "portNumber",
    "priority",
    "transport",
    "candidateType",
    "vrtcChannelId",
    "vrtcCodecName",
    "vrtcComponent",
    "vrtcContentName",
    "vrtcContentType",
    "vrtcCpuLimitedResolution",
    "vrtcCurrentDelayMs",
    "vrtcDecodeMs",
    "vrtcDecodingCNG",
    "vrtcDecodingCTN",
    "vrtcDecodingCTSG",
    "vrtcDecodingMuted",
    "vrtcDecodingNormal",
    "vrtcDecodingPLC",
    "vrtcDecodingCodecPLC",
    "vrtcDecodingPLCCNG",
    "vrtcDerBase64",
    "dtlsCipher",
    "vrtcEchoCancellationEchoDelayMedian",
    "vrtcEchoCancellationEchoDelayStdDev",
    "vrtcEchoCancellationReturnLoss",
    "vrtcEchoCancellationReturnLossEnhancement",
    "vrtcEncodeUsagePercent",
    "vrtcExpandRate",
    "vrtcFingerprint",
    "vrtcFingerprintAlgorithm",
    "vrtcFirsReceived",
    "vrtcFirsSent",
    "vrtcFirstFrameReceivedToDecodedMs",
    "vrtcFrameHeightInput",
    "vrtcFrameHeightReceived",
    "vrtcFrameHeightSent",
    "vrtcFrameRateDecoded",
    "vrtcFrameRateInput",
    "vrtcFrameRateOutput",
    "vrtcFrameRateReceived",
    "vrtcFrameRateSent",
    "vrtcFrameWidthInput",
    "vrtcFrameWidthReceived",
    "vrtcFrameWidthSent",
    "vrtcHasEnteredLowResolution",
    "hugeFramesSent",
    "vrtcInitiator",
    "vrtcInterframeDelayMax",
    "vrtcIssuerId",
    "vrtcJitterBufferMs",
    "vrtcJitterReceived",
    "label",
    "vrtcLocalAddress",
    "localCandidateId",
    "vrtcLocalCandidateType",
    "localCertificateId",
    "vrtcMaxDecodeMs",
    "vrtcMinPlayoutDelayMs",
    "vrtcNacksReceived",
    "vrtcNacksSent",
    "vrtcPlisReceived",
    "vrtcPlisSent",
    "vrtcPreemptiveExpandRate",
    "vrtcPreferredJitterBufferMs",
    "vrtcRemoteAddress",
    "remoteCandidateId",
    "vrtcRemoteCandidateType",
    "remoteCertificateId",
    "vrtcRenderDelayMs",
    "vrtcResidualEchoLikelihood",
    "vrtcResidualEchoLikelihoodRecentMax",
    "DlNoiseProcessMs",
    "DlNoiseProcessMsMax",
    "DlNoiseOverProRate",
    "DlNoiseModelVer",
    "DlNoiseProcessEnabled",
    "AECProcessMode",
    "APMProcessMS",
    "vrtcAnaBitrateActionCounter",
    "vrtcAnaChannelActionCounter",
    "vrtcAnaDtxActionCounter",
    "vrtcAnaFecActionCounter",
    "vrtcAnaFrameLengthIncreaseCounter",
    "vrtcAnaFrameLengthDecreaseCounter",
    "vrtcAnaUplinkPacketLossFraction",
    "vrtcAnaEncodeSpeed",
    "vrtcRetransmitBitrate",
    "vrtcRtt",
    "vrtcSecondaryDecodedRate",
    "vrtcSecondaryDiscardedRate",
    "packetsDiscardedOnSend",
    "vrtcSpeechExpandRate",
    "vrtcInbandfecPacketsReceived",
    "vrtcInbandfecPacketsDiscarded",
    "vrtcDredPacketsReceived",
    "vrtcDredPacketsDiscarded",
    "vrtcSecondaryInbandfecDecodedRate",
    "vrtcSecondaryInbandfecDiscardedRate",
    "vrtcSecondaryDredDecodedRate",
    "vrtcSecondaryDredDiscardedRate",
    "srtpCipher",
    "vrtcTargetDelayMs",
    "vrtcTargetEncBitrate",
    "vrtcTimingFrameInfo",
    "vrtcTrackId",
    "vrtcTransmitBitrate",
    "vrtcTransportType",
    "vrtcTypingNoiseState",
    "vrtcWritable",
    "vrtcAudioDeviceUnderrunCounter",
};
// The count follows the initializer, so adding or removing an entry changes it, and the
// static_assert below then fails until it is updated.
constexpr size_t kValueNameCount = sizeof(kValueNames) / sizeof(kValueNames[0]);
static_assert(kValueNameCount == 157, "value names are fixed by their codes");

// TypeToString indexes these twelve entries by the numeric StatsType. Unlike the value table,
// there is no static_assert, so the order has to be kept in step with the enum by hand.
const char* const kTypeNames[] = {
    "vrtcMediaSession", "transport",      "vrtcComponent",
    "vrtcCandidatePair", "VideoBwe",      "ssrc",
    "remoteSsrc",        "vrtcTrack",     "localcandidate",
    "remotecandidate",   "vrtcCertificate", "datachannel",
};

// Turns the nullptr that TypeToString returns for an out-of-range type into an empty string. The
// concatenations in the ToString methods then never build a std::string from a null pointer. For
// example, an out-of-range type with id "abc" prints as "_abc".
std::string TypeText(StatsReport::StatsType type) {
  const char* text = StatsReport::TypeToString(type);
  return text ? text : "";
}

// The text is fixed and Equals is not overridden. It therefore matches any id whose type is
// kStatsReportTypeBwe, and every id made by NewBandwidthEstimationId names the same report.
class BandwidthEstimationId : public StatsReport::IdBase {
 public:
  BandwidthEstimationId()
      : StatsReport::IdBase(StatsReport::kStatsReportTypeBwe) {}
  std::string ToString() const override { return "bweforvideo"; }
};

class TypedId : public StatsReport::IdBase {
 public:
  TypedId(StatsReport::StatsType type, const std::string& id)
      : StatsReport::IdBase(type), id_(id) {}
  // The dynamic_cast also succeeds for IdWithDirection and CandidateId, because both derive from
  // TypedId. Their extra fields are not compared on this path.
  bool Equals(const IdBase& other) const override {
    const auto* o = dynamic_cast<const TypedId*>(&other);
    return IdBase::Equals(other) && o && o->id_ == id_;
  }
  // A type whose text is "ssrc" with id "1234" gives "ssrc_1234".
  std::string ToString() const override {
    return TypeText(type_) + "_" + id_;
  }

 protected:
  // Protected so that CandidateId can build its own text from the raw id.
  const std::string id_;
};

class TypedIntId : public StatsReport::IdBase {
 public:
  TypedIntId(StatsReport::StatsType type, int id)
      : StatsReport::IdBase(type), id_(id) {}
  // Casting a TypedId to TypedIntId fails, and the reverse cast also fails. So a string id "42"
  // and an int id 42 of the same type never match, whichever side calls Equals.
  bool Equals(const IdBase& other) const override {
    const auto* o = dynamic_cast<const TypedIntId*>(&other);
    return IdBase::Equals(other) && o && o->id_ == id_;
  }
  // std::to_string keeps the sign, so a type text "ssrc" with id -3 gives "ssrc_-3".
  std::string ToString() const override {
    return TypeText(type_) + "_" + std::to_string(id_);
  }

 private:
  const int id_;
};

class IdWithDirection : public TypedId {
 public:
  IdWithDirection(StatsReport::StatsType type, const std::string& id,
                  StatsReport::Direction direction)
      : TypedId(type, id), direction_(direction) {}
  // Runs the type and id checks first, then compares the direction, so two ids that differ only in
  // direction do not match.
  bool Equals(const IdBase& other) const override {
    const auto* o = dynamic_cast<const IdWithDirection*>(&other);
    return TypedId::Equals(other) && o && o->direction_ == direction_;
  }
  // Any direction other than kSend prints as "recv". For example, "ssrc_1234" becomes
  // "ssrc_1234_send" or "ssrc_1234_recv".
  std::string ToString() const override {
    return TypedId::ToString() + "_" +
           (direction_ == StatsReport::kSend ? "send" : "recv");
  }

 private:
  const StatsReport::Direction direction_;
};

class CandidateId : public TypedId {
 public:
  // The local flag only picks between the local and remote candidate types. Equals then comes from
  // TypedId, so a local and a remote candidate with the same id are different ids.
  CandidateId(bool local, const std::string& id)
      : TypedId(local ? StatsReport::kStatsReportTypeIceLocalCandidate
                      : StatsReport::kStatsReportTypeIceRemoteCandidate,
                id) {}
  // Leaves out the type, so a local and a remote candidate with id "abc" both print "Cand-abc"
  // even though they do not compare equal.
  std::string ToString() const override { return "Cand-" + id_; }
};

class ComponentId : public StatsReport::IdBase {
 public:
  // Delegates to the protected constructor with the type fixed to kStatsReportTypeComponent.
  // CandidatePairId uses that constructor to pick its own type.
  ComponentId(const std::string& content_name, int component)
      : ComponentId(StatsReport::kStatsReportTypeComponent, content_name,
                    component) {}
  bool Equals(const IdBase& other) const override {
    const auto* o = dynamic_cast<const ComponentId*>(&other);
    return IdBase::Equals(other) && o && o->component_ == component_ &&
           o->content_name_ == content_name_;
  }
  // Content "audio" with component 1 gives "Channel-audio-1".
  std::string ToString() const override { return ToString("Channel-"); }

 protected:
  ComponentId(StatsReport::StatsType type, const std::string& content_name,
              int component)
      : IdBase(type), content_name_(content_name), component_(component) {}
  // Because CandidatePairId declares ToString(), the name lookup there hides this overload, so
  // that class has to call it as ComponentId::ToString.
  std::string ToString(const char* prefix) const {
    return prefix + content_name_ + "-" + std::to_string(component_);
  }

 private:
  const std::string content_name_;
  const int component_;
};

class CandidatePairId : public ComponentId {
 public:
  CandidatePairId(const std::string& content_name, int component, int index)
      : ComponentId(StatsReport::kStatsReportTypeCandidatePair, content_name,
                    component),
        index_(index) {}
  // The component check runs first, covering the type, content name and component; the index is
  // compared last.
  bool Equals(const IdBase& other) const override {
    const auto* o = dynamic_cast<const CandidatePairId*>(&other);
    return ComponentId::Equals(other) && o && o->index_ == index_;
  }
  // Content "audio", component 1 and index 0 give "Conn-audio-1-0".
  std::string ToString() const override {
    return ComponentId::ToString("Conn-") + "-" + std::to_string(index_);
  }

 private:
  const int index_;
};

}  // namespace

StatsReport::IdBase::IdBase(StatsType type) : type_(type) {}
StatsReport::IdBase::~IdBase() = default;

// Kinds compare their own fields after a checked downcast: ids of different
// kinds may share a type (a typed id and a typed-int id of type "ssrc").
bool StatsReport::IdBase::Equals(const IdBase& other) const {
  // Compares only the type. BandwidthEstimationId, which has no override, relies on this alone.
  return other.type_ == type_;
}

// kInt and kInt64 both store the number in the 64-bit field. int_type decides which comparison and
// which text conversion apply later.
StatsReport::Value::Value(StatsValueName name, int64_t value, Type int_type)
    : name_(name), type_(int_type), int_(value) {}
StatsReport::Value::Value(StatsValueName name, float f)
    : name_(name), type_(kFloat), float_(f) {}
StatsReport::Value::Value(StatsValueName name, const std::string& value)
    : name_(name), type_(kString), string_(value) {}
// Stores the pointer itself, so EqualsStatic compares addresses and the text must stay alive as
// long as this Value does.
StatsReport::Value::Value(StatsValueName name, const char* static_value)
    : name_(name), type_(kStaticString), static_string_(static_value) {}
StatsReport::Value::Value(StatsValueName name, bool b)
    : name_(name), type_(kBool), bool_(b) {}
StatsReport::Value::Value(StatsValueName name, const Id& value)
    : name_(name), type_(kId), id_(value) {}
StatsReport::Value::~Value() = default;

// Declared const yet it deletes the object. The Value is freed when the last holder releases it,
// and any later access through a stale pointer is invalid.
void StatsReport::Value::Release() const {
  if (--ref_count_ == 0)
    delete this;
}

// Compares text for both string kinds. A Value of any other type never matches, so an int Value
// holding 5 does not equal "5".
bool StatsReport::Value::Equals(const std::string& value) const {
  return (type_ == kString && string_ == value) ||
         (type_ == kStaticString && value.compare(static_string_) == 0);
}

// For a static string, only the same address counts as equal: the same text in a different buffer
// does not. An owned string is compared by text.
bool StatsReport::Value::EqualsStatic(const char* value) const {
  if (type_ == kStaticString)
    return static_string_ == value;
  return type_ == kString && string_.compare(value) == 0;
}

// A kInt Value compares after casting both sides to int. Because of that, an equal kInt Value
// satisfies AddInt64 too, and the stored Value keeps its kInt type.
bool StatsReport::Value::Equals(int64_t value) const {
  return (type_ == kInt64 && int_ == value) ||
         (type_ == kInt &&
          static_cast<int>(int_) == static_cast<int>(value));
}

// An exact float comparison. NaN never equals itself, so AddFloat with NaN replaces the stored
// Value on every call.
bool StatsReport::Value::Equals(float value) const {
  return type_ == kFloat && float_ == value;
}

bool StatsReport::Value::Equals(bool value) const {
  return type_ == kBool && bool_ == value;
}

// Returns false for a null argument. Otherwise it calls the stored id's Equals with the argument,
// so the stored id's kind decides how the fields are compared.
bool StatsReport::Value::Equals(const Id& value) const {
  return type_ == kId && value && id_->Equals(*value);
}

// Returns nullptr for a name outside the table, just as ValueDisplayName does.
const char* StatsReport::Value::display_name() const {
  return ValueDisplayName(name_);
}

std::string StatsReport::Value::ToString() const {
  // With %g a float prints at most six significant digits, so 64 bytes holds any result: 0.5f
  // gives "0.5" and 1234567.0f gives "1.23457e+06".
  char buffer[64];
  switch (type_) {
    case kInt:
      // Casts back to int, matching how Equals treats kInt.
      return std::to_string(static_cast<int>(int_));
    case kInt64:
      return std::to_string(int_);
    case kFloat:
      std::snprintf(buffer, sizeof(buffer), "%g", static_cast<double>(float_));
      return buffer;
    case kString:
      return string_;
    case kStaticString:
      // A null static string or a null id prints as an empty string rather than being
      // dereferenced.
      return static_string_ ? static_string_ : "";
    case kBool:
      return bool_ ? "true" : "false";
    case kId:
      return id_ ? id_->ToString() : "";
  }
  // Reached only when type_ holds a value outside the cases above.
  return "";
}

StatsReport::StatsReport(const Id& id) : id_(id) {}
StatsReport::~StatsReport() = default;

// Every call allocates a new id object. All of them compare equal because they share the Bwe type.
StatsReport::Id StatsReport::NewBandwidthEstimationId() {
  return Id(new rtc::RefCountedObject<BandwidthEstimationId>());
}
StatsReport::Id StatsReport::NewTypedId(StatsType type, const std::string& id) {
  // The RefCountedObject wrapper supplies the reference count that Id relies on; the same applies
  // to each factory below.
  return Id(new rtc::RefCountedObject<TypedId>(type, id));
}
StatsReport::Id StatsReport::NewTypedIntId(StatsType type, int id) {
  return Id(new rtc::RefCountedObject<TypedIntId>(type, id));
}
StatsReport::Id StatsReport::NewIdWithDirection(StatsType type,
                                                const std::string& id,
                                                Direction direction) {
  return Id(new rtc::RefCountedObject<IdWithDirection>(type, id, direction));
}
StatsReport::Id StatsReport::NewCandidateId(bool local, const std::string& id) {
  return Id(new rtc::RefCountedObject<CandidateId>(local, id));
}
StatsReport::Id StatsReport::NewComponentId(const std::string& content_name,
                                            int component) {
  return Id(new rtc::RefCountedObject<ComponentId>(content_name, component));
}
StatsReport::Id StatsReport::NewCandidatePairId(const std::string& content_name,
                                                int component,
                                                int index) {
  return Id(new rtc::RefCountedObject<CandidatePairId>(content_name, component,
                                                       index));
}

const char* StatsReport::TypeToString() const {
  return TypeToString(type());
}

// The enum is cast to unsigned, so a negative value such as -1 becomes 4294967295 and fails the
// bound, just as any value of 12 or more does. Both cases yield nullptr.
const char* StatsReport::TypeToString(StatsType type) {
  auto index = static_cast<unsigned>(type);
  return index < sizeof(kTypeNames) / sizeof(kTypeNames[0]) ? kTypeNames[index]
                                                            : nullptr;
}

// The bound is the 157 entries checked by the static_assert above; any name at or past that index
// yields nullptr.
const char* StatsReport::ValueDisplayName(StatsValueName name) {
  auto index = static_cast<unsigned>(name);
  return index < kValueNameCount ? kValueNames[index] : nullptr;
}

void StatsReport::AddString(StatsValueName name, const std::string& value) {
  // A stored Value is never changed in place. A differing value gets a new Value object, and an
  // equal one keeps the existing object, so calling AddString twice with "a" creates one Value.
  auto it = values_.find(name);
  // An existing static string with the same text counts as equal, so the stored Value keeps its
  // kStaticString type.
  if (it == values_.end() || !it->second->Equals(value))
    values_[name] = ValuePtr(new Value(name, value));
}

void StatsReport::AddString(StatsValueName name, const char* value) {
  // Copies the text into a std::string, so the report owns it. AddStaticString keeps only the
  // pointer.
  AddString(name, std::string(value));
}

void StatsReport::AddStaticString(StatsValueName name, const char* value) {
  auto it = values_.find(name);
  // Matches by address against a stored static string, or by text against a stored owned string.
  // An owned "x" therefore survives an AddStaticString of "x".
  if (it == values_.end() || !it->second->EqualsStatic(value))
    values_[name] = ValuePtr(new Value(name, value));
}

void StatsReport::AddInt64(StatsValueName name, int64_t value) {
  auto it = values_.find(name);
  // A stored kInt Value holding the same number also matches, so it is kept as kInt.
  if (it == values_.end() || !it->second->Equals(value))
    values_[name] = ValuePtr(new Value(name, value, Value::kInt64));
}

void StatsReport::AddInt(StatsValueName name, int value) {
  auto it = values_.find(name);
  // Widens to 64 bits before comparing. A stored kInt64 Value with the same number is kept as
  // kInt64.
  if (it == values_.end() || !it->second->Equals(static_cast<int64_t>(value)))
    values_[name] =
        ValuePtr(new Value(name, static_cast<int64_t>(value), Value::kInt));
}

void StatsReport::AddFloat(StatsValueName name, float value) {
  auto it = values_.find(name);
  // The comparison is exact, so 0.1f and 0.1000001f are treated as different and the second call
  // replaces the Value.
  if (it == values_.end() || !it->second->Equals(value))
    values_[name] = ValuePtr(new Value(name, value));
}

void StatsReport::AddBoolean(StatsValueName name, bool value) {
  auto it = values_.find(name);
  if (it == values_.end() || !it->second->Equals(value))
    values_[name] = ValuePtr(new Value(name, value));
}

void StatsReport::AddId(StatsValueName name, const Id& value) {
  // A null value never matches, so it always stores a new Value, and that Value's ToString gives
  // an empty string.
  auto it = values_.find(name);
  if (it == values_.end() || !it->second->Equals(value))
    values_[name] = ValuePtr(new Value(name, value));
}

// The pointer stays owned by the report. A later Add* call with a different value for the same
// name swaps in a new Value object.
const StatsReport::Value* StatsReport::FindValue(StatsValueName name) const {
  auto it = values_.find(name);
  return it == values_.end() ? nullptr : it->second.get();
}

StatsCollection::StatsCollection() = default;
StatsCollection::~StatsCollection() = default;

// Appends without checking for an equal id, so calling it twice with one id yields two reports.
// Each report is a separate heap object, so the returned pointer does not move when the list
// grows.
StatsReport* StatsCollection::InsertNew(const StatsReport::Id& id) {
  list_.push_back(std::make_unique<StatsReport>(id));
  return list_.back().get();
}

// Runs a linear Find first and adds a report only when no stored id matches.
StatsReport* StatsCollection::FindOrAddNew(const StatsReport::Id& id) {
  StatsReport* report = Find(id);
  return report ? report : InsertNew(id);
}

StatsReport* StatsCollection::ReplaceOrAddNew(const StatsReport::Id& id) {
  for (auto& report : list_) {
    // The match calls the stored id's Equals with the argument, the same direction Find uses.
    if (report->id()->Equals(*id)) {
      // The fresh report keeps the stored Id object rather than the argument, and it stays at the
      // same place in the list. Assigning to report destroys the old report, so pointers to it
      // obtained earlier become invalid.
      StatsReport::Id existing_id = report->id();
      report = std::make_unique<StatsReport>(existing_id);
      return report.get();
    }
  }
  // Reached only when no stored report matches, in which case the new report goes at the end.
  return InsertNew(id);
}

StatsReport* StatsCollection::Find(const StatsReport::Id& id) {
  // Scans in insertion order and returns the first match, so each lookup costs time linear in the
  // number of reports.
  for (auto& report : list_) {
    if (report->id()->Equals(*id))
      return report.get();
  }
  return nullptr;
}

}  // namespace vrtc
