/*
 * Static helpers shared by the audio and video receivers. They hand a frame decryptor to a receive
 * stream on the worker thread, build proxied remote streams from stream ids, and number receivers
 * for statistics.
 */
#include "pc/rtp_receiver.h"

#include <atomic>

#include "api/media_stream_proxy.h"
#include "media/base/media_channel.h"
#include "pc/media_stream.h"

namespace vrtc {

void RtpReceiverInternal::MaybeAttachFrameDecryptorToMediaChannel(
    const absl::optional<uint32_t>& ssrc, rtc::Thread* worker_thread,
    rtc::scoped_refptr<FrameDecryptorInterface> frame_decryptor,
    rtcmedia::MediaChannel* media_channel, bool stopped) {
  if (media_channel == nullptr || !frame_decryptor || !ssrc || stopped) return;
  // Capturing by reference relies on Invoke blocking until the worker thread has run the lambda.
  worker_thread->Invoke<void>(
      RTC_FROM_HERE_WITH_FUNCTION("MaybeAttachFrameDecryptorToMediaChannel"),
      [&] { media_channel->SetFrameDecryptor(*ssrc, frame_decryptor); });
}

std::vector<rtc::scoped_refptr<MediaStreamInterface>> RtpReceiverInternal::MakeRemoteStreams(
    const std::vector<std::string>& stream_ids) {
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> streams;
  streams.reserve(stream_ids.size());
  // Duplicate ids are not merged: each id yields its own new stream.
  for (const std::string& stream_id : stream_ids) {
    streams.push_back(
        MediaStreamProxy::Create(rtc::Thread::Current(), MediaStream::Create(stream_id).get()));
  }
  return streams;
}

int RtpReceiverInternal::GenerateUniqueAttachmentId() {
  static std::atomic<int> last_attachment_id{0};
  return ++last_attachment_id;
}

}  // namespace vrtc
