// vrtc::ovelo::RedPayloadSplitter: splits RFC 2198 redundant-audio (RED)
// packets into one packet per block, and drops the blocks whose payload type
// may not travel with the main data.
//
//   vrtc::ovelo::RedPayloadSplitter splitter;
//   if (!splitter.SplitRed(&packets)) { /* some RED packet was malformed */ }
//   splitter.CheckRedPayloads(&packets, decoder_database);
//
// A RED payload comes from the network: the header walk reads only bytes
// that are there, costs linear time in the payload and keeps at most 32
// blocks per packet.
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_RED_PAYLOAD_SPLITTER_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_RED_PAYLOAD_SPLITTER_H_

#include <stddef.h>

#include "modules/audio_coding/neteq/packet.h"

namespace vrtc {
namespace ovelo {

class DecoderDatabase;

class RedPayloadSplitter {
 public:
  static constexpr size_t kMaxRedBlocks = 32;

  RedPayloadSplitter() = default;
  RedPayloadSplitter(const RedPayloadSplitter&) = delete;
  RedPayloadSplitter& operator=(const RedPayloadSplitter&) = delete;
  virtual ~RedPayloadSplitter() = default;

  // Replaces every packet of `packet_list` (all RED) by its non-empty
  // blocks, the primary (newest) block first, `red_level` counting the
  // redundancy. False when a packet was malformed: a header cut short ends
  // the split at once; too many blocks drop the packet; a block past the
  // payload's end drops it and the blocks after it.
  virtual bool SplitRed(PacketList* packet_list);
  // Removes RED packets, and packets of a speech type other than the first
  // one in the list; DTMF and comfort noise stay.
  virtual void CheckRedPayloads(PacketList* packet_list,
                                const DecoderDatabase& decoder_database) const;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_RED_PAYLOAD_SPLITTER_H_
