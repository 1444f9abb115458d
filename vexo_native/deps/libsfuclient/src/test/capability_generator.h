// Random but well-formed RTP capabilities, as a local SDP offer and a media
// server's router would give them: media codecs with distinct payload types,
// RTX and FEC companions naming their media codec, RTCP feedback and header
// extensions in all directions. For property tests and as seeds for fuzzing.
//
//   std::mt19937 rng(seed);
//   nlohmann::json local = sfuclient::test::RandomCapabilities(&rng);
#ifndef VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_TEST_CAPABILITY_GENERATOR_H_
#define VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_TEST_CAPABILITY_GENERATOR_H_

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "api/rtp_parameters.h"
#include "nlohmann/json.hpp"

namespace sfuclient {
namespace test {

// Draws from 0..99, so a percent of 0 never succeeds and 100 always does. For example, 40 succeeds
// on 40 of the 100 values.
inline bool Chance(std::mt19937* rng, int percent) {
  return std::uniform_int_distribution<int>(0, 99)(*rng) < percent;
}

// Returns a uniformly chosen element. `items` must not be empty, because size()-1 would wrap to
// the largest size_t.
template <typename T>
const T& Pick(std::mt19937* rng, const std::vector<T>& items) {
  return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(*rng)];
}

// Each of the six entries is included independently with a 50% chance and keeps the table's order.
// The list can be empty, and an empty parameter stays as "".
inline nlohmann::json RandomFeedback(std::mt19937* rng) {
  static const std::vector<std::pair<const char*, const char*>> kFeedback = {
      {"nack", ""},         {"nack", "pli"},         {"ccm", "fir"},
      {"transport-cc", ""}, {"vrtc-remb", ""},        {"vrtc-lntf", ""}};
  nlohmann::json list = nlohmann::json::array();
  for (const auto& fb : kFeedback) {
    if (Chance(rng, 50)) list.push_back({{"type", fb.first}, {"parameter", fb.second}});
  }
  return list;
}

// The 32 dynamic payload types 96..127 are shuffled and handed out in order, so no two codecs
// share one. Media and companion generation both stop once all 32 have been used.
inline nlohmann::json RandomCapabilities(std::mt19937* rng) {
  using json = nlohmann::json;
  std::vector<int> payload_types;
  for (int pt = 96; pt <= 127; ++pt) payload_types.push_back(pt);
  std::shuffle(payload_types.begin(), payload_types.end(), *rng);
  size_t next_pt = 0;

  struct MediaTemplate {
    const char* mime_type;
    int clock_rate;
    int channels;  // 0: none (video)
  };
  static const std::vector<MediaTemplate> kMedia = {
      {"audio/opus", 48000, 2}, {"audio/G722", 8000, 1}, {"audio/ISAC", 16000, 1},
      {"video/VP8", 90000, 0},  {"video/VP9", 90000, 0}, {"video/H264", 90000, 0},
      {"video/h264", 90000, 0}, {"video/AV1", 90000, 0},
  };
  static const std::vector<std::string> kProfileLevelIds = {"42e01f", "42001f", "4d001f",
                                                            "640c1f", "42e034", "640028"};

  json codecs = json::array();
  json media = json::array();
  // Picks 1 to 6 media codecs with repetition, so two "audio/opus" entries with different payload
  // types can appear. "video/H264" and "video/h264" differ only in case.
  const int media_count = std::uniform_int_distribution<int>(1, 6)(*rng);
  for (int i = 0; i < media_count && next_pt < payload_types.size(); ++i) {
    const MediaTemplate& m = Pick(rng, kMedia);
    json codec = {{"mimeType", m.mime_type},
                  {"preferredPayloadType", payload_types[next_pt++]},
                  {"clockRate", m.clock_rate},
                  {"parameters", json::object()},
                  {"rtcpFeedback", RandomFeedback(rng)}};
    if (m.channels > 0) codec["channels"] = m.channels;
    const std::string mime = m.mime_type;
    if (mime == "video/H264" || mime == "video/h264") {
      codec["parameters"]["packetization-mode"] = Chance(rng, 50) ? 1 : 0;
      codec["parameters"]["profile-level-id"] = Pick(rng, kProfileLevelIds);
      if (Chance(rng, 50)) codec["parameters"]["level-asymmetry-allowed"] = 1;
    } else if (mime == "video/VP9" && Chance(rng, 60)) {
      // profile-id is sometimes the number 2 and sometimes the string "0", so the parameter types
      // vary.
      codec["parameters"]["profile-id"] = Chance(rng, 50) ? json(2) : json("0");
    } else if (mime == "audio/opus") {
      codec["parameters"]["useinbandfec"] = 1;
    }
    media.push_back(codec);
  }
  // Each media codec gets each of the four companions with a 40% chance. A companion shares the
  // codec's clock rate and points back to it through "apt".
  for (const json& codec : media) {
    codecs.push_back(codec);
    // "audio" and "video" are both five letters, so the first five characters of the MIME type are
    // the kind.
    const std::string kind = codec["mimeType"].get<std::string>().substr(0, 5);
    static const std::vector<std::string> kCompanions = {"rtx", "flexfec-03", "rs-fec", "rq-fec"};
    for (const std::string& companion : kCompanions) {
      if (next_pt >= payload_types.size() || !Chance(rng, 40)) continue;
      codecs.push_back({{"mimeType", kind + "/" + companion},
                        {"preferredPayloadType", payload_types[next_pt++]},
                        {"clockRate", codec["clockRate"]},
                        {"parameters", {{"apt", codec["preferredPayloadType"]}}},
                        {"rtcpFeedback", json::array()}});
    }
  }
  // Companions usually sit after their media codec, but not always.
  if (Chance(rng, 30)) std::shuffle(codecs.begin(), codecs.end(), *rng);

  // Ids 1, 2, 3… go only to the chosen entries, in table order, so they stay unique and ascending.
  // The mid entry has an empty kind.
  static const std::vector<std::pair<const char*, const char*>> kExtensions = {
      {"audio", vrtc::RtpExtension::kAudioLevelUri},
      {"audio", vrtc::RtpExtension::kAbsSendTimeUri},
      {"video", vrtc::RtpExtension::kAbsSendTimeUri},
      {"video", vrtc::RtpExtension::kTransportSequenceNumberUri},
      {"audio", vrtc::RtpExtension::kTransportSequenceNumberUri},
      {"video", vrtc::RtpExtension::kVideoRotationUri},
      {"video", vrtc::RtpExtension::kFecInfoUri},
      {"", vrtc::RtpExtension::kMidUri},
  };
  // "unknown" is included alongside the four standard directions.
  static const std::vector<std::string> kDirections = {"sendrecv", "sendonly", "recvonly",
                                                       "inactive", "unknown"};
  json extensions = json::array();
  int id = 1;
  for (const auto& ext : kExtensions) {
    if (!Chance(rng, 60)) continue;
    json entry = {{"kind", ext.first}, {"uri", ext.second}, {"preferredId", id++}};
    if (Chance(rng, 80)) entry["direction"] = Pick(rng, kDirections);
    // preferredEncrypt is present 20% of the time, and then it is true or false with equal chance.
    if (Chance(rng, 20)) entry["preferredEncrypt"] = Chance(rng, 50);
    extensions.push_back(entry);
  }
  return {{"codecs", codecs}, {"headerExtensions", extensions}};
}

}  // namespace test
}  // namespace sfuclient

#endif  // VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_TEST_CAPABILITY_GENERATOR_H_
