/*
 * Holds two fuzz steps over bytes a peer controls. RunDtmfBufferOperations decodes 9-byte
 * operations against an 8 kHz DtmfBuffer and a tone generator, and after each one checks that the
 * list stays within kMaxEvents. RunComfortNoiseSids reads length-prefixed records into packets for
 * a ComfortNoise stage. That stage is bound to a decoder database with CN registered as payload
 * type 13 and to a one-channel sync buffer; after each record it generates audio and checks the
 * output length against the result code.
 */
#include "modules/audio_coding/neteq/test/dtmf_cng_fuzz_target.h"

#include <algorithm>
#include <vector>

#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/comfort_noise.h"
#include "modules/audio_coding/neteq/decoder_database.h"
#include "modules/audio_coding/neteq/dtmf_buffer.h"
#include "modules/audio_coding/neteq/dtmf_tone_generator.h"
#include "modules/audio_coding/neteq/sync_buffer.h"
#include "modules/audio_coding/neteq/test/null_decoder_factory.h"

namespace vrtc {
namespace test {

bool RunDtmfBufferOperations(const uint8_t* data, size_t size) {
  // Besides the usual rates, the list holds 44100 and 0.
  static const int kRates[] = {8000, 16000, 32000, 48000, 44100, 0};
  DtmfBuffer buffer(8000);
  DtmfToneGenerator tone;
  AudioMultiVector audio(1);
  for (size_t pos = 0; pos + kDtmfOperationSize <= size; pos += kDtmfOperationSize) {
    const uint8_t* op = &data[pos];
    const uint32_t timestamp = static_cast<uint32_t>(op[1]) | static_cast<uint32_t>(op[2]) << 8 |
                               static_cast<uint32_t>(op[3]) << 16 |
                               static_cast<uint32_t>(op[4]) << 24;
    // The low two bits pick the operation; for parsing, the high nibble gives the payload length,
    // 0 to 15 bytes.
    switch (op[0] & 0x3) {
      case 0: {
        neteq::DtmfEvent event;
        const size_t payload_length = op[0] >> 4;
        const uint8_t* payload = &op[5];
        if (payload_length > 4) {
          // Longer payloads read beyond these four bytes: use a copy.
          std::vector<uint8_t> longer(payload, payload + 4);
          // The copy is padded with the kind byte: kind 0x80 gives 8 bytes, the four payload bytes
          // then four times 0x80.
          longer.resize(payload_length, op[0]);
          if (DtmfBuffer::ParseEvent(timestamp, longer.data(), longer.size(), &event) == 0) {
            buffer.InsertEvent(event);
          }
        } else if (DtmfBuffer::ParseEvent(timestamp, payload, payload_length, &event) == 0) {
          buffer.InsertEvent(event);
        }
        break;
      }
      case 1: {
        neteq::DtmfEvent event;
        if (buffer.GetEvent(timestamp, &event)) {
          // What the jitter buffer does with it: render a frame.
          if (tone.Init(8000, event.event_no, event.volume) == 0) tone.Generate(80, &audio);
        }
        break;
      }
      case 2:
        buffer.Flush();
        break;
      default:
        // The first payload byte picks the rate.
        buffer.SetSampleRate(kRates[op[5] % 6]);
        break;
    }
    if (buffer.Length() > DtmfBuffer::kMaxEvents) return false;
  }
  return true;
}

bool RunComfortNoiseSids(const uint8_t* data, size_t size) {
  DecoderDatabase db(::test::NullDecoderFactory::Create(), absl::nullopt);
  // Registration failure counts as a failed run.
  if (db.RegisterPayload(13, SdpAudioFormat("CN", 8000, 1)) != DecoderDatabase::kOK) return false;
  SyncBuffer sync_buffer(1, 8640);
  ComfortNoise cn(8000, &db, &sync_buffer);
  size_t pos = 0;
  while (pos < size) {
    const size_t length = data[pos++];
    // A length byte beyond the remaining data is cut: length 255 with one byte left gives 1.
    const size_t available = std::min(length, size - pos);
    Packet packet;
    // A first byte of 0xFF routes the packet to payload type 99, which is not registered.
    packet.payload_type = available > 0 && data[pos] == 0xFF ? 99 : 13;
    packet.payload.SetData(&data[pos], available);
    pos += available;
    cn.UpdateParameters(packet);
    // An odd first byte resets the stage between the update and the generation.
    if (available > 0 && (data[pos - available] & 1)) cn.Reset();
    // Requests range from 1 sample (empty record) to 1 + 255 * 3 = 766.
    const size_t requested = 1 + (available > 0 ? data[pos - available] : 0) * 3;
    AudioMultiVector output(1);
    const int result = cn.Generate(requested, &output);
    // Success must deliver at least the requested length, and an internal error exactly that
    // length.
    if (result == ComfortNoise::kOK && output.Size() < requested) return false;
    if (result == ComfortNoise::kInternalError && output.Size() != requested) return false;
  }
  return true;
}

}  // namespace test
}  // namespace vrtc
