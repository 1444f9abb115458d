// The data-channel OPEN and OPEN_ACK control messages (the channel
// establishment message formats of RFC 8832): label, protocol, ordering and
// retransmission limit of a channel, in network byte order.
//
//   rtc::CopyOnWriteBuffer open;
//   vrtc::MakeOpenMessage("chat", init, &open);
//   ...
//   std::string label;
//   vrtc::DataChannelInit peer_init;
//   if (vrtc::IsOpenMessageBytes(payload) && vrtc::ReadOpenMessage(payload, &label, &peer_init))
//     CreateRemoteChannel(label, peer_init);
#ifndef PC_SCTP_UTILS_H_
#define PC_SCTP_UTILS_H_

#include <string>

#include "api/data_channel_interface.h"
#include "rtc_base/copy_on_write_buffer.h"

namespace vrtc {

// True when the first byte is the OPEN type (3).
bool IsOpenMessageBytes(const rtc::CopyOnWriteBuffer& payload);
// False, with a warning, for anything malformed; on success `config` gets
// ordered, the retransmission limits and the protocol.
bool ReadOpenMessage(const rtc::CopyOnWriteBuffer& payload, std::string* label,
                     DataChannelInit* config);
bool ReadOpenAckMessage(const rtc::CopyOnWriteBuffer& payload);
// False, with a warning and an empty payload, when the label or the protocol
// is longer than the OPEN message's 16-bit length fields can announce.
bool MakeOpenMessage(const std::string& label, const DataChannelInit& config,
                     rtc::CopyOnWriteBuffer* payload);
void MakeOpenAckMessage(rtc::CopyOnWriteBuffer* payload);

}  // namespace vrtc

#endif  // PC_SCTP_UTILS_H_
