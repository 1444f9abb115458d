/*
 * Runs two fuzzing steps over the SDP-side code. FuzzSdpUtilitiesOnce parses the bytes as SDP into
 * JSON and runs the extraction utilities over the whole description. It then, for each media
 * section, builds offer and answer parameters from that section's own capabilities and pushes them
 * through one RemoteSdp shared by all sections. FuzzH264SeiOnce carves a key-frame flag, a message
 * and a frame out of the bytes, calls InsertH264SeiUnit, and aborts when the result breaks its
 * size, piece-count or start-code invariants. Guarded swallows only JSON, invalid-argument and
 * out-of-range exceptions, so any other exception escapes the step.
 */
#include "vexo_native/deps/libsfuclient/src/test/sdp_fuzz_target.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "sdp_engine/parser.h"
#include "vexo_native/deps/libsfuclient/src/sdp/h264_sei.h"
#include "vexo_native/deps/libsfuclient/src/sdp/media_section.h"
#include "vexo_native/deps/libsfuclient/src/sdp/remote_sdp.h"
#include "vexo_native/deps/libsfuclient/src/sdp/utils.h"

namespace sfuclient {
namespace test {
namespace {

using json = nlohmann::json;

template <typename F>
void Guarded(F&& step) {
  try {
    step();
  } catch (const json::exception&) {
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
}

// Aborts rather than throws, so no Guarded wrapper can swallow a broken invariant and the fuzzer
// sees a crash.
void Require(bool condition) {
  if (!condition) abort();
}

}  // namespace

void FuzzSdpUtilitiesOnce(const uint8_t* data, size_t size) {
  json sdp;
  try {
    // Input that the parser rejects with any standard exception is not SDP, and the step ends
    // quietly.
    sdp = sdpengine::parse(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return;
  }
  Guarded([&] { Sdp::Utils::extractRtpCapabilities(sdp); });
  Guarded([&] { Sdp::Utils::extractDtlsParameters(sdp); });
  Guarded([&] { Sdp::Utils::extractSrtpParameters(sdp); });
  Guarded([&] { Sdp::Utils::setApplicationSctpOptions(sdp, true, false); });
  // The per-section part needs a media array; without one, only the whole-description utilities
  // above have run.
  if (!sdp.contains("media") || !sdp["media"].is_array()) return;
  // Fixed ICE, DTLS and SCTP values for the remote description, so that only the media sections
  // come from the input.
  const json ice = {{"usernameFragment", "u"}, {"password", "p"}};
  const json dtls = {{"role", "client"}, {"fingerprints", json::array({{{"algorithm", "sha-256"}, {"value", "AA"}}})}};
  const json sctp = {{"port", 5000}, {"maxMessageSize", 65536}};
  Sdp::RemoteSdp remote(ice, json::array(), dtls, sctp, json());
  for (const json& media : sdp["media"]) {
    Guarded([&] { Sdp::Utils::getCname(media); });
    Guarded([&] {
      json parameters = {{"codecs", json::array()}, {"encodings", Sdp::Utils::getRtpEncodings(media)}};
      Sdp::Utils::fillFecEncodings(parameters);
    });
    Guarded([&] {
      // The section's own capabilities as the answer's parameters.
      json caps = Sdp::Utils::extractRtpCapabilities({{"media", json::array({media})}});
      json answerRtp = {{"codecs", json::array()}, {"headerExtensions", json::array()}};
      for (json& codec : caps["codecs"]) {
        codec["payloadType"] = codec["preferredPayloadType"];
        answerRtp["codecs"].push_back(codec);
      }
      json offerRtp = answerRtp;
      const json options = {{"opusStereo", true}, {"videoVrtcMaxBitrate", 3000}};
      json answerMedia = media;
      Sdp::Utils::applyCodecParameters(offerRtp, answerMedia);
      // Each section asks the shared remote for its next slot, so successive sections pile up in
      // one remote description.
      Sdp::RemoteSdp::MediaSectionSlot slot = remote.GetNextMediaSectionIdx();
      remote.Send(media, slot.reuseMid, offerRtp, answerRtp, &options);
      remote.GetSdp();
      // A section is closed only when it carries a string mid.
      if (media.contains("mid") && media["mid"].is_string()) remote.CloseMediaSection(media["mid"]);
    });
  }
}

void FuzzH264SeiOnce(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const bool keyFrame = (data[0] & 1) != 0;
  // The upper seven bits of the first byte give the message length, capped by what follows the two
  // header bytes. For example, data[0] = 0x15 gives a key frame and length 10; with size 8 this
  // becomes min(10, 6) = 6, leaving a frame length of 0.
  const size_t messageLength = std::min<size_t>(data[0] >> 1, size - 2);
  // Scaled so that payload types from 0 to 765 are reached.
  const int32_t payloadType = data[1] * 3;
  const uint8_t* message = data + 2;
  const uint8_t* frame = message + messageLength;
  const size_t frameLength = size - 2 - messageLength;
  // Exact fit for half the inputs, the documented headroom for the others.
  const size_t capacity = frameLength + messageLength + ((data[0] & 0x80) ? 32 : 0);
  // The one byte beyond capacity keeps the buffer non-empty even when capacity is zero.
  std::vector<uint8_t> out(capacity + 1);
  std::vector<size_t> pieces;
  const uint8_t dummy = 1;
  // An empty frame or message is passed as the address of a one-byte dummy, not as a pointer at or
  // past the end of the input.
  const int32_t written = InsertH264SeiUnit(
      keyFrame, out.data(), static_cast<int32_t>(capacity), frameLength ? frame : &dummy,
      static_cast<int32_t>(frameLength), messageLength ? message : &dummy,
      static_cast<int32_t>(messageLength), payloadType, &pieces);
  // A failure is accepted only as -1, -2 or -3, and only when no pieces were reported.
  if (written < 0) {
    Require(written >= -3 && pieces.empty());
    return;
  }
  Require(static_cast<size_t>(written) <= capacity);
  // Key frames must come out as four pieces and other frames as two.
  Require(pieces.size() == (keyFrame ? 4u : 2u));
  size_t sum = 0;
  size_t offset = 0;
  for (size_t piece : pieces) {
    // Every piece starts with a start code.
    Require(piece >= 4);
    // The start code is 00 00 01 or 00 00 00 01. The piece >= 4 check keeps the fourth byte read
    // inside the piece.
    Require(out[offset] == 0 && out[offset + 1] == 0 &&
            (out[offset + 2] == 1 || (out[offset + 2] == 0 && out[offset + 3] == 1)));
    offset += piece;
    sum += piece;
  }
  Require(sum == static_cast<size_t>(written));
  // A message holding a zero byte must have been refused; reaching this point with one aborts.
  Require(memchr(message, 0, messageLength) == nullptr);
}

}  // namespace test
}  // namespace sfuclient
