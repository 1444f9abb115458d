#include "vexo_native/deps/libsfuclient/src/test/ortc_fuzz_target.h"

#include <string.h>

#include <string>
#include <vector>

#include "vexo_native/deps/libsfuclient/include/errors.h"
#include "vexo_native/deps/libsfuclient/include/logger.h"
#include "vexo_native/deps/libsfuclient/include/ortc.h"

namespace sfuclient {
namespace test {
namespace {

using ortc::json;

// Equal in type and value throughout: unlike json's operator==, an integer
// is not the same as the equal floating-point number, and a floating-point
// value is compared bit for bit (NaN equals NaN, -0.0 differs from 0.0).
bool SameJson(const json& a, const json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::object: {
      if (a.size() != b.size()) return false;
      auto it_b = b.begin();
      for (auto it_a = a.begin(); it_a != a.end(); ++it_a, ++it_b) {
        if (it_a.key() != it_b.key() || !SameJson(*it_a, *it_b)) return false;
      }
      return true;
    }
    case json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (!SameJson(a[i], b[i])) return false;
      }
      return true;
    }
    case json::value_t::number_float: {
      const double x = a.get<double>();
      const double y = b.get<double>();
      return memcmp(&x, &y, sizeof(x)) == 0;
    }
    default:
      return a == b;
  }
}

void Validate(const json& value) {
  using Validator = void (*)(json&);
  static const Validator kValidators[] = {
      ortc::validateRtpCapabilities,
      ortc::validateRtpCodecCapability,
      ortc::validateRtcpFeedback,
      ortc::validateRtpHeaderExtension,
      ortc::validateRtpParameters,
      ortc::validateRtpCodecParameters,
      ortc::validateRtpHeaderExtensionParameters,
      ortc::validateRtpEncodingParameters,
      ortc::validateRtcpParameters,
      ortc::validateSctpCapabilities,
      ortc::validateNumSctpStreams,
      ortc::validateSctpParameters,
      ortc::validateSctpStreamParameters,
      ortc::validateIceParameters,
      ortc::validateIceCandidates,
      ortc::validateIceCandidate,
      ortc::validateDtlsParameters,
      ortc::validateDtlsFingerprint,
      ortc::validateProducerCodecOptions,
  };
  // Each validator gets its own record equal to `value`. Most leave theirs
  // untouched (a record of another kind is refused as it is), so the copy is
  // made again only after one that completed or changed it: deep copies of
  // the whole subtree at every node were most of this step's cost.
  json copy = value;
  for (Validator validate : kValidators) {
    validate(copy);
    if (!SameJson(copy, value)) copy = value;
  }
}

void ReadCodec(const json& codec) {
  ortc::isRtxCodec(codec);
  ortc::isFlexFecCodec(codec);
  ortc::isRSFecCodec(codec);
  ortc::isRQFecCodec(codec);
  ortc::getH264PacketizationMode(codec);
  ortc::getH264LevelAssimetryAllowed(codec);
  ortc::getMimeTypeKind(codec);
  // The two text readers declare the JSON type error for a parameter that is
  // neither text nor a number.
  try {
    ortc::getH264ProfileLevelId(codec);
  } catch (const json::type_error&) {
  }
  try {
    ortc::getVP9ProfileId(codec);
  } catch (const json::type_error&) {
  }
}

void Derive(const json& extended) {
  ortc::getRecvRtpCapabilities(extended);
  for (const char* kind : {"audio", "video", ""}) {
    ortc::canSend(kind, extended);
    ortc::hasCodec(kind, extended, "video/VP8");
    for (const char* preferred : {"", "video/H264", "audio/opus"}) {
      ortc::getSendingRtpParameters(kind, extended, preferred);
      ortc::getSendingRemoteRtpParameters(kind, extended, preferred);
    }
  }
}

void Negotiate(const json& local, const json& router) {
  json local_copy = local;
  json router_copy = router;
  json extended;
  try {
    extended = ortc::getExtendedRtpCapabilities(local_copy, router_copy);
  } catch (const SfuClientTypeError&) {
    return;  // capabilities that are not an object, or lists that are not arrays
  }
  Derive(extended);
  json recv = ortc::getRecvRtpCapabilities(extended);
  for (const char* kind : {"audio", "video"}) {
    json sending = ortc::getSendingRtpParameters(kind, extended, "");
    ortc::canReceive(sending, extended);
  }
  ortc::validateRtpCapabilities(recv);
}

// Every value in the tree, each node handed to the functions that take a
// record of its kind. Bounded so that deep inputs stay quick.
void Walk(const json& value, int depth, int* budget) {
  if (depth > 6 || --*budget < 0) return;
  Validate(value);
  ReadCodec(value);
  ortc::RtpCapabilitiesIsSupportAudioRtx(value);
  ortc::RtpCapabilitiesIsSupportAudioFec(value);
  ortc::RtpCapabilitiesGetVideoFecType(value);
  Derive(value);
  json params = value;
  ortc::canReceive(params, value);
  if (value.is_structured()) {
    for (const json& child : value) Walk(child, depth + 1, budget);
  }
}

// Takes every trace line, so that the formatting runs too.
class DiscardingLogHandler : public Logger::LogHandlerInterface {
 public:
  void OnLog(Logger::LogLevel, char*, size_t) override {}
};

}  // namespace

int FuzzOrtcOnce(const uint8_t* data, size_t size) {
  const json value = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  // Half of the inputs run with the layer's handler at trace level.
  static DiscardingLogHandler handler;
  const bool traced = size > 0 && (data[size / 2] & 1) != 0;
  Logger::SetHandler(traced ? &handler : nullptr);
  Logger::SetLogLevel(traced ? Logger::LogLevel::LOG_TRACE : Logger::LogLevel::LOG_NONE);
  int budget = 64;
  Walk(value, 0, &budget);
  if (value.is_array() && value.size() >= 2) {
    Negotiate(value[0], value[1]);
    Negotiate(value[1], value[0]);
  } else {
    Negotiate(value, value);
  }
  Logger::SetHandler(nullptr);
  Logger::SetLogLevel(Logger::LogLevel::LOG_NONE);
  return 1;
}

}  // namespace test
}  // namespace sfuclient
