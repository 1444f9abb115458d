/*
 * Runs one publishing fuzz step. The first byte modulo 4 picks a reader: produce-answer parsing,
 * the produce application-data readers, H.264 frame assembly, or multi-layer frame-rate parsing;
 * the remaining bytes are its input. sps and pps are function statics, so parameter sets kept by
 * one assembly feed the next step's. A broken invariant aborts the run, so it shows up as a crash.
 */
#include "vexo_native/vexo/client/room/test/publish_fuzz_target.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "vexo_native/vexo/client/room/internal/room_client_publish_rules.h"
#include "vexo_native/vexo/common/bounded_json.h"

namespace vexo {
namespace client {
namespace room {
namespace room_test {

namespace {

// A broken invariant ends the run, so the fuzzer reports it.
void Check(bool condition) {
  if (!condition) abort();
}

// The assembled buffer is at least as long as the input, and its NAL units are nonempty, in order,
// non-overlapping and inside the buffer.
void CheckFrame(const PushedH264Frame& frame, size_t input_size) {
  Check(frame.buffer.size() >= input_size);
  size_t last_end = 0;
  for (const vrtc::H264::NaluIndex& nalu : frame.nalus) {
    Check(nalu.payload_size > 0);
    Check(nalu.payload_start_offset >= last_end);
    Check(nalu.payload_start_offset + nalu.payload_size <= frame.buffer.size());
    last_end = nalu.payload_start_offset + nalu.payload_size;
  }
}

}  // namespace

void FuzzPublishOnce(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> sps;
  static std::vector<uint8_t> pps;
  if (size == 0) return;
  const uint8_t selector = data[0] % 4;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (selector) {
    case 0: {
      std::string streamId;
      std::string producerId;
      std::string error;
      // A rejected answer must leave both output ids empty.
      if (!ParseProduceAnswer(text, &streamId, &producerId, &error)) Check(streamId.empty() && producerId.empty());
      break;
    }
    case 1: {
      nlohmann::json appData;
      // Text that is not bounded JSON becomes a null value, so every reader below still runs.
      if (!common::ReadBoundedJson(text, &appData)) appData = nlohmann::json();
      ProduceBodyValues values;
      std::string error;
      // Bit 0 of the size picks "audio" or "video"; bit 1 feeds the first flag of
      // ProduceFailureEvent.
      ReadProduceBodyValues("t", (size & 1) ? "audio" : "video", appData, &values, &error);
      int32_t status = 0;
      int32_t event = 0;
      std::string message;
      ProduceFailureEvent((size & 2) != 0, -1521, "video", appData, &status, &event, &message);
      AudioCodecOptions(appData);
      VideoCodecOptions(appData, 1000, 4000, 300);
      break;
    }
    case 2: {
      const PushedH264Frame frame = AssembleH264Frame(data + 1, size - 1, &sps, &pps);
      CheckFrame(frame, size - 1);
      break;
    }
    default: {
      // Whatever the text, four rates must come back.
      Check(MultiLayerFrameRates(text).size() == 4);
      break;
    }
  }
}

}  // namespace room_test
}  // namespace room
}  // namespace client
}  // namespace vexo
