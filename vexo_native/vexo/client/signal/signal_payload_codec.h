// The compression of signalling payloads on the data channel: one brotli
// stream (encoder defaults: quality 11, 22-bit window, generic mode) or one
// gzip member (zlib deflate, default level, 32 KiB window, memory level 8),
// and the matching decoders, whose output is capped.
//
//   std::string payload;
//   CompressSignalPayload(SignalCompression::kBrotli, envelope_text, &payload);
//   std::string text;
//   DecodeResult r = DecompressSignalPayload(SignalCompression::kBrotli, payload.data(),
//                                            payload.size(), kMaxSignalPayloadBytes, &text);
//
// Brotli at its default quality is slow (tens of milliseconds for 16 KB), so
// callers compress outside their locks.
#ifndef VEXO_CLIENT_SIGNAL_SIGNAL_PAYLOAD_CODEC_H_
#define VEXO_CLIENT_SIGNAL_SIGNAL_PAYLOAD_CODEC_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace vexo {
namespace client {
namespace signal {

enum class SignalCompression { kGzip, kBrotli };

// The largest decompressed payload accepted: the data channel's own limit of
// queued data, so nothing larger could have been sent in one message.
constexpr size_t kMaxSignalPayloadBytes = 16 * 1024 * 1024;

// Appends the compressed form of `text` to `out`. False when the compressor
// failed part-way; `out` then holds what it produced until then.
bool CompressSignalPayload(SignalCompression compression, const std::string& text, std::string* out);

enum class DecodeResult {
  kOk,
  // The data stopped being valid (or ended early); `out` holds what was
  // decoded before.
  kCorrupt,
  // The output would exceed the cap; `out` holds the first `cap` bytes at most.
  kTooLarge,
};

// Gzip input may carry a gzip or a zlib wrapper (detected from the data).
DecodeResult DecompressSignalPayload(SignalCompression compression, const uint8_t* data, size_t size,
                                     size_t cap, std::string* out);

}  // namespace signal
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_SIGNAL_SIGNAL_PAYLOAD_CODEC_H_
