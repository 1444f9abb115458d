// The thread proxy of a DTMF sender: every operation runs on the signaling
// thread.
//
//   auto dtmf = vrtc::DtmfSenderProxy::Create(signaling_thread, dtmf_sender.get());
#ifndef API_DTMF_SENDER_PROXY_H_
#define API_DTMF_SENDER_PROXY_H_

#include <string>

#include "api/dtmf_sender_interface.h"
#include "api/internal/proxy_macros.h"

namespace vrtc {

#define VRTC_PROXY_FILE "pc/dtmf_sender"

VRTC_BEGIN_SIGNALING_PROXY(DtmfSender, DtmfSenderInterface)
VRTC_PROXY_METHOD1(void, RegisterObserver, DtmfSenderObserverInterface*)
VRTC_PROXY_METHOD0(void, UnregisterObserver)
VRTC_PROXY_METHOD0(bool, CanInsertDtmf)
VRTC_PROXY_METHOD3(bool, InsertDtmf, const std::string&, int, int)
VRTC_PROXY_CONSTMETHOD0(std::string, tones)
VRTC_PROXY_CONSTMETHOD0(int, duration)
VRTC_PROXY_CONSTMETHOD0(int, inter_tone_gap)
VRTC_END_PROXY()

#undef VRTC_PROXY_FILE

using DtmfSenderProxy = DtmfSenderProxyWithInternal<DtmfSenderInterface>;

}  // namespace vrtc

#endif  // API_DTMF_SENDER_PROXY_H_
