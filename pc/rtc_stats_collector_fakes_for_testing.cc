/*
 * Implements the statistics harness and its fakes. Two fake media channels return whatever record
 * the test last stored, under a mutex, because the test writes those records while the collector
 * reads them from its own threads. The harness builds the voice and video channels on the worker
 * thread over one fake transport named "0". It places them in one audio and one video transceiver
 * on the signalling thread, hands the transceivers to the recording peer connection, and creates
 * the collector with a clock the test steps. Senders and receivers are made on the signalling
 * thread and attached to the media channels. Teardown reverses this order: the collector goes
 * first, then the transceivers, then the channels and last the peer connection.
 */
#include "pc/rtc_stats_collector_fakes_for_testing.h"

#include "api/rtp_transceiver_proxy.h"
#include "pc/audio_rtp_receiver.h"
#include "pc/video_rtp_receiver.h"
#include "rtc_base/event.h"
#include "test/wait_until.h"

namespace vrtc {
namespace stats_test {

namespace {

// SSRC 1000 gives one encoding with SSRC 1000, and SSRC 0 gives one encoding with no SSRC.
RtpParameters ReceiveParametersFor(uint32_t ssrc) {
  RtpParameters parameters;
  RtpEncodingParameters encoding;
  if (ssrc != 0) encoding.ssrc = ssrc;
  parameters.encodings.push_back(encoding);
  return parameters;
}

}  // namespace

void StatsVoiceMediaChannel::set_info(const rtcmedia::VoiceMediaInfo& info) {
  std::lock_guard<std::mutex> lock(mutex_);
  info_ = info;
}

void StatsVoiceMediaChannel::set_fail(bool fail) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_ = fail;
}

// The stored info is copied even when failing, so after set_fail(true) the caller still gets the
// records but a false result.
bool StatsVoiceMediaChannel::GetStats(rtcmedia::VoiceMediaInfo* info) {
  std::lock_guard<std::mutex> lock(mutex_);
  *info = info_;
  return !fail_;
}

RtpParameters StatsVoiceMediaChannel::GetRtpReceiveParameters(uint32_t ssrc) const {
  return ReceiveParametersFor(ssrc);
}

void StatsVoiceMediaChannel::SetRawAudioSink(uint32_t ssrc, std::unique_ptr<AudioSinkInterface> sink) {
  sinks_[ssrc] = std::move(sink);
}

void StatsVideoMediaChannel::set_info(const rtcmedia::VideoMediaInfo& info) {
  std::lock_guard<std::mutex> lock(mutex_);
  info_ = info;
}

bool StatsVideoMediaChannel::GetStats(rtcmedia::VideoMediaInfo* info) {
  std::lock_guard<std::mutex> lock(mutex_);
  *info = info_;
  // The video fake has no failure switch and always reports success.
  return true;
}

RtpParameters StatsVideoMediaChannel::GetRtpReceiveParameters(uint32_t ssrc) const {
  return ReceiveParametersFor(ssrc);
}

rtc::scoped_refptr<RecordingStatsCallback> RecordingStatsCallback::Create() {
  return rtc::scoped_refptr<RecordingStatsCallback>(new rtc::RefCountedObject<RecordingStatsCallback>());
}

// The thread is stored so tests can check where the report was delivered.
void RecordingStatsCallback::OnStatsDelivered(const rtc::scoped_refptr<const RTCStatsReport>& report) {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.push_back(report);
  last_thread_ = rtc::Thread::Current();
}

// Returns a copy, so callers can iterate without holding the lock.
std::vector<rtc::scoped_refptr<const RTCStatsReport>> RecordingStatsCallback::reports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

rtc::Thread* RecordingStatsCallback::last_thread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_thread_;
}

// Each media channel's raw pointer is kept before ownership moves into its channel, so set_info
// can reach it later. The channel owns the media channel from then on.
StatsHarness::StatsHarness() : transport_("0") {
  voice_ = threads_.OnWorker([&] {
    auto media = std::make_unique<StatsVoiceMediaChannel>();
    voice_media_ = media.get();
    auto channel = std::make_unique<rtcmedia::VoiceChannel>(threads_.worker(), threads_.network(), threads_.signaling(),
                                                            std::move(media), "audio", false, CryptoOptions(),
                                                            threads_.ssrc_generator());
    channel->Init_w(&transport_, MediaTransportConfig());
    return channel;
  });
  video_ = threads_.OnWorker([&] {
    auto media = std::make_unique<StatsVideoMediaChannel>();
    video_media_ = media.get();
    auto channel = std::make_unique<rtcmedia::VideoChannel>(threads_.worker(), threads_.network(), threads_.signaling(),
                                                            std::move(media), "video", false, CryptoOptions(),
                                                            threads_.ssrc_generator());
    channel->Init_w(&transport_, MediaTransportConfig());
    return channel;
  });
  // The peer connection is built after both channels, because the transceivers created next point
  // at them.
  pc_ = std::make_unique<RecordingPeerConnection>(threads_.signaling(), threads_.worker(), threads_.network());
  OnSignaling([&] {
    audio_transceiver_ = rtc::make_ref_counted<RtpTransceiver>(rtcmedia::MEDIA_TYPE_AUDIO);
    video_transceiver_ = rtc::make_ref_counted<RtpTransceiver>(rtcmedia::MEDIA_TYPE_VIDEO);
    audio_transceiver_->SetChannel(voice_.get());
    video_transceiver_->SetChannel(video_.get());
    pc_->set_transceivers(
        {PeerConnectionInternal::TransceiverProxy::Create(threads_.signaling(), audio_transceiver_.get()),
         PeerConnectionInternal::TransceiverProxy::Create(threads_.signaling(), video_transceiver_.get())});
    // The clock lambda reads the atomic clock_us_, which starts at 1000000 µs, so any thread can
    // read it while the test steps it. The lambda captures this, so the collector must go before
    // the harness does, which the destructor ensures.
    collector_ = RTCStatsCollector::Create(pc_.get(), 50000, [this] { return clock_us_.load(); });
  });
}

