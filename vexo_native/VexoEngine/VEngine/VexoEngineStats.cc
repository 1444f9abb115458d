/*
 * Reads the room's statistics text into the application's RtcStats figures and keeps what was read
 * when reading stops early. parseStatsFromJSON first reads the text with the bounded JSON reader.
 * It then takes the transport figures from the first "transport" element, builds the local entries
 * from the "send" array, and merges the inbound elements of "recv" and then "recv2" into one
 * remote entry per peer number. Those entries are kept in a std::map, so they come out in
 * ascending peer order. The member readers give zero or empty for absent members and clamp wide
 * values to the record's 32-bit fields. ParsedRtcStats owns the arrays and id texts, and view()
 * points the record into the object it is called on.
 */
#include "vexo_native/VexoEngine/VEngine/VexoEngineStats.h"

#include <stdexcept>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "rtc_base/logging.h"
#include "vexo_native/VexoEngine/VContext/IRtcContext.h"
#include "vexo_native/vexo/common/bounded_json.h"

namespace VexoEngine {
namespace {

using nlohmann::json;

// Clamps to the int32_t range so 64-bit JSON figures fit the record's 32-bit fields: 5000000000
// becomes INT32_MAX.
int32_t Saturate32(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

int64_t TruncateToInt64(double value) {
  // Out-of-range conversions are undefined; clamp first.
  if (!(value == value)) return 0;
  // Only NaN fails value == value, so NaN gives 0; beyond ±9.2e18 the value is pinned to the
  // int64_t ends before the cast.
  if (value >= 9.2e18) return INT64_MAX;
  if (value <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(value);
}

// A non-object element, such as a bare number or null in an array, reads as having no members, so
// the readers return their empty defaults instead of throwing.
bool Has(const json& object, const char* key) {
  return object.is_object() && object.contains(key);
}

// An integer member; absent is 0. A number with a fraction is truncated; a
// text, object, array or null throws.
int64_t Int(const json& object, const char* key) {
  if (!Has(object, key)) return 0;
  const json& value = object.at(key);
  // Floats are truncated toward zero, so framesPerSecond 30.0 reads as 30; every other type goes
  // to get<int64_t>, which throws for text, null, objects and arrays.
  if (value.is_number_float()) return TruncateToInt64(value.get<double>());
  return value.get<int64_t>();
}

double Fraction(const json& object, const char* key) {
  if (!Has(object, key)) return 0.0;
  // get<double> accepts integer JSON numbers too; text or null throws and ends the whole parse.
  return object.at(key).get<double>();
}

std::string Text(const json& object, const char* key) {
  if (!Has(object, key)) return std::string();
  const json& value = object.at(key);
  // A member that is not text reads as empty rather than throwing, so an odd "type" or "kind" only
  // makes the element skipped.
  return value.is_string() ? value.get<std::string>() : std::string();
}

// Unsigned integer division of the member by `divisor`, kept to 32 bits.
int32_t UnsignedDiv(int64_t value, uint64_t divisor) {
  // Turns bits per second into kilobits (divisor 1000) or bytes into kilobits (divisor 125, the
  // same as times 8 over 1000): 1999 gives 1, and 12500 bytes gives 100.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value) / divisor));
}

// Null when the member is absent or not an array, so callers skip it without throwing.
const json* ArrayMember(const json& root, const char* key) {
  if (!Has(root, key)) return nullptr;
  const json& value = root.at(key);
  return value.is_array() ? &value : nullptr;
}

// The starting figures of each video entry, including one created for a media-source element that
// found every entry already sized.
RtcLocalStats VideoLocalDefaults() {
  RtcLocalStats entry;
  entry.audioSampleRate = 48000;
  entry.audioBitrate = 64;
  entry.streamType = 1;
  entry.audioCaptureState = 0;
  return entry;
}

struct RemoteEntry {
  RtcRemoteStats stats;
};

void ReadTransport(const json& root, RtcStats* totals) {
  // Searches send, then recv, then recv2; the return on the first "transport" element means later
  // ones, even in the same array, are never read.
  for (const char* name : {"send", "recv", "recv2"}) {
    const json* array = ArrayMember(root, name);
    if (!array) continue;
    for (const json& element : *array) {
      if (Text(element, "type") != "transport") continue;
      totals->upLoss = Saturate32(Int(element, "transportSendLoss"));
      totals->downLoss = Saturate32(Int(element, "transportRecvLoss"));
      totals->rtt = Saturate32(Int(element, "roundTripTime"));
      // Byte counts keep their 64-bit width, so 5000000000 survives while the loss and round-trip
      // figures are clamped.
      totals->sentBytes = Int(element, "bytesSent");
      totals->receivedBytes = Int(element, "bytesReceived");
      return;
    }
  }
}

void ReadLocal(const json& root, std::vector<RtcLocalStats>* local) {
  const json* send = ArrayMember(root, "send");
  if (!send) return;
  // Index of the first entry that may still lack a size; it only moves forward.
  size_t first_unsized = 0;
  for (const json& element : *send) {
    const std::string type = Text(element, "type");
    const std::string kind = Text(element, "kind");
    // Each outbound video element makes a new entry, with its bitrate from mediaAvgBitrateBps when
    // present, else from mediaBitrate, divided down to kilobits.
    if (type == "outbound-rtp" && kind == "video") {
      RtcLocalStats entry = VideoLocalDefaults();
      entry.width = Saturate32(Int(element, "videoFrameWidth"));
      entry.height = Saturate32(Int(element, "videoFrameHeight"));
      entry.frameRate = Saturate32(Int(element, "framesPerSecond"));
      entry.videoBitrate = Has(element, "mediaAvgBitrateBps")
                               ? UnsignedDiv(Int(element, "mediaAvgBitrateBps"), 1000)
                               : UnsignedDiv(Int(element, "mediaBitrate"), 1000);
      local->push_back(entry);
    } else if (type == "outbound-rtp" && kind == "audio") {
      // Audio entries start from the record's own defaults, so width and height stay 0 and a later
      // media-source element can give this entry its size.
      RtcLocalStats entry;
      entry.audioSampleRate = 48000;
      entry.audioBitrate = Has(element, "mediaBitrate")
                               ? UnsignedDiv(Int(element, "mediaBitrate"), 1000)
                               : UnsignedDiv(Int(element, "targetMediaBitrate"), 1000);
      entry.streamType = 1;
      local->push_back(entry);
    } else if (type == "media-source" && kind == "video") {
      // Entries before `first_unsized` all have a size, so the search for
      // the first without one resumes there: one pass over the entries for
      // the whole array, however many sources a text lists.
      while (first_unsized < local->size() &&
             ((*local)[first_unsized].width != 0 || (*local)[first_unsized].height != 0)) {
        ++first_unsized;
      }
      // When every entry is sized, the source gets a fresh entry with the video defaults; an audio
      // entry followed by a media-source element therefore becomes one entry holding both.
      if (first_unsized == local->size()) local->push_back(VideoLocalDefaults());
      RtcLocalStats& target = (*local)[first_unsized];
      target.width = Saturate32(Int(element, "width"));
      target.height = Saturate32(Int(element, "height"));
      target.frameRate = Saturate32(Int(element, "framesPerSecond"));
    }
  }
}

// -1 when absent; a text is read as a decimal integer (throws when it is
// not one).
int64_t RemotePeerNumber(const json& element) {
  // Absent gives -1, which the caller takes as no peer, so a peer id of -1 is skipped as well.
  if (!Has(element, "remotePeerId")) return -1;
  const json& value = element.at("remotePeerId");
  // std::stoll skips leading spaces and stops at the first non-digit, so "12" and 12 name the same
  // peer; text with no leading number throws std::invalid_argument, and a number too large throws
  // std::out_of_range.
  if (value.is_string()) return std::stoll(value.get<std::string>());
  return Int(element, "remotePeerId");
}

void ReadRemoteArray(const json& array, std::map<int64_t, RtcRemoteStats>* peers) {
  // Collected first so an avsync element applies whether it comes before or after the peer's
  // inbound elements; a repeated peerId keeps the last one.
  std::map<int64_t, const json*> avsync;
  for (const json& element : array) {
    if (Text(element, "type") == "avsync") avsync[Int(element, "peerId")] = &element;
  }
  for (const json& element : array) {
    if (Text(element, "type") != "inbound-rtp") continue;
    const int64_t peer = RemotePeerNumber(element);
    if (peer == -1) continue;
    // A peer already seen, in this array or in "recv" before "recv2", keeps its figures and gains
    // the new kind's; a new peer starts with streamType 1.
    auto found = peers->find(peer);
    RtcRemoteStats entry;
    if (found != peers->end()) {
      entry = found->second;
    } else {
      entry.streamType = 1;
    }
    const std::string kind = Text(element, "kind");
    if (kind == "audio") {
      // fractionLost is a fraction, so 0.257 becomes 25.7 and truncates to 25.
      entry.audioPacketLoss = Saturate32(TruncateToInt64(Fraction(element, "fractionLost") * 100));
      entry.jitterBufferDelay = Saturate32(Int(element, "jitterBufferDelayMs"));
      // Without mediaBitrate, the bytes received are divided by 125: 12500 gives 100.
      entry.audioBitrate = Has(element, "mediaBitrate")
                               ? UnsignedDiv(Int(element, "mediaBitrate"), 1000)
                               : UnsignedDiv(Int(element, "bytesReceived"), 125);
      entry.audioTotalBlockTime = Saturate32(Int(element, "blockRenderDurationMs"));
      // Truncated toward zero: 3.9 gives 3.
      entry.audioBlockRate = Saturate32(TruncateToInt64(Fraction(element, "blockRatio")));
      entry.remoteNetworkRTT = Saturate32(Int(element, "roundTripTime"));
      entry.remoteNetworkUplinkLoss = Saturate32(Int(element, "lossAvg"));
      entry.audioSampleRate = 48000;
      (void)Int(element, "packetsLost");
      (void)Text(element, "codecId");
    } else if (kind == "video") {
      entry.videoPacketLoss = Saturate32(TruncateToInt64(Fraction(element, "fractionLost") * 100));
      entry.width = Saturate32(Int(element, "frameWidth"));
      entry.height = Saturate32(Int(element, "frameHeight"));
      // Frame rate prefers the render average, then the decode average, then the network average;
      // if all three are absent it is 0.
      if (Has(element, "renderAvgFps")) {
        entry.frameRate = Saturate32(Int(element, "renderAvgFps"));
      } else if (Has(element, "decodeAvgFps")) {
        entry.frameRate = Saturate32(Int(element, "decodeAvgFps"));
      } else {
        entry.frameRate = Saturate32(Int(element, "netWorkAvgFps"));
      }
      entry.videoBitrate = Has(element, "mediaBitrate")
                               ? UnsignedDiv(Int(element, "mediaBitrate"), 1000)
                               : UnsignedDiv(Int(element, "bytesReceived"), 125);
      entry.videoTotalBlockTime = Saturate32(Int(element, "blockRenderDurationMs"));
      entry.videoBlockRate = Saturate32(TruncateToInt64(Fraction(element, "blockRatio")));
    }
    auto sync = avsync.find(peer);
    if (sync != avsync.end() && Has(*sync->second, "avSyncDifference")) {
      entry.point2PointDelay = Saturate32(Int(*sync->second, "avSyncDifference"));
    }
    (*peers)[peer] = entry;
  }
  // Every video track element fills, in every entry, the figures still 0;
  // so an entry's figure ends up as the first non-zero one the track
  // elements give. Taken once here, it costs one pass over the elements and
  // one over the entries, however many of each a text holds.
  int32_t width = 0;
  int32_t height = 0;
  int32_t frame_rate = 0;
  int32_t freezes_ms = 0;
  for (const json& element : array) {
    if (Text(element, "type") != "track" || Text(element, "kind") != "video") continue;
    if (width == 0 && Has(element, "frameWidth")) width = Saturate32(Int(element, "frameWidth"));
    if (height == 0 && Has(element, "frameHeight")) height = Saturate32(Int(element, "frameHeight"));
    if (frame_rate == 0 && Has(element, "framerateRendered")) {
      frame_rate = Saturate32(Int(element, "framerateRendered"));
    }
    if (freezes_ms == 0 && Has(element, "totalFreezesDuration")) {
      // totalFreezesDuration is scaled by 1000 into milliseconds: 1.25 gives 1250.
      freezes_ms = Saturate32(TruncateToInt64(Fraction(element, "totalFreezesDuration") * 1000));
    }
  }
  // Runs once per array, so track figures from "recv2" also fill peers that "recv" added; non-zero
  // inbound figures are never overwritten, and a width of 640 stays even when a track gives 1.
  for (auto& peer : *peers) {
    RtcRemoteStats& entry = peer.second;
    if (entry.width == 0) entry.width = width;
    if (entry.height == 0) entry.height = height;
    if (entry.frameRate == 0) entry.frameRate = frame_rate;
    if (entry.videoTotalBlockTime == 0) entry.videoTotalBlockTime = freezes_ms;
  }
}

}  // namespace

// Sets the userId pointers into remote_user_ids on every call, so a copied object that calls
// view() gets pointers into its own strings; the loop stops at the shorter vector.
RtcStats ParsedRtcStats::view() const {
  for (size_t i = 0; i < remote.size() && i < remote_user_ids.size(); ++i) {
    remote[i].userId = remote_user_ids[i].c_str();
  }
  RtcStats stats = totals;
  // Empty vectors give null pointers with a count of 0.
  stats.localStats = local.empty() ? nullptr : const_cast<RtcLocalStats*>(local.data());
  stats.localStatsCount = static_cast<int32_t>(local.size());
  stats.remoteStats = remote.empty() ? nullptr : const_cast<RtcRemoteStats*>(remote.data());
  stats.remoteStatsCount = static_cast<int32_t>(remote.size());
  return stats;
}

ParsedRtcStats parseStatsFromJSON(const std::string& text, IDeviceInfo* device_info) {
  ParsedRtcStats parsed;
  // Declared outside the try so that peers merged before an exception are still delivered.
  std::map<int64_t, RtcRemoteStats> peers;
  try {
    json root;
    vexo::common::JsonReadError error = vexo::common::JsonReadError::kNone;
    if (!vexo::common::ReadBoundedJson(text, &root, &error)) {
      throw std::runtime_error(vexo::common::JsonReadErrorText(error));
    }
    ReadTransport(root, &parsed.totals);
    ReadLocal(root, &parsed.local);
    for (const char* name : {"recv", "recv2"}) {
      if (const json* array = ArrayMember(root, name)) ReadRemoteArray(*array, &peers);
    }
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::parseStatsFromJSON [NETWORK] exception: " << e.what();
  }
  // std::map iteration gives ascending peer numbers, and each id text is the decimal number, so
  // the text "12" and the number 12 both become "12".
  for (auto& peer : peers) {
    parsed.remote_user_ids.push_back(std::to_string(peer.first));
    parsed.remote.push_back(peer.second);
  }
  // Filled after the try, so the CPU figures are set even when the text fails to read.
  if (device_info) {
    parsed.totals.appCpu = device_info->getCpuUtilization();
    parsed.totals.systemCpu = device_info->getCpuSystem();
  }
  return parsed;
}

VideoSourceType SourceTypeOfStream(const std::string& stream_id) {
  // A case-sensitive substring match anywhere in the id: "abc-screen" is a screen, and "Screen" is
  // a camera.
  return stream_id.find("screen") != std::string::npos ? kVideoSourceScreen : kVideoSourceCamera;
}

}  // namespace VexoEngine
