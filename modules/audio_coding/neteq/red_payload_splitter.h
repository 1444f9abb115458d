// vrtc::RedPayloadSplitter: cuts RFC 2198 redundant-audio (RED) packets into
// one packet per block, and keeps a split list to one speech codec.
//
//   vrtc::RedPayloadSplitter splitter;
//   if (!splitter.SplitRed(&packets)) { /* malformed: refuse */ }
//   splitter.CheckRedPayloads(&packets, decoder_database);
//
// A RED packet with more than 32 blocks is refused whole; a block running
// past the payload ends the split, keeping the blocks before it.
#ifndef MODULES_AUDIO_CODING_NETEQ_RED_PAYLOAD_SPLITTER_H_
#define MODULES_AUDIO_CODING_NETEQ_RED_PAYLOAD_SPLITTER_H_

#include <stddef.h>

#include "modules/audio_coding/neteq/decoder_database.h"
#include "modules/audio_coding/neteq/packet.h"

namespace vrtc {

class RedPayloadSplitter {
 public:
  static constexpr size_t kMaxRedBlocks = 32;

  RedPayloadSplitter() = default;
  RedPayloadSplitter(const RedPayloadSplitter&) = delete;
  RedPayloadSplitter& operator=(const RedPayloadSplitter&) = delete;
  virtual ~RedPayloadSplitter() = default;

  // Replaces every packet of `packet_list` (all assumed RED) by its blocks,
  // the newest block (red_level 0) first. False when any packet was malformed.
  virtual bool SplitRed(PacketList* packet_list);

  // Drops nested RED blocks and every speech block whose payload type
  // differs from the first speech block's; DTMF and comfort noise stay.
  virtual void CheckRedPayloads(PacketList* packet_list, const DecoderDatabase& decoder_database);
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_RED_PAYLOAD_SPLITTER_H_
