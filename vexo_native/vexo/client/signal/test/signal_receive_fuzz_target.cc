#include "vexo_native/vexo/client/signal/test/signal_receive_fuzz_target.h"

#include <stdlib.h>

#include <string>

#include <nlohmann/json.hpp>

#include "vexo_native/vexo/client/signal/signal_envelope.h"
#include "vexo_native/vexo/client/signal/signal_payload_codec.h"

namespace vexo {
namespace client {
namespace signal {
namespace test {
namespace {

// Smaller than the connection's cap, so that bombs stay quick to run.
constexpr size_t kFuzzCap = 1 << 20;

void Require(bool condition) {
  if (!condition) abort();
}

void CheckEnvelope(const std::string& text) {
  ReceivedEnvelope envelope;
  if (!ParseSignalEnvelope(text, &envelope)) return;
  Require(envelope.event_data == "null" || (!envelope.event_data.empty() && envelope.event_data[0] == '{'));
  Require(!nlohmann::json::parse(envelope.compact, nullptr, false).is_discarded());
}

}  // namespace

void FuzzSignalReceiveOnce(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const SignalCompression compression = (data[0] & 1) ? SignalCompression::kBrotli : SignalCompression::kGzip;
  const uint8_t* payload = data + 1;
  const size_t payload_size = size - 1;

  std::string text;
  DecodeResult result = DecompressSignalPayload(compression, payload, payload_size, kFuzzCap, &text);
  Require(text.size() <= kFuzzCap);
  if (result != DecodeResult::kTooLarge) CheckEnvelope(text);

  // The same bytes read as a plain envelope.
  const std::string raw(reinterpret_cast<const char*>(payload), payload_size);
  CheckEnvelope(raw);

  // What we compress comes back unchanged (brotli only for short inputs: at
  // its default quality it is slow).
  if (compression == SignalCompression::kGzip || payload_size < 128) {
    std::string packed, unpacked;
    Require(CompressSignalPayload(compression, raw, &packed));
    Require(DecompressSignalPayload(compression, reinterpret_cast<const uint8_t*>(packed.data()), packed.size(),
                                    kFuzzCap, &unpacked) == DecodeResult::kOk);
    Require(unpacked == raw);
  }
}

}  // namespace test
}  // namespace signal
}  // namespace client
}  // namespace vexo
