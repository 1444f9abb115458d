// The thread proxy of a data channel: every operation, Send included, runs
// on the signaling thread, the caller waiting for its result.
//
//   auto channel = vrtc::DataChannelProxy::Create(signaling_thread, data_channel.get());
#ifndef API_DATA_CHANNEL_PROXY_H_
#define API_DATA_CHANNEL_PROXY_H_

#include <string>

#include "api/data_channel_interface.h"
#include "api/internal/proxy_macros.h"

namespace vrtc {

// Defined only for the macros between here and VRTC_END_PROXY, then undefined, so another proxy
// header can define its own value.
#define VRTC_PROXY_FILE "pc/data_channel"

// Lists all 20 DataChannelInterface methods, including those with default bodies such as
// maxRetransmitTime and the counters. The CONSTMETHOD forms match the interface's const methods,
// and the number suffix is the argument count.
VRTC_BEGIN_SIGNALING_PROXY(DataChannel, DataChannelInterface)
VRTC_PROXY_METHOD1(void, RegisterObserver, DataChannelObserver*)
VRTC_PROXY_METHOD0(void, UnregisterObserver)
VRTC_PROXY_CONSTMETHOD0(std::string, label)
VRTC_PROXY_CONSTMETHOD0(bool, reliable)
VRTC_PROXY_CONSTMETHOD0(bool, ordered)
VRTC_PROXY_CONSTMETHOD0(uint16_t, maxRetransmitTime)
VRTC_PROXY_CONSTMETHOD0(uint16_t, maxRetransmits)
VRTC_PROXY_CONSTMETHOD0(absl::optional<int>, maxRetransmitsOpt)
VRTC_PROXY_CONSTMETHOD0(absl::optional<int>, maxPacketLifeTime)
VRTC_PROXY_CONSTMETHOD0(std::string, protocol)
VRTC_PROXY_CONSTMETHOD0(bool, negotiated)
VRTC_PROXY_CONSTMETHOD0(int, id)
VRTC_PROXY_CONSTMETHOD0(DataState, state)
VRTC_PROXY_CONSTMETHOD0(uint32_t, messages_sent)
VRTC_PROXY_CONSTMETHOD0(uint64_t, bytes_sent)
VRTC_PROXY_CONSTMETHOD0(uint32_t, messages_received)
VRTC_PROXY_CONSTMETHOD0(uint64_t, bytes_received)
VRTC_PROXY_CONSTMETHOD0(uint64_t, buffered_amount)
VRTC_PROXY_METHOD0(void, Close)
VRTC_PROXY_METHOD1(bool, Send, const DataBuffer&)
VRTC_END_PROXY()

#undef VRTC_PROXY_FILE

using DataChannelProxy = DataChannelProxyWithInternal<DataChannelInterface>;

}  // namespace vrtc

#endif  // API_DATA_CHANNEL_PROXY_H_
