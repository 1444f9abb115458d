// The thread proxy of a receiver's jitter-buffer delay holder: the binding
// (OnStart, OnStop) on the signalling thread, Set on the worker thread, the
// caller waiting either way.
//
//   auto delay = vrtc::JitterBufferDelayProxy::Create(signaling_thread, worker_thread,
//                                                     vrtc::JitterBufferDelay::Create(worker_thread).get());
#ifndef PC_JITTER_BUFFER_DELAY_PROXY_H_
#define PC_JITTER_BUFFER_DELAY_PROXY_H_

#include <stdint.h>

#include "api/internal/proxy_macros.h"
#include "pc/jitter_buffer_delay_interface.h"

namespace vrtc {

#define VRTC_PROXY_FILE "pc/jitter_buffer_delay_proxy"

VRTC_BEGIN_PROXY(JitterBufferDelay, JitterBufferDelayInterface)
VRTC_PROXY_METHOD2(void, OnStart, rtcmedia::Delayable*, uint32_t)
VRTC_PROXY_METHOD0(void, OnStop)
VRTC_PROXY_WORKER_METHOD1(void, Set, absl::optional<double>)
VRTC_END_PROXY()

#undef VRTC_PROXY_FILE

using JitterBufferDelayProxy = JitterBufferDelayProxyWithInternal<JitterBufferDelayInterface>;

}  // namespace vrtc

#endif  // PC_JITTER_BUFFER_DELAY_PROXY_H_
