/*
 * Turns one statistics set, given either as parsed JSON or as a report object, into event-report
 * rows: one 199-text "base" row per RTP stream, one "avsync" row per synchronisation object, and,
 * from reportPerfStat, one "perfStat" row of picture-size counts. Both build calls wrap each
 * statistics object in an ObjectView, so a single Builder reads either form. The Builder first
 * reads the A/B-test states and the first transport object, then indexes track and media-source
 * objects by id and writes rows, looking up each stream's track and source. The base row's layout
 * is the constant column table, whose entries say whether a cell is copied from the stream, read
 * from its track, taken from the context, written as literal text or computed. Sent-video encode
 * times go to an injected sampler or to the process-wide performance monitor, and video streams
 * increment the caller's PerfStatCounts, which reportPerfStat later writes out.
 */
#include "vexo_native/vexo/client/room/room-client-stats.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "api/stats/rtc_stats.h"
#include "api/stats/rtcstats_objects.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_perf_monitor.h"

namespace vexo {
namespace client {
namespace room {

namespace {

using vrtc::RTCStats;
using vrtc::RTCStatsMember;
using vrtc::RTCStatsMemberInterface;

// How a column writes a number: integer text, "%f" text, or a text as it is.
enum Form : uint8_t { kInt, kDec, kText };
// Where a column's text comes from: a stream member copied by name, a track member read as its
// declared type, a context text field by name, or the column's own name as literal text; for
// kComputed, it is the value that the column's Item selects.
enum Source : uint8_t { kStream, kTrack, kContextText, kComputed, kLiteral };
// Used only by kComputed columns, to say which value the Builder computes; other sources leave it
// kNone. kTransportGroup, kCongestionGroup and kAbTest also use the column's arg as an index into
// the Builder's arrays.
enum Item : uint8_t {
  kNone,
  kStreamId,
  kStreamType,
  kContextNetworkType,
  kContextVideoSubMode,
  kContextRoomThreadDispatchTime,
  kContextWorkerThreadDispatchTime,
  kTransportGroup,
  kCongestionGroup,
  kObjectType,
  kSsrc,
  kTimestamp,
  kWidth,
  kHeight,
  kTrackAudioLevel,
  kSourceAudioLevel,
  kFrameRate,
  kAbTest,
  kRemotePeer,
  kRecvBitRate,
  kSendBitRate,
  kEncodeUsage,
  kLastPacketToNow,
  kPeerKnown,
  kTransportPacketsSent,
  kTransportDiscardedPacketsSent,
  kTransportTotalSentBitrate,
  kTransportPaddingBitrate,
};

// One cell of the base row; kColumns holds one Column per cell, in row order.
struct Column {
  Source source;
  Form form;
  const char* name;  // member, context field or literal text
  Item item;
  int arg;  // group index, or the declared value type of a track member
};

// Filled from the generated column list. Its order is the order of the base row's cells, so
// inserting an entry moves every later cell.
constexpr Column kColumns[] = {
#include "vexo_native/vexo/client/room/internal/stats_row_columns.inc"
};
// Fails the build when the column list and kRowSize disagree, since StreamRow pushes exactly one
// text per column and the row's length follows this table.
static_assert(sizeof(kColumns) / sizeof(kColumns[0]) == RoomClentStats::kRowSize,
              "a base row has 199 columns");

// The context's text fields by name, resolved once.
const std::string& ContextText(const StatsReportContext& c, const char* name) {
  // Pairs a name with a pointer-to-member, so one loop can read any of the listed std::string
  // fields of a context.
  struct Field {
    const char* name;
    std::string StatsReportContext::*field;
  };
  // Function-local static, built on the first call. It lists 19 fields, so a name outside them,
  // such as spareText2 or usedSysMem, reads as the empty text.
  static const Field kFields[] = {
      {"cpuUtilization", &StatsReportContext::cpuUtilization},
      {"memMB", &StatsReportContext::memMB},
      {"joinTime", &StatsReportContext::joinTime},
      {"osType", &StatsReportContext::osType},
      {"cpuTemperature", &StatsReportContext::cpuTemperature},
      {"batteryTemperature", &StatsReportContext::batteryTemperature},
      {"spareText1", &StatsReportContext::spareText1},
      {"GMSSLEnabled", &StatsReportContext::GMSSLEnabled},
      {"qz264Flag", &StatsReportContext::qz264Flag},
      {"aecVersion", &StatsReportContext::aecVersion},
      {"ansAecVersion", &StatsReportContext::ansAecVersion},
      {"echoDetectorVersion", &StatsReportContext::echoDetectorVersion},
      {"cpuSystem", &StatsReportContext::cpuSystem},
      {"configVersion", &StatsReportContext::configVersion},
      {"cpuCoreCount", &StatsReportContext::cpuCoreCount},
      {"disableGPU", &StatsReportContext::disableGPU},
      {"cpuFreqRatio", &StatsReportContext::cpuFreqRatio},
      {"emptyText", &StatsReportContext::emptyText},
      {"appType", &StatsReportContext::appType},
  };
  // Linear strcmp scan on every call. The returned reference points into the caller's context, so
  // it lives only as long as that context.
  for (const Field& f : kFields) {
    if (strcmp(f.name, name) == 0) return c.*(f.field);
  }
  // A static empty string lets the function return a reference in the not-found case as well.
  static const std::string kEmpty;
  return kEmpty;
}

// 24 bytes hold the longest int64 text, "-9223372036854775808", plus its terminator.
std::string IntText(int64_t v) {
  char buffer[24];
  snprintf(buffer, sizeof(buffer), "%" PRId64, v);
  return buffer;
}

// The largest uint64 has 20 digits, so the 24-byte buffer holds every value.
std::string UIntText(uint64_t v) {
  char buffer[24];
  snprintf(buffer, sizeof(buffer), "%" PRIu64, v);
  return buffer;
}

// Always six decimals, as "%f" gives: 2.5 becomes "2.500000" and 0 becomes "0.000000".
std::string DecText(double v) {
  char buffer[64];
  int n = snprintf(buffer, sizeof(buffer), "%f", v);
  // Common case: the text fit, and n counts the characters without the terminator.
  if (n >= 0 && static_cast<size_t>(n) < sizeof(buffer)) return std::string(buffer, n);
  std::string big(static_cast<size_t>(n) + 1, '\0');  // only for |v| above 1e56
  snprintf(&big[0], big.size(), "%f", v);
  // Drops the terminator that snprintf wrote into the extra byte.
  big.resize(n);
  return big;
}

// Truncates toward zero; values beyond the range are held to it and
// not-a-number reads as 0, so no statistics value can make the cast undefined.
int64_t TruncateToInt64(double d) {
  // Order matters: NaN compares false with both bounds below, so it must be caught first.
  if (std::isnan(d)) return 0;
  // The literal rounds to 2^63 as a double, the first value past the int64 range, so >= catches
  // every overflowing input. For example, 1e19 gives INT64_MAX, while 3.9 gives 3 and -2.5 gives
  // -2.
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

uint64_t TruncateToUint64(double d) {
  if (std::isnan(d) || d <= 0) return 0;
  if (d >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(d);
}

// One statistics object as the collector reads it, in either form; a view
// of no object reads 0 and "" everywhere.
class ObjectView {
 public:
  virtual ~ObjectView() = default;
  // False for a view built on null, as for an absent transport, track or source; every reader then
  // returns its default.
  virtual bool exists() const = 0;
  // A member copied straight into a column.
  virtual std::string Copied(const char* name, Form form) const = 0;
  // Members read as their declared type; 0 or "" when absent or, in the
  // report form, of another type.
  virtual int64_t Int(const char* name, RTCStatsMemberInterface::Type declared) const = 0;
  // The whole 64-bit unsigned value. The two forms differ in which members they accept; see each
  // override.
  virtual uint64_t U64(const char* name) const = 0;
  virtual double Double(const char* name) const = 0;
  virtual std::string Text(const char* name) const = 0;
  // The object's time: the "timestamp" member in the JSON form, timestamp_us() in the report form.
  virtual int64_t Timestamp() const = 0;
  // The object's kind ("transport", "track", "outbound-rtp" and so on), which both build calls use
  // to route each object.
  virtual std::string Type() const = 0;
  virtual std::string Id() const = 0;

  // A 32-bit member as its declared type, widened.
  int64_t I32(const char* name) const { return Int(name, RTCStatsMemberInterface::kInt32); }
  // Widened rather than narrowed to int32, so a member of 4294967295 stays positive in the int64
  // result.
  int64_t U32(const char* name) const { return Int(name, RTCStatsMemberInterface::kUint32); }
};

// Gives JSON numbers the wrap-around of the declared 32-bit type: 4294967295 read as kInt32
// becomes -1, and 4294967297 read as kUint32 becomes 1. 64-bit types pass through.
int64_t Narrow(int64_t v, RTCStatsMemberInterface::Type declared) {
  switch (declared) {
    case RTCStatsMemberInterface::kInt32: return static_cast<int32_t>(v);
    case RTCStatsMemberInterface::kUint32: return static_cast<uint32_t>(v);
    default: return v;
  }
}

// Reads one JSON statistics object through a non-owning pointer, so the parsed JSON must outlive
// the view; the views in buildPerfStatLogged live only within that call.
class JsonView final : public ObjectView {
 public:
  explicit JsonView(const nlohmann::json* object) : object_(object) {}

  bool exists() const override { return object_ != nullptr; }

  // Copies a member into a cell by the column's form. A missing or mistyped member gives "" for
  // kText, "0.000000" for kDec and "0" for kInt.
  std::string Copied(const char* name, Form form) const override {
    const nlohmann::json* v = Find(name);
    switch (form) {
      case kText: return v != nullptr && v->is_string() ? v->get_ref<const std::string&>() : "";
      case kDec: return DecText(v != nullptr && v->is_number() ? v->get<double>() : 0.0);
      case kInt:
      default:
        if (v == nullptr || !v->is_number()) return "0";
        // Unsigned is tested first, so values above INT64_MAX keep their digits. A fractional
        // number is truncated toward zero, so 3.9 writes "3".
        if (v->is_number_unsigned()) return UIntText(v->get<uint64_t>());
        if (v->is_number_integer()) return IntText(v->get<int64_t>());
        return IntText(TruncateToInt64(v->get<double>()));
    }
  }

  // Any JSON number is accepted, whatever the declared type; Narrow then applies the declared
  // 32-bit width to the 64-bit value.
  int64_t Int(const char* name, RTCStatsMemberInterface::Type declared) const override {
    const nlohmann::json* v = Find(name);
    if (v == nullptr || !v->is_number()) return 0;
    int64_t value;
    if (v->is_number_unsigned()) {
      value = static_cast<int64_t>(v->get<uint64_t>());
    } else if (v->is_number_integer()) {
      value = v->get<int64_t>();
    } else {
      value = TruncateToInt64(v->get<double>());
    }
    return Narrow(value, declared);
  }

  // Unsigned and signed integers are cast directly; a fractional number goes through the
  // saturating truncation.
  uint64_t U64(const char* name) const override {
    const nlohmann::json* v = Find(name);
    if (v == nullptr || !v->is_number()) return 0;
    if (v->is_number_unsigned()) return v->get<uint64_t>();
    if (v->is_number_integer()) return static_cast<uint64_t>(v->get<int64_t>());
    return TruncateToUint64(v->get<double>());
  }

  double Double(const char* name) const override {
    const nlohmann::json* v = Find(name);
    return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
  }

  std::string Text(const char* name) const override {
    const nlohmann::json* v = Find(name);
    return v != nullptr && v->is_string() ? v->get_ref<const std::string&>() : std::string();
  }

  // Read as int64 so that a large timestamp keeps all 64 bits.
  int64_t Timestamp() const override { return Int("timestamp", RTCStatsMemberInterface::kInt64); }
  std::string Type() const override { return Text("type"); }
  std::string Id() const override { return Text("id"); }

 private:
  // Null when the view has no object or the member is absent; every reader turns null into its
  // default.
  const nlohmann::json* Find(const char* name) const {
    if (object_ == nullptr) return nullptr;
    auto it = object_->find(name);
    return it == object_->end() ? nullptr : &*it;
  }

  const nlohmann::json* object_;
};

// Reads one report object through a non-owning pointer. Unlike JsonView, it returns a member only
// when the member's stored type code equals the requested one, so a uint32 member asked for as
// kInt32, or through U64, reads 0.
class ReportView final : public ObjectView {
 public:
  explicit ReportView(const RTCStats* stats) : stats_(stats) {}

  bool exists() const override { return stats_ != nullptr; }

  // The column's form is ignored: the member's own ValueAsText output is used instead. An absent
  // member gives "0", even for a text column.
  std::string Copied(const char* name, Form /*form*/) const override {
    const RTCStatsMemberInterface* m = Find(name);
    return m != nullptr ? m->ValueAsText() : "0";
  }

  int64_t Int(const char* name, RTCStatsMemberInterface::Type declared) const override {
    const RTCStatsMemberInterface* m = Find(name);
    // The exact-type check ensures that each static_cast below matches the member's real type.
    if (m == nullptr || m->TypeCode() != declared) return 0;
    switch (declared) {
      case RTCStatsMemberInterface::kInt32:
        return static_cast<const RTCStatsMember<int32_t>*>(m)->value();
      case RTCStatsMemberInterface::kUint32:
        return static_cast<const RTCStatsMember<uint32_t>*>(m)->value();
      case RTCStatsMemberInterface::kInt64:
        return static_cast<const RTCStatsMember<int64_t>*>(m)->value();
      case RTCStatsMemberInterface::kUint64:
        return static_cast<int64_t>(static_cast<const RTCStatsMember<uint64_t>*>(m)->value());
      default: return 0;
    }
  }

  uint64_t U64(const char* name) const override {
    const RTCStatsMemberInterface* m = Find(name);
    if (m == nullptr || m->TypeCode() != RTCStatsMemberInterface::kUint64) return 0;
    return static_cast<const RTCStatsMember<uint64_t>*>(m)->value();
  }

  double Double(const char* name) const override {
    const RTCStatsMemberInterface* m = Find(name);
    if (m == nullptr || m->TypeCode() != RTCStatsMemberInterface::kDouble) return 0.0;
    return static_cast<const RTCStatsMember<double>*>(m)->value();
  }

  std::string Text(const char* name) const override {
    const RTCStatsMemberInterface* m = Find(name);
    if (m == nullptr || m->TypeCode() != RTCStatsMemberInterface::kString) return std::string();
    return static_cast<const RTCStatsMember<std::string>*>(m)->value();
  }

  // Null-guarded like the member readers, so a view of no object still answers 0 and "".
  int64_t Timestamp() const override { return stats_ != nullptr ? stats_->timestamp_us() : 0; }
  std::string Type() const override { return stats_ != nullptr ? stats_->Type() : ""; }
  std::string Id() const override { return stats_ != nullptr ? stats_->id() : ""; }

 private:
  const RTCStatsMemberInterface* Find(const char* name) const {
    return stats_ != nullptr ? stats_->FindMember(name) : nullptr;
  }

  const RTCStats* stats_;
};

// Stream type text read as a decimal number, 0 when it is not one.
int32_t StreamTypeNumber(const std::string& text) {
  // Reads leading decimal digits: "2" gives 2 and "12x" gives 12, while "" or "abc" gives 0
  // because end stays at the start.
  char* end = nullptr;
  long value = strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) return 0;
  // strtol's long may be wider than int32_t, so out-of-range values are saturated rather than
  // truncated.
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// The fourth dot-separated part of a stream id, or "".
std::string StreamTypeOf(const std::string& stream_id) {
  // Skips three dots; with fewer than three, the id has no fourth part. For example, "42.7.1.2.1"
  // gives "2", "a.b.c.d" gives "d" and "a.b.c" gives "".
  size_t start = 0;
  for (int part = 0; part < 3; ++part) {
    size_t dot = stream_id.find('.', start);
    if (dot == std::string::npos) return std::string();
    start = dot + 1;
  }
  size_t end = stream_id.find('.', start);
  return stream_id.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Bucket of a picture's pixel count for PerfStatCounts. The thresholds are exclusive upper bounds:
// 320x240 = 76800 gives 1, and exactly 921600 gives 3.
int PictureBucket(uint64_t pixels) {
  if (pixels < 54400) return 0;
  if (pixels < 230400) return 1;
  if (pixels < 921600) return 2;
  return 3;
}

}  // namespace

// One build call: the tables and transport values of one statistics set.
class RoomClentStats::Builder {
 public:
  // Holds references to the caller's context, ssrc map and peer lookup, so it must not outlive the
  // build call that makes it. counts may be null, which turns off the picture-size counting.
  Builder(RoomClentStats* owner, const StatsReportContext& context, int32_t direction,
          const SsrcStreamMap& ssrcs, const PeerLookup& peers, PerfStatCounts* counts,
          bool json_form)
      : owner_(owner),
        context_(context),
        direction_(direction),
        ssrcs_(ssrcs),
        peers_(peers),
        counts_(counts),
        json_form_(json_form) {}

  // Must run before any StreamRow, since kAbTest cells read ab_tests_. States beyond 20 are
  // ignored, and missing ones leave "" in their cells. Each state becomes two characters, in-test
  // then hit, so inAb true with hitAb false gives "10".
  void ReadAbTests() {
    std::vector<config_manager::AbTestState> states;
    if (owner_->deps_.abTestStates) {
      states = owner_->deps_.abTestStates();
    } else {
      states = config_manager::SDKConfigManager::instance().getAbTestStates();
    }
    for (size_t i = 0; i < ab_tests_.size() && i < states.size(); ++i) {
      ab_tests_[i] = std::string(states[i].inAb ? "1" : "0") + (states[i].hitAb ? "1" : "0");
    }
  }

  // Must run before StreamRow, which copies these fields into every row. With no transport object,
  // every value stays 0 and the groups stay "", but the send-direction log line is still written.
  void ReadTransport(const ObjectView& transport) {
    has_transport_ = transport.exists();
    if (has_transport_) {
      // Multiplies the member by 8, so 125000 becomes 1000000; the other counters are taken
      // unscaled.
      send_bit_rate_ = transport.U64("transportSendBps") * 8;
      recv_bit_rate_ = transport.U64("transportRecvBps") * 8;
      packets_sent_ = transport.U64("packetsSent");
      discarded_packets_sent_ = transport.U64("discardedPacketsSent");
      // The sent-side totals and the estimate are read only for the send direction, so
      // receive-direction rows carry 0 in those cells.
      if (direction_ == kStatsDirectionSend) {
        total_sent_bitrate_ = transport.U64("totalSentBitrate");
        padding_bitrate_ = transport.U64("paddingBitrate");
        estimate_bandwidth_ = transport.U64("transportEstimateBandwidth");
      }
      transport_group_[0] = transport.Copied("bytesReceived", kInt);
      transport_group_[1] = transport.Copied("bytesSent", kInt);
      transport_group_[2] = transport.Copied("transportEstimateBandwidth", kInt);
      // A send side that expected nothing says nothing of the path; the
      // receive side's count and loss stand in for it.
      if (transport.Copied("transportSendExpected", kInt) == "0") {
        transport_group_[3] = transport.Copied("transportRecvExpected", kInt);
        transport_group_[4] = transport.Copied("transportRecvLoss", kInt);
      } else {
        transport_group_[3] = transport.Copied("transportSendExpected", kInt);
        transport_group_[4] = transport.Copied("transportSendLoss", kInt);
      }
      // The two congestion values keep their fractions through kDec; the others are written as
      // integers.
      congestion_group_[0] = transport.Copied("transportCcLoss", kDec);
      congestion_group_[1] = transport.Copied("transportCcRtt", kDec);
      congestion_group_[2] = transport.Copied("transportDelayBandwidth", kInt);
      congestion_group_[3] = transport.Copied("transportLossBandwidth", kInt);
    }
    if (direction_ == kStatsDirectionSend && RTC_LOG_IS_ON(LS_INFO)) {
      RTC_LOG(LS_INFO) << "report-stats: transport" << " transport_packets_sent:" << packets_sent_
                       << " transport_discarded_packets_sent:" << discarded_packets_sent_
                       << " uplinkBwe:" << estimate_bandwidth_ << " bps padding:"
                       << padding_bitrate_ << " bps totalSent:" << total_sent_bitrate_ << " bps";
    }
  }

  // Eight fixed cells. The peer id and ssrcs are copied as integers, and in the report form as the
  // members' own text.
  void AvSyncRow(const ObjectView& avsync) {
    std::vector<std::string> values = {
        avsync.Copied("peerId", kInt),
        avsync.Copied("videoSsrc", kInt),
        avsync.Copied("audioSsrc", kInt),
        IntText(avsync.Timestamp()),
        avsync.Copied("avSyncDifference", kInt),
        avsync.Copied("avExtraAudioDelayMs", kInt),
        avsync.Copied("avExtraVideoDelayMs", kInt),
        "1004",
    };
    owner_->Send("avsync", context_, values);
  }

  // `track` and `source` are the stream's entries of the lookup tables.
  void StreamRow(const ObjectView& stream, const ObjectView& track, const ObjectView& source) {
    // The object type decides which branches run: only "outbound-rtp" reads the encoder values and
    // can take the early return below, and only "inbound-rtp" takes its picture size from the
    // track.
    const std::string object_type = stream.Type();
    const bool outbound = object_type == "outbound-rtp";
    // Step: identity.
    const uint32_t remote_peer = static_cast<uint32_t>(stream.U32("remotePeerId"));
    const uint32_t ssrc = static_cast<uint32_t>(stream.U32("ssrc"));
    std::string stream_id;
    std::string stream_type;
    bool peer_known = false;
    // A zero ssrc never consults the map. A mapped ssrc gives the mapped id, with its fourth part
    // as the stream type; otherwise a remote peer id builds an id, and with neither, both stay "".
    auto mapped = ssrc != 0 ? ssrcs_.find(ssrc) : ssrcs_.end();
    if (mapped != ssrcs_.end()) {
      stream_id = mapped->second;
      stream_type = StreamTypeOf(stream_id);
    } else if (remote_peer > 0) {
      const std::string peer_text = UIntText(remote_peer);
      // For example, room 42 and remote peer 7 give "42.7.1.1.1" with stream type "1". Only this
      // branch asks the peer lookup, and an empty lookup counts as unknown.
      stream_id = IntText(context_.roomId) + "." + peer_text + ".1.1.1";
      stream_type = "1";
      peer_known = peers_ && peers_(peer_text);
    }
    // Step: sent stream values.
    int64_t width = 0, height = 0, encode_elapsed = 0, encode_usage = 0;
    uint64_t packets_sent = 0;
    if (outbound) {
      // A sent stream with no id produces nothing at all: no row, no encode sample and no count.
      if (stream_id.empty()) return;
      width = stream.U32("videoFrameWidth");
      height = stream.U32("videoFrameHeight");
      encode_elapsed = stream.I32("encodeElapsed");
      encode_usage = stream.U32("encodeUsage");
      packets_sent = stream.U64("packetsSent");
    }
    // Step: track and source values.
    int64_t frame_rate = 0;
    // For received streams, the track's rendered size and frame rate replace the zeros; a missing
    // track leaves them at 0.
    if (track.exists()) {
      if (object_type == "inbound-rtp") {
        width = track.U32("frameWidth");
        height = track.U32("frameHeight");
        frame_rate = track.I32("framerateRendered");
      }
    }
    double source_level = 0.0;
    // Whenever a media source is found, its frames per second replaces any frame rate taken from
    // the track; an absent source leaves the level at 0.
    if (source.exists()) {
      source_level = source.Double("audioLevel");
      frame_rate = source.U32("framesPerSecond");
    }
    // Both levels go through the 0..127 mapping; a missing track reads 0.0 and so gives 0.
    const int32_t track_level_value = AudioLevelRowValue(track.Double("audioLevel"));
    const int32_t source_level_value = AudioLevelRowValue(source_level);

    // Step: media-type actions.
    const std::string media_type = stream.Text("mediaType");
    const bool video = media_type == "video";
    // Only the JSON form logs per stream, and only for the "video" and "audio" media types.
    if (json_form_ && RTC_LOG_IS_ON(LS_INFO)) {
      if (video) {
        RTC_LOG(LS_INFO) << "report-stats: [mt]:" << media_type << " [t]:" << object_type
                         << "[eUsage]:" << encode_usage << " [downbps]:" << recv_bit_rate_
                         << " [upbps]:" << send_bit_rate_
                         << " [rtt]:" << stream.Double("roundTripTime")
                         << " [br]:" << stream.U32("mediaBitrate") << " [fw]:" << width
                         << " [fh]:" << height << " [fps]:" << frame_rate << " [ssrc]:" << ssrc
                         << " [stid]:" << stream_id << " [packets_sent]:" << packets_sent;
      } else if (media_type == "audio") {
        RTC_LOG(LS_INFO) << "report-stats: [mt]:" << media_type << " [t]:" << object_type
                         << " [downbps]:" << recv_bit_rate_ << " [upbps]:" << send_bit_rate_
                         << " [rtt]:" << stream.Double("roundTripTime")
                         << " [apmpt]:" << track.Double("apm_process_ms")
                         << " [encSpeed]:" << track.Double("ana_encode_speed")
                         << " [br]:" << stream.U32("mediaBitrate") << " [taL]:" << track_level_value
                         << " [msaL]:" << source_level_value << " [ssrc]:" << ssrc
                         << " [stid]:" << stream_id << " [dor]:"
                         << track.Double("dlnoise_overpro_rate")
                         << " [packets_sent]:" << packets_sent;
      }
    }
    if (video) {
      // Encode time is sampled only for sent video whose stream type is known; a non-numeric type
      // text samples as stream type 0.
      if (outbound && !stream_type.empty()) owner_->EncodeSample(
          StreamTypeNumber(stream_type), static_cast<int32_t>(width),
          static_cast<int32_t>(height), static_cast<float>(encode_elapsed));
      // With a counts table, each sent or received video stream adds one. Sent streams use entries
      // 0-4 and received streams 5-9; stream type "3" always takes the fifth entry of its half,
      // and other streams take their picture bucket. For example, a received 320x240 stream
      // increments counts[6].
      if (counts_ != nullptr && (outbound || object_type == "inbound-rtp")) {
        const int half = outbound ? 0 : 5;
        const int entry = stream_type == "3"
                              ? 4
                              : PictureBucket(static_cast<uint64_t>(width) *
                                              static_cast<uint64_t>(height));
        ++counts_->counts[half + entry];
      }
    }

    // Step: the row.
    std::vector<std::string> row;
    // Every column case below pushes exactly one text, so the row always ends with kRowSize
    // entries, whatever the statistics hold.
    row.reserve(kRowSize);
    for (const Column& c : kColumns) {
      switch (c.source) {
        case kStream:
          row.push_back(stream.Copied(c.name, c.form));
          break;
        case kTrack:
          row.push_back(TrackValue(track, c));
          break;
        case kContextText:
          row.push_back(ContextText(context_, c.name));
          break;
        case kLiteral:
          row.push_back(c.name);
          break;
        case kComputed:
          switch (c.item) {
            case kStreamId: row.push_back(stream_id); break;
            case kStreamType: row.push_back(stream_type); break;
            case kContextNetworkType: row.push_back(IntText(context_.networkType)); break;
            case kContextVideoSubMode: row.push_back(IntText(context_.videoSubMode)); break;
            case kContextRoomThreadDispatchTime:
              row.push_back(IntText(context_.roomThreadDispatchTime));
              break;
            case kContextWorkerThreadDispatchTime:
              row.push_back(IntText(context_.workerThreadDispatchTime));
              break;
            case kTransportGroup: row.push_back(transport_group_[c.arg]); break;
            case kCongestionGroup: row.push_back(congestion_group_[c.arg]); break;
            case kObjectType: row.push_back(object_type); break;
            case kSsrc: row.push_back(UIntText(ssrc)); break;
            case kTimestamp: row.push_back(IntText(stream.Timestamp())); break;
            case kWidth: row.push_back(IntText(width)); break;
            case kHeight: row.push_back(IntText(height)); break;
            case kTrackAudioLevel: row.push_back(IntText(track_level_value)); break;
            case kSourceAudioLevel: row.push_back(IntText(source_level_value)); break;
            case kFrameRate:
              // The frame rate is "%f" text in the JSON form and integer text in the report form,
              // so 30 becomes "30.000000" or "30".
              row.push_back(json_form_ ? DecText(static_cast<double>(frame_rate))
                                       : IntText(frame_rate));
              break;
            case kAbTest: row.push_back(ab_tests_[c.arg]); break;
            case kRemotePeer: row.push_back(UIntText(remote_peer)); break;
            case kRecvBitRate: row.push_back(UIntText(recv_bit_rate_)); break;
            case kSendBitRate: row.push_back(UIntText(send_bit_rate_)); break;
            case kEncodeUsage: row.push_back(IntText(encode_usage)); break;
            case kLastPacketToNow:
              // Read as a double in both forms; an absent or mistyped member gives "0.000000".
              row.push_back(DecText(stream.Double("lastPacketReceivedToNowMs")));
              break;
            case kPeerKnown: row.push_back(peer_known ? "1" : "0"); break;
            case kTransportPacketsSent: row.push_back(UIntText(packets_sent_)); break;
            case kTransportDiscardedPacketsSent:
              row.push_back(UIntText(discarded_packets_sent_));
              break;
            case kTransportTotalSentBitrate: row.push_back(UIntText(total_sent_bitrate_)); break;
            case kTransportPaddingBitrate: row.push_back(UIntText(padding_bitrate_)); break;
            case kNone: row.emplace_back(); break;
          }
          break;
      }
    }
    // The event monitor sees the finished row before it is reported; with no monitor, the row goes
    // straight to Send.
    if (owner_->deps_.eventMonitor != nullptr) owner_->deps_.eventMonitor->evaluate(row);
    owner_->Send("base", context_, row);
  }

 private:
  // A track member read as its declared type, written in the column's form;
  // the echo delay is the one integer member written as "%f" in the JSON form.
  std::string TrackValue(const ObjectView& track, const Column& c) const {
    // A track column's arg carries the member's declared type code, cast back here to pick the
    // reader.
    const auto declared = static_cast<RTCStatsMemberInterface::Type>(c.arg);
    if (declared == RTCStatsMemberInterface::kString) return track.Text(c.name);
    if (declared == RTCStatsMemberInterface::kDouble) {
      const double v = track.Double(c.name);
      // A double member becomes "%f" text for kDec columns and truncated integer text otherwise,
      // so 1.75 gives "1.750000" or "1".
      return c.form == kDec ? DecText(v) : IntText(TruncateToInt64(v));
    }
    if (declared == RTCStatsMemberInterface::kUint64) return UIntText(track.U64(c.name));
    const int64_t v = track.Int(c.name, declared);
    // Only the JSON form writes an integer kDec column as "%f", so 12 becomes "12.000000"; the
    // report form writes "12".
    if (c.form == kDec && json_form_) return DecText(static_cast<double>(v));
    return IntText(v);
  }

  RoomClentStats* owner_;
  // Reference members: the Builder borrows these for one build call only.
  const StatsReportContext& context_;
  const int32_t direction_;
  const SsrcStreamMap& ssrcs_;
  const PeerLookup& peers_;
  // Null disables the picture-size counts; otherwise the counts are only incremented here, never
  // reset.
  PerfStatCounts* counts_;
  const bool json_form_;

  // One two-character in-test/hit text per A/B test, filled by ReadAbTests.
  std::array<std::string, 20> ab_tests_;
  bool has_transport_ = false;
  // The transport's send and receive rate members multiplied by 8; 0 without a transport.
  uint64_t send_bit_rate_ = 0;
  uint64_t recv_bit_rate_ = 0;
  uint64_t packets_sent_ = 0;
  uint64_t discarded_packets_sent_ = 0;
  // Read only in the send direction, and 0 otherwise.
  uint64_t total_sent_bitrate_ = 0;
  uint64_t padding_bitrate_ = 0;
  uint64_t estimate_bandwidth_ = 0;
  // Cells for the kTransportGroup and kCongestionGroup columns, indexed by the column's arg; they
  // stay empty texts without a transport.
  std::array<std::string, 5> transport_group_;
  std::array<std::string, 4> congestion_group_;
};

RoomClentStats::RoomClentStats(Dependencies dependencies) : deps_(std::move(dependencies)) {}

RoomClentStats::~RoomClentStats() = default;

// Worked values: level 1.0 gives v = 32767 and an attenuation of 0, and so 127. Level 0.5 gives an
// energy of about 268419072; -10*log10 of its ratio is about 6.02, which rounds down after adding
// 0.5 to 6, and so gives 121.
int32_t RoomClentStats::AudioLevelRowValue(double level) {
  // A level outside [0, 1] (or not a number) would give a value outside
  // 0..127 or an undefined conversion; hold it to the range first.
  if (!(level > 0.0)) return 0;
  if (level > 1.0) level = 1.0;
  const float v = static_cast<float>(level) * 32767.0f;
  const float energy = v * v;
  int32_t attenuation = 127;
  // Energies at or below this threshold leave the attenuation at its maximum of 127, so very small
  // levels give 0.
  if (energy > 0.00021423966f) {
    attenuation = static_cast<int32_t>(
        std::floor(-10.0f * std::log10(energy / 1073741824.0f) + 0.5f));
    // The clamps keep the attenuation within 0..127 even when rounding lands just outside.
    if (attenuation > 127) attenuation = 127;
    if (attenuation < 0) attenuation = 0;
  }
  return 127 - attenuation;
}

// The level argument names the row kind ("base", "avsync" or "perfStat"); with no event report,
// every row is dropped silently.
void RoomClentStats::Send(const char* level, const StatsReportContext& c,
                          const std::vector<std::string>& values) {
  if (deps_.eventReport == nullptr) return;
  deps_.eventReport->report(level, 0, c.appId, c.sessionId, c.roomId, c.userRoomId, c.peerId,
                            c.userId, values);
}

// An injected sampler takes precedence over the process-wide monitor, so with one set, the monitor
// receives no samples from here.
void RoomClentStats::EncodeSample(int32_t stream_type, int32_t width, int32_t height,
                                  float encode_ms) {
  if (deps_.encodeTimeSample) {
    deps_.encodeTimeSample(stream_type, width, height, encode_ms);
  } else {
    rtc::VexoPerfMonitor::GetInstance()->updateEEMs(stream_type, width, height, encode_ms);
  }
}

// Rows come out in the array's order, with avsync and stream rows interleaved, unlike
// buildPerfStat, which groups them by type.
void RoomClentStats::buildPerfStatLogged(const StatsReportContext& context,
                                         const nlohmann::json& stats, int32_t direction,
                                         const SsrcStreamMap& ssrcs, const PeerLookup& peers,
                                         PerfStatCounts* counts) {
  // An array's elements or an object's values; anything else holds nothing.
  std::vector<const nlohmann::json*> objects;
  // For an object, range-for visits its values, so a map of id to statistics object works like an
  // array. Non-object elements are skipped, and a scalar gives no rows.
  if (stats.is_array() || stats.is_object()) {
    objects.reserve(stats.size());
    for (const nlohmann::json& element : stats) {
      if (element.is_object()) objects.push_back(&element);
    }
  }
  Builder builder(this, context, direction, ssrcs, peers, counts, /*json_form=*/true);
  // The A/B states are read before any row is built; see ReadAbTests.
  builder.ReadAbTests();
  const nlohmann::json* transport = nullptr;
  std::map<std::string, const nlohmann::json*> tracks;
  std::map<std::string, const nlohmann::json*> sources;
  for (const nlohmann::json* object : objects) {
    JsonView view(object);
    const std::string type = view.Type();
    // Only the first transport object is used; later ones are ignored.
    if (type == "transport" && transport == nullptr) transport = object;
    // Ids are map keys, so a later track or media source with the same id replaces the earlier
    // one.
    if (type == "track") tracks[view.Id()] = object;
    if (type == "media-source") sources[view.Id()] = object;
  }
  // Runs after the index pass and before the row pass, so every stream row sees the transport
  // values; a null pointer gives an empty view.
  builder.ReadTransport(JsonView(transport));
  // An empty or unknown id yields null, which the caller wraps as a view of no object.
  auto lookup = [](const std::map<std::string, const nlohmann::json*>& table,
                   const std::string& id) -> const nlohmann::json* {
    if (id.empty()) return nullptr;
    auto it = table.find(id);
    return it == table.end() ? nullptr : it->second;
  };
  // Second pass: objects of any other type, including the transport, track and media-source
  // objects, give no rows.
  for (const nlohmann::json* object : objects) {
    JsonView view(object);
    const std::string type = view.Type();
    if (type == "avsync") {
      builder.AvSyncRow(view);
    } else if (type == "outbound-rtp" || type == "inbound-rtp") {
      builder.StreamRow(view, JsonView(lookup(tracks, view.Text("trackId"))),
                        JsonView(lookup(sources, view.Text("mediaSourceId"))));
    }
  }
}

// Builds the same rows from report objects, in a fixed order: all avsync rows, then every
// outbound-rtp stream, then every inbound-rtp stream.
void RoomClentStats::buildPerfStat(const StatsReportContext& context,
                                   const rtc::scoped_refptr<const vrtc::RTCStatsReport>& report,
                                   int32_t direction, const SsrcStreamMap& ssrcs,
                                   const PeerLookup& peers, PerfStatCounts* counts) {
  Builder builder(this, context, direction, ssrcs, peers, counts, /*json_form=*/false);
  builder.ReadAbTests();
  // A null report still reads the A/B states and the empty transport, which may write the
  // send-direction log line, and then builds no rows.
  if (!report) {
    builder.ReadTransport(ReportView(nullptr));
    return;
  }
  std::vector<const RTCStats*> transports = report->StatsOfType("transport");
  // The first transport object is used, as in the JSON form.
  builder.ReadTransport(ReportView(transports.empty() ? nullptr : transports.front()));
  std::map<std::string, const RTCStats*> tracks;
  std::map<std::string, const RTCStats*> sources;
  // A later duplicate of an id replaces the earlier one, as in the JSON form.
  for (const RTCStats* s : report->StatsOfType("track")) tracks[s->id()] = s;
  for (const RTCStats* s : report->StatsOfType("media-source")) sources[s->id()] = s;
  auto lookup = [](const std::map<std::string, const RTCStats*>& table,
                   const std::string& id) -> const RTCStats* {
    if (id.empty()) return nullptr;
    auto it = table.find(id);
    return it == table.end() ? nullptr : it->second;
  };
  for (const RTCStats* s : report->StatsOfType("avsync")) builder.AvSyncRow(ReportView(s));
  for (const char* type : {"outbound-rtp", "inbound-rtp"}) {
    for (const RTCStats* s : report->StatsOfType(type)) {
      ReportView view(s);
      builder.StreamRow(view, ReportView(lookup(tracks, view.Text("trackId"))),
                        ReportView(lookup(sources, view.Text("mediaSourceId"))));
    }
  }
}

// Twelve context cells, the ten counts in table order, then three more cells: 25 values, matching
// kPerfStatRowSize. The counts are written as given; this call does not reset them.
void RoomClentStats::reportPerfStat(const StatsReportContext& c, const PerfStatCounts& counts) {
  std::vector<std::string> values = {
      "1004",       c.cpuSystem,      c.cpuUtilization,
      c.cpuCoreCount, c.memMB,        IntText(c.roomThreadDispatchTime),
      c.cpuTemperature, c.batteryTemperature, c.disableGPU,
      c.cpuFreqRatio, c.spareText1,   c.emptyText,
  };
  for (int32_t count : counts.counts) values.push_back(IntText(count));
  values.push_back(c.spareText2);
  values.push_back(c.usedSysMem);
  values.push_back(IntText(c.workerThreadDispatchTime));
  Send("perfStat", c, values);
}

}  // namespace room
}  // namespace client
}  // namespace vexo
