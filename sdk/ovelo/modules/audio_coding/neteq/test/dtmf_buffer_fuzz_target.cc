#include "modules/audio_coding/neteq/test/dtmf_buffer_fuzz_target.h"

#include <algorithm>
#include <vector>

#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/dtmf_buffer.h"
#include "modules/audio_coding/neteq/dtmf_tone_generator.h"

namespace vrtc {
namespace ovelo {
namespace test {

// The engine's name for the buffer's event record.
using TelephoneEvent = DtmfBuffer::DtmfEvent;

bool RunDtmfBufferOperations(const uint8_t* data, size_t size) {
  static const int kRates[] = {8000, 16000, 32000, 48000, 44100, 0};
  DtmfBuffer buffer(8000);
  DtmfToneGenerator tone;
  AudioMultiVector audio(2);
  int rate = 8000;
  for (size_t pos = 0; pos + kDtmfOperationSize <= size; pos += kDtmfOperationSize) {
    const uint8_t* op = &data[pos];
    const uint32_t timestamp = static_cast<uint32_t>(op[1]) | static_cast<uint32_t>(op[2]) << 8 |
                               static_cast<uint32_t>(op[3]) << 16 |
                               static_cast<uint32_t>(op[4]) << 24;
    switch (op[0] & 0x3) {
      case 0: {
        // The payload is a copy of its stated length, so that a parser
        // reading past it is caught by the sanitizers.
        const size_t payload_length = op[0] >> 4;
        std::vector<uint8_t> payload(&op[5], &op[5] + std::min<size_t>(payload_length, 4));
        payload.resize(payload_length, op[0]);
        TelephoneEvent event;
        if (DtmfBuffer::ParseEvent(timestamp, payload.data(), payload.size(), &event) ==
            DtmfBuffer::kOK) {
          buffer.InsertEvent(event);
        }
        break;
      }
      case 1: {
        TelephoneEvent event;
        if (buffer.GetEvent(timestamp, &event) &&
            tone.Init(rate, event.event_no, event.volume) == 0) {
          // What the jitter buffer does with it: render one frame.
          const size_t frame = static_cast<size_t>(rate / 100);
          if (tone.Generate(frame, &audio) != static_cast<int>(frame)) return false;
          if (audio.Size() < frame) return false;
        }
        break;
      }
      case 2:
        buffer.Flush();
        break;
      default: {
        const int new_rate = kRates[op[5] % 6];
        if (buffer.SetSampleRate(new_rate) == DtmfBuffer::kOK) rate = new_rate;
        break;
      }
    }
    if (buffer.Length() > DtmfBuffer::kMaxEvents) return false;
  }
  return true;
}

}  // namespace test
}  // namespace ovelo
}  // namespace vrtc