// The order below matters: pending requests are finished and the collector is dropped, posted work
// is flushed, the transceivers are detached from the channels and flushed again, the channels are
// destroyed, and only then the peer connection.
StatsHarness::~StatsHarness() {
  OnSignaling([&] {
    // Settles any outstanding request before the harness drops its reference to the collector.
    collector_->CompletePendingRequest();
    collector_ = nullptr;
  });
  // Posted merges still hold the collector; let them run first.
  threads_.Flush();
  OnSignaling([&] {
    pc_->set_transceivers({});
    audio_transceiver_->SetChannel(nullptr);
    video_transceiver_->SetChannel(nullptr);
    audio_transceiver_ = nullptr;
    video_transceiver_ = nullptr;
  });
  // Flushed again so nothing posted during detaching still refers to the channels about to be
  // destroyed.
  threads_.Flush();
  threads_.Destroy(std::move(voice_));
  threads_.Destroy(std::move(video_));
  // The peer connection is reset on the signalling thread, where it was used.
  OnSignaling([&] { pc_.reset(); });
}

rtc::scoped_refptr<RtpSenderInternal> StatsHarness::AddAudioSender(rtc::scoped_refptr<AudioTrackInterface> track,
                                                                   uint32_t ssrc,
                                                                   const std::vector<std::string>& stream_ids) {
  return OnSignaling([&] {
    // next_id_ is shared by all four Add methods and only changed on the signalling thread, so ids
    // never repeat. For example, an audio sender then a video sender get "a0" and "v1". The sender
    // joins the transceiver before the media channel, track and SSRC are set.
    auto sender = AudioRtpSender::Create(threads_.worker(), "a" + std::to_string(next_id_++), nullptr, nullptr);
    sender->ReplaceStreamIds(stream_ids);
    audio_transceiver_->AddSender(RtpTransceiver::SenderProxy::Create(threads_.signaling(), sender.get()));
    sender->AttachMediaChannel(voice_media_);
    if (track) sender->SetTrack(track.get());
    if (ssrc != 0) sender->SetSsrc(ssrc);
    return rtc::scoped_refptr<RtpSenderInternal>(sender.get());
  });
}

rtc::scoped_refptr<RtpSenderInternal> StatsHarness::AddVideoSender(rtc::scoped_refptr<VideoTrackInterface> track,
                                                                   uint32_t ssrc,
                                                                   const std::vector<std::string>& stream_ids) {
  return OnSignaling([&] {
    auto sender = VideoRtpSender::Create(threads_.worker(), "v" + std::to_string(next_id_++), nullptr);
    sender->ReplaceStreamIds(stream_ids);
    video_transceiver_->AddSender(RtpTransceiver::SenderProxy::Create(threads_.signaling(), sender.get()));
    sender->AttachMediaChannel(video_media_);
    if (track) sender->SetTrack(track.get());
    if (ssrc != 0) sender->SetSsrc(ssrc);
    return rtc::scoped_refptr<RtpSenderInternal>(sender.get());
  });
}

rtc::scoped_refptr<RtpReceiverInternal> StatsHarness::AddAudioReceiver(uint32_t ssrc,
                                                                       const std::vector<std::string>& stream_ids) {
  return OnSignaling([&] {
    auto receiver = AudioRtpReceiver::Create(threads_.worker(), "ra" + std::to_string(next_id_++), stream_ids);
    audio_transceiver_->AddReceiver(RtpTransceiver::ReceiverProxy::Create(threads_.signaling(), receiver.get()));
    receiver->AttachMediaChannel(voice_media_);
    // A non-zero SSRC sets up a signalled stream, and 0 sets up the unsignalled default stream.
    if (ssrc != 0) {
      receiver->SetupMediaChannel(ssrc);
    } else {
      receiver->SetupUnsignaledMediaChannel();
    }
    return rtc::scoped_refptr<RtpReceiverInternal>(receiver.get());
  });
}

rtc::scoped_refptr<RtpReceiverInternal> StatsHarness::AddVideoReceiver(uint32_t ssrc,
                                                                       const std::vector<std::string>& stream_ids) {
  return OnSignaling([&] {
    auto receiver = VideoRtpReceiver::Create(threads_.worker(), "rv" + std::to_string(next_id_++), stream_ids);
    video_transceiver_->AddReceiver(RtpTransceiver::ReceiverProxy::Create(threads_.signaling(), receiver.get()));
    receiver->AttachMediaChannel(video_media_);
    if (ssrc != 0) {
      receiver->SetupMediaChannel(ssrc);
    } else {
      receiver->SetupUnsignaledMediaChannel();
    }
    return rtc::scoped_refptr<RtpReceiverInternal>(receiver.get());
  });
}

// A fresh callback per call means reports() holds only this request's answer. If the wait gives up
// before delivery, the result is null.
rtc::scoped_refptr<const RTCStatsReport> StatsHarness::GetReport() {
  auto callback = RecordingStatsCallback::Create();
  OnSignaling([&] { collector_->RequestReport(callback); });
  // The answer needs the network half and the posted merge.
  if (!::test::WaitUntil([&] { return !callback->reports().empty(); })) return nullptr;
  return callback->reports().back();
}

}  // namespace stats_test
}  // namespace vrtc
