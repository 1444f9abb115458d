// SDP text from a peer, read by the SDP reader, applied as remote and then as
// local content to a voice, a video and an RTP-data channel over recording
// media channels and a scriptable transport.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "api/jsep.h"
#include "pc/channel.h"
#include "pc/channel_fakes_for_testing.h"
#include "pc/channel_test_support.h"
#include "pc/session_description.h"
#include "rtc_base/logging.h"

namespace {

struct Channels {
  Channels() : transport("fuzz") {
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
    voice = threads.MakeVoiceChannel(&transport, "audio", false);
    video = threads.MakeVideoChannel(&transport, "video", false);
    data = threads.MakeDataChannel(&transport, "data");
  }
  rtcmedia::test::ChannelThreads threads;
  rtcmedia::FakeRtpTransport transport;
  std::unique_ptr<rtcmedia::VoiceChannel> voice;
  std::unique_ptr<rtcmedia::VideoChannel> video;
  std::unique_ptr<rtcmedia::RtpDataChannel> data;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  static Channels* channels = new Channels();
  std::unique_ptr<vrtc::SessionDescriptionInterface> description(vrtc::CreateSessionDescription(
      "offer", std::string(reinterpret_cast<const char*>(data), size), nullptr));
  if (description == nullptr || description->description() == nullptr) return 0;
  for (const rtcmedia::ContentInfo& content : description->description()->contents()) {
    const rtcmedia::MediaContentDescription* media = content.media_description();
    if (media == nullptr) continue;
    std::string error;
    rtcmedia::BaseChannel* targets[] = {channels->voice.get(), channels->video.get(),
                                        channels->data.get()};
    for (rtcmedia::BaseChannel* channel : targets) {
      channel->SetRemoteContent(media, vrtc::SdpType::kOffer, &error);
      channel->SetLocalContent(media, vrtc::SdpType::kAnswer, &error);
    }
  }
  return 0;
}
