/*
 * Reads the fuzz input as a script of calls on one jitter-buffer handle. Each step takes a byte
 * whose value mod 8 picks a packet insert (0 to 2, three chances in eight), an audio pull (3 and
 * 4), a NACK list (5), all the statistics queries (6), or a control call chosen by a second byte
 * (7). InputReader hands out zeros once the input is used up, so every step completes on truncated
 * input and the loop ends when nothing is left. Returns the number of steps taken; the handle is
 * destroyed at the end.
 */
#include "engine/neteq/test/flat_interface_fuzz_target.h"

#include <string.h>

#include <algorithm>

#include "modules/audio_coding/neteq/ovelo/ovelo_netEq_interface.h"

namespace ovelo {
namespace test {
namespace {

class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return position_ >= size_; }
  // Past the end it returns 0 without advancing, so empty() stays true and the loop ends.
  uint8_t Byte() { return empty() ? 0 : data_[position_++]; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() << 8 | Byte()); }
  // Up to `wanted` bytes (fewer at the end); returns how many.
  size_t Bytes(void* out, size_t wanted) {
    // The bytes left, capped at wanted: with size 10, position 8 and wanted 88, two bytes are
    // copied and 2 is returned.
    const size_t n = std::min(wanted, size_ - std::min(position_, size_));
    if (n > 0) memcpy(out, data_ + position_, n);
    position_ += n;
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace

int FuzzFlatInterfaceOnce(const uint8_t* data, size_t size) {
  InputReader input(data, size);
  OveloNetEq* handle = create_ovelo_netEq_c();
  int calls = 0;
  // Static, so the large sample buffer stays off the stack and is shared across calls.
  static int16_t samples[7680];
  uint8_t payload[1500];
  uint16_t nack_numbers[500];
  uint32_t timestamp = 0;
  while (!input.empty()) {
    ++calls;
    switch (input.Byte() % 8) {
      case 0:
      case 1:
      case 2: {
        // A packet: a header record (payload type from the engine's table
        // most of the time), an optional side-information record, a payload.
        OveloNetEqRtpHeader header;
        memset(&header, 0, sizeof(header));
        // Raw input bytes fill the header; when input runs short, the rest keeps the zeros from
        // memset.
        input.Bytes(&header, sizeof(header));
        static const uint8_t kTypes[] = {0, 8, 9, 13, 100, 107, 120, 121, 102, 98};
        const uint8_t selector = input.Byte();
        // 200 of the 256 selector values replace the payload type with one of the ten table
        // entries (selector % 10); the other 56 keep whatever the raw header bytes held.
        if (selector < 200) header.payload_type = kTypes[selector % sizeof(kTypes)];
        OveloNetEqPacketSideInfo side_info;
        const bool with_side_info = input.Byte() & 1;
        if (with_side_info) input.Bytes(&side_info, sizeof(side_info));
        // The length passed on is the number of bytes actually copied, which is below the asked
        // length at the end of input.
        const size_t length = input.Bytes(payload, std::min<size_t>(input.Word() % 1501, 1500));
        ovelo_netEq_insert_packet(handle, &header, with_side_info ? &side_info : nullptr, payload,
                                  static_cast<int>(length));
        break;
      }
      case 3:
      case 4: {
        // Negative and zero rates sit alongside the usual ones, and the byte picks one of the
        // eight.
        static const int kRates[] = {-1, 0, 8000, 16000, 32000, 44100, 48000, -7};
        size_t per_channel = 0, channels = 0;
        // Byte % 17 - 1 gives -1 to 15, so count ranges from an invalid -1 up to the 15 records of
        // infos.
        int rate = 0, speech = 0, vad = 0, count = input.Byte() % 17 - 1;
        bool muted = false;
        OveloNetEqPacketInfo infos[15];
        ovelo_netEq_get_audio_and_packet_info(handle, kRates[input.Byte() % 8], &timestamp,
                                              samples, &per_channel, &rate, &speech, &vad,
                                              &channels, &muted, infos, &count);
        break;
      }
      case 5: {
        // From -50 to 549, capped at 500, the size of nack_numbers; the second argument runs from
        // -1000 to 64535.
        int count = static_cast<int>(input.Word() % 600) - 50;
        count = std::min(count, 500);
        ovelo_netEq_get_nack_list(handle, static_cast<int64_t>(input.Word()) - 1000, nack_numbers,
                                  &count);
        break;
      }
      case 6: {
        OveloNetEqNetworkStatistics network;
        ovelo_netEq_network_statistics(handle, &network);
        ovelo_netEq_get_lifetime_statistics(handle);
        ovelo_netEq_get_operations_and_state(handle);
        ovelo_netEq_target_delay_ms(handle);
        ovelo_netEq_filtered_current_delay_ms(handle);
        break;
      }
      default: {
        const uint8_t which = input.Byte();
        switch (which % 8) {
          case 0:
            // The argument ranges from -100 to 65435.
            ovelo_netEq_enable_nack(handle, static_cast<int32_t>(input.Word()) - 100);
            break;
          case 1:
            ovelo_netEq_disable_nack(handle);
            break;
          case 2:
            ovelo_netEq_remove_payload_type(handle, input.Byte());
            break;
          case 3:
            // Payload type 0 to 127, either codec name, either rate and one or two channels, in
            // any mix, followed by the update call.
            ovelo_netEq_set_receive_codecs(handle, input.Byte() & 0x7f,
                                           input.Byte() & 1 ? "PCMU" : "opus",
                                           input.Byte() & 1 ? 8000 : 48000, 1 + (input.Byte() & 1));
            ovelo_netEq_updata_receive_codecs(handle);
            break;
          case 4:
            ovelo_netEq_flush_buffers(handle);
            break;
          case 5: {
            OveloNetEqRtpHeader header;
            memset(&header, 0, sizeof(header));
            input.Bytes(&header, sizeof(header));
            ovelo_netEq_insert_empty_packet(handle, &header);
            break;
          }
          case 6:
            ovelo_netEq_remove_all_payload_types(handle);
            break;
          default:
            ovelo_netEq_clear_receive_codecs(handle);
            break;
        }
        break;
      }
    }
  }
  // Destroyed once the input is used up; a fresh handle is made for each input.
  destroy_ovelo_netEq_c(handle);
  return calls;
}

}  // namespace test
}  // namespace ovelo
