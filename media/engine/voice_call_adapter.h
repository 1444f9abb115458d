// rtcmedia::CreateVoiceCall: the voice media channel's view of a real call.
// The streams it hands out wrap the call's audio send and receive streams;
// packets go to the call's packet receiver and the bitrate limits and network
// route to its send transport controller.
//
//   engine->set_voice_call_adapter(&rtcmedia::CreateVoiceCall);
//   // or directly:
//   std::unique_ptr<rtcmedia::VoiceCallInterface> voice_call = rtcmedia::CreateVoiceCall(call);
//
// The call is borrowed and must outlive the adapter; worker thread.
#ifndef MEDIA_ENGINE_VOICE_CALL_ADAPTER_H_
#define MEDIA_ENGINE_VOICE_CALL_ADAPTER_H_

#include <memory>

#include "media/engine/voice_call_interface.h"

namespace vrtc {
class Call;
}  // namespace vrtc

namespace rtcmedia {

// Null for a null call.
std::unique_ptr<VoiceCallInterface> CreateVoiceCall(vrtc::Call* call);

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_VOICE_CALL_ADAPTER_H_
