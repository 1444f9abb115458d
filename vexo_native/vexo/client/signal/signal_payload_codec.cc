/*
 * Wraps brotli and zlib so a signalling payload can be compressed in one call and decompressed
 * with an upper bound on output size. Each compressor and decompressor drains its library into a
 * 16384-byte stack buffer and appends every piece to the caller's string, so `out` is only
 * appended to. Decompression stops at whichever comes first: stream end (kOk), output that would
 * pass `cap` (kTooLarge), or a library error or input that runs out early (kCorrupt). The public
 * functions choose with one comparison, so any value other than kBrotli takes the gzip path.
 */
#include "vexo_native/vexo/client/signal/signal_payload_codec.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <zlib.h>

#include <limits>

namespace vexo {
namespace client {
namespace signal {
namespace {

// Output is produced in pieces of this size and appended in order.
constexpr size_t kPieceBytes = 16384;

bool BrotliCompress(const std::string& text, std::string* out) {
  BrotliEncoderState* encoder = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  if (encoder == nullptr) return false;
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(text.data());
  size_t available_in = text.size();
  uint8_t piece[kPieceBytes];
  bool ok = true;
  while (true) {
    uint8_t* next_out = piece;
    size_t available_out = sizeof(piece);
    // All input is given with FINISH at once; each call consumes input and fills at most one
    // piece, and the loop repeats until the encoder reports it is finished, so output longer than
    // 16384 bytes arrives over several passes.
    if (!BrotliEncoderCompressStream(encoder, BROTLI_OPERATION_FINISH, &available_in, &next_in, &available_out,
                                     &next_out, nullptr)) {
      ok = false;
      break;
    }
    out->append(reinterpret_cast<const char*>(piece), sizeof(piece) - available_out);
    if (BrotliEncoderIsFinished(encoder)) break;
  }
  BrotliEncoderDestroyInstance(encoder);
  return ok;
}

bool GzipCompress(const std::string& text, std::string* out) {
  z_stream stream = {};
  // windowBits 31 is 15 plus 16, which makes zlib write a gzip header and trailer instead of a
  // zlib wrapper.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // One pass; zlib counts input in 32 bits, and a message is far below that.
  if (text.size() > std::numeric_limits<uInt>::max()) {
    deflateEnd(&stream);
    return false;
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  uint8_t piece[kPieceBytes];
  int result;
  do {
    stream.next_out = piece;
    stream.avail_out = sizeof(piece);
    result = deflate(&stream, Z_FINISH);
    if (result == Z_STREAM_ERROR) break;
    // Only Z_STREAM_ERROR leaves the loop early; result is then not Z_STREAM_END, so false is
    // returned after deflateEnd frees the stream.
    out->append(reinterpret_cast<const char*>(piece), sizeof(piece) - stream.avail_out);
  } while (result != Z_STREAM_END);
  deflateEnd(&stream);
  return result == Z_STREAM_END;
}

// Appends up to the cap; false when something had to be cut off.
bool AppendCapped(const uint8_t* bytes, size_t n, size_t cap, std::string* out) {
  // room counts everything already in `out`, including bytes the caller put there first. Example:
  // cap 10, out holding 8 bytes, n 5 gives room 2, appends 2 bytes and returns false.
  size_t room = out->size() < cap ? cap - out->size() : 0;
  out->append(reinterpret_cast<const char*>(bytes), n < room ? n : room);
  // n equal to room still returns true, because output that exactly reaches the cap is accepted.
  return n <= room;
}

DecodeResult BrotliDecompress(const uint8_t* data, size_t size, size_t cap, std::string* out) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return DecodeResult::kCorrupt;
  const uint8_t* next_in = data;
  size_t available_in = size;
  uint8_t piece[kPieceBytes];
  DecodeResult outcome = DecodeResult::kCorrupt;
  while (true) {
    uint8_t* next_out = piece;
    size_t available_out = sizeof(piece);
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    // Each piece is appended before the result is checked, so the last piece of a successful
    // decode is kept, and a piece that crosses the cap yields kTooLarge even when it ends the
    // stream.
    if (!AppendCapped(piece, sizeof(piece) - available_out, cap, out)) {
      outcome = DecodeResult::kTooLarge;
      break;
    }
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      outcome = DecodeResult::kOk;
      break;
    }
    // NEEDS_MORE_OUTPUT only means the piece filled up; its bytes were already appended, so the
    // buffer can be reused on the next pass.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    break;  // an error, or the input ended before the stream did
  }
  BrotliDecoderDestroyInstance(decoder);
  return outcome;
}

DecodeResult GzipDecompress(const uint8_t* data, size_t size, size_t cap, std::string* out) {
  z_stream stream = {};
  // 32 + 15: a gzip or zlib wrapper, detected from the header.
  if (inflateInit2(&stream, 47) != Z_OK) return DecodeResult::kCorrupt;
  if (size > std::numeric_limits<uInt>::max()) {
    inflateEnd(&stream);
    // Input longer than uInt can count cannot be handed to zlib in one pass, so it is reported as
    // too large rather than as corrupt.
    return DecodeResult::kTooLarge;
  }
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  uint8_t piece[kPieceBytes];
  DecodeResult outcome = DecodeResult::kCorrupt;
  while (true) {
    stream.next_out = piece;
    stream.avail_out = sizeof(piece);
    int r = inflate(&stream, Z_NO_FLUSH);
    // Z_BUF_ERROR is let through because zlib returns it when a call can make no progress, and the
    // checks below handle that case; Z_NEED_DICT, Z_DATA_ERROR and the other codes end the decode
    // as kCorrupt.
    if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) break;
    size_t produced = sizeof(piece) - stream.avail_out;
    if (!AppendCapped(piece, produced, cap, out)) {
      outcome = DecodeResult::kTooLarge;
      break;
    }
    if (r == Z_STREAM_END) {
      outcome = DecodeResult::kOk;
      break;
    }
    // No progress possible: the input ended inside the stream.
    if (produced == 0 && stream.avail_in == 0) break;
    // A buffer error with nothing produced means zlib can go no further with this input, and
    // without this check the loop would repeat that call forever.
    if (r == Z_BUF_ERROR && produced == 0) break;
  }
  inflateEnd(&stream);
  return outcome;
}

}  // namespace

bool CompressSignalPayload(SignalCompression compression, const std::string& text, std::string* out) {
  return compression == SignalCompression::kBrotli ? BrotliCompress(text, out) : GzipCompress(text, out);
}

// `cap` bounds the total size of `out`, so a caller that reuses a non-empty string leaves less
// room for the decoded payload.
DecodeResult DecompressSignalPayload(SignalCompression compression, const uint8_t* data, size_t size, size_t cap,
                                     std::string* out) {
  return compression == SignalCompression::kBrotli ? BrotliDecompress(data, size, cap, out)
                                                   : GzipDecompress(data, size, cap, out);
}

}  // namespace signal
}  // namespace client
}  // namespace vexo
