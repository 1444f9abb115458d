/*
 * Builds and parses the data-channel OPEN and OPEN_ACK control messages. An OPEN is a type byte, a
 * channel-type byte, a 16-bit priority, a 32-bit reliability parameter and 16-bit label and
 * protocol lengths, followed by the label and the protocol. The channel type carries the
 * reliability kind in its low values and unordered as a separate bit, and MakeOpenMessage and
 * ReadOpenMessage map it to and from the DataChannelInit fields. An OPEN_ACK is the single type
 * byte.
 */
#include "pc/sctp_utils.h"

#include <stdint.h>

#include "rtc_base/byte_buffer.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

constexpr uint8_t kOpenMessageType = 0x03;
constexpr uint8_t kOpenAckMessageType = 0x02;

// Reliability kinds combine with kUnorderedBit. For example, timed and unordered is 0x02 | 0x80 =
// 0x82.
enum ChannelType : uint8_t {
  kReliable = 0x00,
  kPartialReliableRexmit = 0x01,
  kPartialReliableTimed = 0x02,
  kUnorderedBit = 0x80,
};

}  // namespace

// Checks only the first byte, to pick out an OPEN before a full parse. An empty payload is not an
// OPEN.
bool IsOpenMessageBytes(const rtc::CopyOnWriteBuffer& payload) {
  if (payload.size() < 1) {
    RTC_LOG(LS_WARNING) << "Could not read OPEN message type.";
    return false;
  }
  return payload.cdata()[0] == kOpenMessageType;
}

bool ReadOpenMessage(const rtc::CopyOnWriteBuffer& payload, std::string* label,
                     DataChannelInit* config) {
  // Each read fails when too few bytes remain. Bytes after the protocol are ignored.
  rtc::ByteBufferReader buffer(payload.data<char>(), payload.size());
  uint8_t message_type = 0;
  if (!buffer.ReadUInt8(&message_type)) {
    RTC_LOG(LS_WARNING) << "Could not read OPEN message type.";
    return false;
  }
  if (message_type != kOpenMessageType) {
    RTC_LOG(LS_WARNING) << "Data Channel OPEN message of unexpected type: "
                        << static_cast<int>(message_type);
    return false;
  }
  uint8_t channel_type = 0;
  if (!buffer.ReadUInt8(&channel_type)) {
    RTC_LOG(LS_WARNING) << "Could not read OPEN message channel type.";
    return false;
  }
  // The priority is read only to step past it and is then discarded.
  uint16_t priority = 0;
  if (!buffer.ReadUInt16(&priority)) {
    RTC_LOG(LS_WARNING) << "Could not read OPEN message reliabilility prioirty.";
    return false;
  }
  uint32_t reliability_param = 0;
  if (!buffer.ReadUInt32(&reliability_param)) {
    RTC_LOG(LS_WARNING) << "Could not read OPEN message reliabilility param.";
    return false;
  }
  uint16_t label_length = 0;
  if (!buffer.ReadUInt16(&label_length)) {
    RTC_LOG(LS_WARNING) << "Could not read OPEN message label length.";
    return false;
  }
  uint16_t protocol_length = 0;
  if (!buffer.ReadUInt16(&protocol_length)) {
    RTC_LOG(LS_WARNING) << "Could not read OPEN message protocol length.";
    return false;
  }
  if (!buffer.ReadString(label, label_length)) {
    RTC_LOG(LS_WARNING) << "Could not read OPEN message label";
    return false;
  }
  if (!buffer.ReadString(&config->protocol, protocol_length)) {
    RTC_LOG(LS_WARNING) << "Could not read OPEN message protocol.";
    return false;
  }
  // Only the three defined unordered types are unordered; anything unknown
  // is taken as the safe, ordered and reliable kind.
  config->ordered = channel_type != (kReliable | kUnorderedBit) &&
                    channel_type != (kPartialReliableRexmit | kUnorderedBit) &&
                    channel_type != (kPartialReliableTimed | kUnorderedBit);
  // Cleared first so that values left in a reused config don't survive a reliable channel type.
  config->maxRetransmits.reset();
  config->maxRetransmitTime.reset();
  // Reliable and unknown types leave both limits empty. For example, 0x81 with parameter 3 gives
  // maxRetransmits 3 and, from above, unordered.
  switch (channel_type) {
    case kPartialReliableRexmit:
    case kPartialReliableRexmit | kUnorderedBit:
      config->maxRetransmits = static_cast<int32_t>(reliability_param);
      break;
    case kPartialReliableTimed:
    case kPartialReliableTimed | kUnorderedBit:
      config->maxRetransmitTime = static_cast<int32_t>(reliability_param);
      break;
    default:
      break;
  }
  return true;
}

bool ReadOpenAckMessage(const rtc::CopyOnWriteBuffer& payload) {
  if (payload.size() < 1) {
    RTC_LOG(LS_WARNING) << "Could not read OPEN_ACK message type.";
    return false;
  }
  // Only the type byte is checked, and any further bytes are ignored.
  const uint8_t message_type = payload.cdata()[0];
  if (message_type != kOpenAckMessageType) {
    RTC_LOG(LS_WARNING) << "Data Channel OPEN_ACK message of unexpected type: "
                        << static_cast<int>(message_type);
    return false;
  }
  return true;
}

bool MakeOpenMessage(const std::string& label, const DataChannelInit& config,
                     rtc::CopyOnWriteBuffer* payload) {
  // Both lengths are 16-bit fields: a longer text would be announced short
  // and then written whole, and the peer would read its tail as the protocol.
  constexpr size_t kMaxFieldLength = 0xFFFF;
  if (label.length() > kMaxFieldLength || config.protocol.length() > kMaxFieldLength) {
    RTC_LOG(LS_WARNING) << "Data channel label or protocol longer than " << kMaxFieldLength
                        << " bytes; no OPEN message made.";
    // On refusal the payload is left empty rather than holding an earlier message.
    payload->Clear();
    return false;
  }
  uint8_t channel_type = kReliable;
  uint32_t reliability_param = 0;
  // If both limits are set, the retransmit count wins and the time is not sent.
  if (config.maxRetransmits) {
    channel_type = kPartialReliableRexmit;
    reliability_param = static_cast<uint32_t>(*config.maxRetransmits);
  } else if (config.maxRetransmitTime) {
    channel_type = kPartialReliableTimed;
    reliability_param = static_cast<uint32_t>(*config.maxRetransmitTime);
  }
  if (!config.ordered) channel_type |= kUnorderedBit;
  rtc::ByteBufferWriter buffer;
  buffer.WriteUInt8(kOpenMessageType);
  buffer.WriteUInt8(channel_type);
  buffer.WriteUInt16(0);  // priority
  buffer.WriteUInt32(reliability_param);
  buffer.WriteUInt16(static_cast<uint16_t>(label.length()));
  buffer.WriteUInt16(static_cast<uint16_t>(config.protocol.length()));
  // The label comes before the protocol. For example, label "chat" with an empty protocol gives
  // the 12-byte header plus 4 bytes, 16 in all.
  buffer.WriteString(label);
  buffer.WriteString(config.protocol);
  payload->SetData(buffer.Data(), buffer.Length());
  return true;
}

void MakeOpenAckMessage(rtc::CopyOnWriteBuffer* payload) {
  const uint8_t data = kOpenAckMessageType;
  // The OPEN_ACK payload is just its one type byte.
  payload->SetData(&data, sizeof(data));
}

}  // namespace vrtc
