// vrtc::RtpReceiverInternal: what the peer connection and the transceiver
// call on an RTP receiver besides the public interface (binding it to a media
// channel and an SSRC, stopping it, its streams), and the helpers the audio
// and video receivers share.
//
//   rtc::scoped_refptr<vrtc::RtpReceiverInternal> receiver = ...;  // audio or video
//   receiver->AttachMediaChannel(voice_channel->media_channel());
//   receiver->SetupMediaChannel(ssrc);  // the track now plays that stream
//   receiver->Stop();
//
// Signalling thread, like every receiver operation.
#ifndef PC_RTP_RECEIVER_H_
#define PC_RTP_RECEIVER_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/dtls_transport_interface.h"
#include "api/media_stream_interface.h"
#include "api/rtp_receiver_interface.h"
#include "api/scoped_refptr.h"
#include "media/base/first_frame_callback.h"
#include "rtc_base/thread.h"

namespace rtcmedia {
class MediaChannel;
}  // namespace rtcmedia

namespace vrtc {

class RtpReceiverInternal : public RtpReceiverInterface,
                            public rtcmedia::VideoFirstFrameReceivedCallback,
                            public rtcmedia::AudioFirstFrameReceivedCallback {
 public:
  // Mutes playout and marks the receiver stopped; a later setup starts it
  // again.
  virtual void Stop() = 0;
  // Stores the channel (null detaches); binds nothing yet.
  virtual void AttachMediaChannel(rtcmedia::MediaChannel* media_channel) = 0;
  // Binds the track to the receive stream `ssrc` of the attached channel.
  virtual void SetupMediaChannel(uint32_t ssrc) = 0;
  // Binds the track to the channel's unsignalled receive stream.
  virtual void SetupUnsignaledMediaChannel() = 0;
  virtual void SetDtlsTransport(rtc::scoped_refptr<DtlsTransportInterface> dtls_transport) = 0;
  // 0 when no SSRC is bound.
  virtual uint32_t GetSsrc() const = 0;
  // Replaces the streams with new ones of these ids.
  virtual void SetStreamIdList(const std::vector<std::string>& stream_ids) = 0;
  // Leaves the streams whose id is gone and joins those whose id is new.
  virtual void ReplaceStreams(const std::vector<rtc::scoped_refptr<MediaStreamInterface>>& streams) = 0;
  // Tells receivers apart in statistics; unique in the process.
  virtual int GetAttachmentId() const = 0;
  // The channel saw the first packet of `ssrc` (the channel is not used).
  virtual void OnFirstPacketForSsrc(rtcmedia::MediaChannel* media_channel, uint32_t ssrc) = 0;

  // Hands `frame_decryptor` to the receive stream `ssrc` on the worker thread
  // (blocking), unless any of the four is missing or the receiver is stopped.
  static void MaybeAttachFrameDecryptorToMediaChannel(
      const absl::optional<uint32_t>& ssrc, rtc::Thread* worker_thread,
      rtc::scoped_refptr<FrameDecryptorInterface> frame_decryptor,
      rtcmedia::MediaChannel* media_channel, bool stopped);

  // A new stream of each id, behind a stream proxy bound to the calling
  // thread; same order as the ids.
  static std::vector<rtc::scoped_refptr<MediaStreamInterface>> MakeRemoteStreams(
      const std::vector<std::string>& stream_ids);

  // The next attachment id: 1 for the first receiver of the process, audio
  // and video alike. Any thread (several factories may each have their own
  // signalling thread).
  static int GenerateUniqueAttachmentId();

 protected:
  ~RtpReceiverInternal() override = default;
};

}  // namespace vrtc

#endif  // PC_RTP_RECEIVER_H_
