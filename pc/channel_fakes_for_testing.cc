/*
 * Implements fakes that remember what the channel code hands them, so tests can read it back
 * afterwards. Packet and payload bytes are copied into owned strings, so each record stays valid
 * after the caller's buffer changes or goes away. The three media channels keep their streams and
 * received packets in MediaChannelRecorder, behind one mutex, and send their own packets through
 * the base channel's SendPacket and SendRtcp. Failure flags set beforehand decide whether the next
 * calls succeed. Each engine hands out a newly allocated fake channel unless told to fail, and
 * FakeRtpTransport records every accepted transmit and demuxer registration under its own mutex.
 */
#include "pc/channel_fakes_for_testing.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "api/rtp_receiver_interface.h"
#include "call/audio_state.h"
#include "rtc_base/thread.h"

namespace rtcmedia {

namespace {

// Copies exactly size() bytes, embedded zero bytes included, into a new string. The record then
// shares no storage with the copy-on-write buffer, and an empty packet gives an empty string.
std::string BytesOf(const rtc::CopyOnWriteBuffer& packet) {
  return std::string(reinterpret_cast<const char*>(packet.cdata()), packet.size());
}

}  // namespace

// Returns a copy taken under the lock, so the caller can iterate it while another thread is still
// adding streams.
std::vector<StreamParams> MediaChannelRecorder::send_streams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return send_streams_;
}

std::vector<StreamParams> MediaChannelRecorder::recv_streams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recv_streams_;
}

// Copied under the lock, like the stream lists, because packets are recorded on whichever thread
// the channel delivers them and may be read from the test thread at the same time.
std::vector<ReceivedPacketRecord> MediaChannelRecorder::received_packets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

// Gives only the size, so polling for a packet count does not copy every packet's bytes.
size_t MediaChannelRecorder::received_packet_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_.size();
}

// Appends in arrival order. Index 0 is always the earliest packet, and the same bytes received
// twice give two records.
void MediaChannelRecorder::RecordPacket(const rtc::CopyOnWriteBuffer& packet,
                                        int64_t packet_time_us) {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.push_back({BytesOf(packet), packet_time_us});
}

// `send` picks both the failure flag and the list. A set flag returns false before the list is
// touched, so a refused stream is never recorded. Duplicates are not checked: adding the same
// StreamParams twice gives two entries.
bool MediaChannelRecorder::AddStream(bool send, const StreamParams& sp) {
  if (send ? fail_add_send_stream_ : fail_add_recv_stream_) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  (send ? send_streams_ : recv_streams_).push_back(sp);
  return true;
}

// Removes only the first stream for which has_ssrc matches, so a stream that carries several SSRCs
// goes when any one of them is named. For example, with streams {1} and {2,3}, RemoveStream(true,
// 3) erases the second. Returns false when the failure flag is set or no stream matches.
bool MediaChannelRecorder::RemoveStream(bool send, uint32_t ssrc) {
  if (send ? fail_remove_send_stream_ : fail_remove_recv_stream_) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<StreamParams>& streams = send ? send_streams_ : recv_streams_;
  auto it = std::find_if(streams.begin(), streams.end(),
                         [ssrc](const StreamParams& s) { return s.has_ssrc(ssrc); });
  if (it == streams.end()) return false;
  streams.erase(it);
  return true;
}

// ---------------------------------------------------------------------------

bool FakeVoiceMediaChannel::SendRtpForTesting(rtc::CopyOnWriteBuffer packet) {
  // Goes through the base class's SendPacket, which sends over whatever network interface the
  // owning channel installed. The buffer is taken by value, so the caller's own buffer is left
  // alone.
  return SendPacket(&packet, rtc::PacketOptions());
}

bool FakeVoiceMediaChannel::SendRtcpForTesting(rtc::CopyOnWriteBuffer packet) {
  // The RTCP counterpart, going through the base class's SendRtcp.
  return SendRtcp(&packet, rtc::PacketOptions());
}

void FakeVoiceMediaChannel::OnPacketReceived(rtc::CopyOnWriteBuffer packet,
                                             int64_t packet_time_us) {
  // Only records the bytes and time; nothing is parsed or checked for SSRC.
  RecordPacket(packet, packet_time_us);
}

void FakeVoiceMediaChannel::OnNetworkRouteChanged(const std::string& transport_name,
                                                  const rtc::NetworkRoute&) {
  // Keeps only the transport name, one entry per call; the route itself is dropped.
  route_changes_.push_back(transport_name);
}

// Default-constructed delay info for any SSRC.
vrtc::E2eDelayInfo FakeVoiceMediaChannel::GetE2EDelay(uint32_t) { return vrtc::E2eDelayInfo(); }

vrtc::RtpParameters FakeVoiceMediaChannel::GetRtpSendParameters(uint32_t) const {
  return vrtc::RtpParameters();
}

vrtc::RTCError FakeVoiceMediaChannel::SetRtpSendParameters(uint32_t, const vrtc::RtpParameters&) {
  return vrtc::RTCError::OK();
}

// The counter goes up before the failure check, so refused calls are counted too. For example, one
// accepted call and then one refused call leave send_params_calls() at 2, with the first call's
// parameters still stored.
bool FakeVoiceMediaChannel::SetSendParameters(const AudioSendParameters& params) {
  ++send_params_calls_;
  if (fail_send_params_) return false;
  send_params_ = params;
  return true;
}

// Same counting and keeping rule as SetSendParameters, for the receive side.
bool FakeVoiceMediaChannel::SetRecvParameters(const AudioRecvParameters& params) {
  ++recv_params_calls_;
  if (fail_recv_params_) return false;
  recv_params_ = params;
  return true;
}

vrtc::RtpParameters FakeVoiceMediaChannel::GetRtpReceiveParameters(uint32_t) const {
  return vrtc::RtpParameters();
}

vrtc::VEXOAudioLevel FakeVoiceMediaChannel::GetAudioLevelBySSrc(uint32_t, bool) {
  return vrtc::VEXOAudioLevel();
}

// A non-null sink replaces and destroys any earlier sink for that SSRC. A null sink removes the
// entry, and erasing an absent SSRC does nothing.
void FakeVoiceMediaChannel::SetRawAudioSink(uint32_t ssrc,
                                            std::unique_ptr<vrtc::AudioSinkInterface> sink) {
  if (sink) {
    raw_sinks_[ssrc] = std::move(sink);
  } else {
    raw_sinks_.erase(ssrc);
  }
}

// No contributing sources for any SSRC.
std::vector<vrtc::RtpSource> FakeVoiceMediaChannel::GetSources(uint32_t) const { return {}; }

// ---------------------------------------------------------------------------

bool FakeVideoMediaChannel::SendRtpForTesting(rtc::CopyOnWriteBuffer packet) {
  // Same path as the voice fake: the base SendPacket on the owning channel's network interface.
  return SendPacket(&packet, rtc::PacketOptions());
}

bool FakeVideoMediaChannel::SendRtcpForTesting(rtc::CopyOnWriteBuffer packet) {
  return SendRtcp(&packet, rtc::PacketOptions());
}

// Records only, as in the voice fake.
void FakeVideoMediaChannel::OnPacketReceived(rtc::CopyOnWriteBuffer packet,
                                             int64_t packet_time_us) {
  RecordPacket(packet, packet_time_us);
}

void FakeVideoMediaChannel::OnNetworkRouteChanged(const std::string& transport_name,
                                                  const rtc::NetworkRoute&) {
  route_changes_.push_back(transport_name);
}

vrtc::E2eDelayInfo FakeVideoMediaChannel::GetE2EDelay(uint32_t) { return vrtc::E2eDelayInfo(); }

vrtc::RtpParameters FakeVideoMediaChannel::GetRtpSendParameters(uint32_t) const {
  return vrtc::RtpParameters();
}

vrtc::RTCError FakeVideoMediaChannel::SetRtpSendParameters(uint32_t, const vrtc::RtpParameters&) {
  return vrtc::RTCError::OK();
}

// Counts every call, and keeps the parameters only when not told to fail.
bool FakeVideoMediaChannel::SetSendParameters(const VideoSendParameters& params) {
  ++send_params_calls_;
  if (fail_send_params_) return false;
  send_params_ = params;
  return true;
}

// Same counting and keeping rule, for receive parameters.
bool FakeVideoMediaChannel::SetRecvParameters(const VideoRecvParameters& params) {
  ++recv_params_calls_;
  if (fail_recv_params_) return false;
  recv_params_ = params;
  return true;
}

vrtc::RtpParameters FakeVideoMediaChannel::GetRtpReceiveParameters(uint32_t) const {
  return vrtc::RtpParameters();
}

// Reports the first codec of the last accepted send parameters, in list order. With no codecs it
// returns false and leaves *send_codec unchanged.
bool FakeVideoMediaChannel::GetSendCodec(VideoCodec* send_codec) {
  if (send_params_.codecs.empty()) return false;
  *send_codec = send_params_.codecs.front();
  return true;
}

// When told to fail, returns false and leaves sending_ as it was.
bool FakeVideoMediaChannel::SetSend(bool send) {
  if (fail_set_send_) return false;
  sending_ = send;
  return true;
}

std::vector<vrtc::RtpSource> FakeVideoMediaChannel::GetSources(uint32_t) const { return {}; }

// ---------------------------------------------------------------------------

std::vector<std::string> FakeDataMediaChannel::sent_data() const {
  // A copy taken under the recorder's mutex, which also guards sent_data_.
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_data_;
}

void FakeDataMediaChannel::OnPacketReceived(rtc::CopyOnWriteBuffer packet,
                                            int64_t packet_time_us) {
  RecordPacket(packet, packet_time_us);
}

bool FakeDataMediaChannel::SetSendParameters(const DataSendParameters& params) {
  ++send_params_calls_;
  if (fail_send_params_) return false;
  send_params_ = params;
  return true;
}

bool FakeDataMediaChannel::SetRecvParameters(const DataRecvParameters& params) {
  // Keeps the parameters unless told to fail. No call counter is kept on the receive side.
  if (fail_recv_params_) return false;
  recv_params_ = params;
  return true;
}

// Always accepted, with no failure flag.
bool FakeDataMediaChannel::SetSend(bool send) {
  sending_ = send;
  return true;
}

bool FakeDataMediaChannel::SetReceive(bool receive) {
  receiving_ = receive;
  return true;
}

// The payload is recorded whether or not the channel is sending. Only the outcome depends on
// sending_: true and SDR_SUCCESS while sending, false and SDR_ERROR otherwise. `result` may be
// null.
bool FakeDataMediaChannel::SendData(const SendDataParams&, const rtc::CopyOnWriteBuffer& payload,
                                    SendDataResult* result) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_data_.push_back(BytesOf(payload));
  }
  if (result != nullptr) *result = sending_ ? SDR_SUCCESS : SDR_ERROR;
  return sending_;
}

// ---------------------------------------------------------------------------

std::vector<AudioCodec> FakeAudioCodecs() {
  // Opus with payload type 111, 48000 Hz, no bitrate and 2 channels; then PCMU with payload type
  // 0, 8000 Hz, 64000 bps and 1 channel.
  return {AudioCodec(111, "opus", 48000, 0, 2), AudioCodec(0, "PCMU", 8000, 64000, 1)};
}

// Order is fixed: VP8 first, then its RTX 97, which points at 96. Callers that take front() get
// VP8.
std::vector<VideoCodec> FakeVideoCodecs(bool with_upper_case_rtx) {
  std::vector<VideoCodec> codecs;
  codecs.emplace_back(96, "VP8");
  codecs.push_back(VideoCodec::CreateRtxCodec(97, 96));
  codecs.emplace_back(98, "H264");
  codecs.emplace_back(116, "red");
  codecs.emplace_back(117, "ulpfec");
  codecs.emplace_back(118, "flexfec-03");
  codecs.emplace_back(119, "rs-fec");
  codecs.emplace_back(120, "rq-fec");
  // The extra RTX 121 points at H264 98, and its name is overwritten with the upper-case form
  // after CreateRtxCodec has built it.
  if (with_upper_case_rtx) {
    VideoCodec rtx = VideoCodec::CreateRtxCodec(121, 98);
    rtx.name = "RTX";
    codecs.push_back(rtx);
  }
  return codecs;
}

// The codec list is filled once here and served for both send and receive.
FakeVoiceEngine::FakeVoiceEngine() : codecs_(FakeAudioCodecs()) {}
FakeVoiceEngine::~FakeVoiceEngine() = default;

rtc::scoped_refptr<vrtc::AudioState> FakeVoiceEngine::GetAudioState() const { return nullptr; }

VoiceMediaChannel* FakeVoiceEngine::CreateMediaChannel(vrtc::Call*, const MediaConfig& config,
                                                       const AudioOptions&,
                                                       const vrtc::CryptoOptions&) {
  // A set fail_create_ gives null. Otherwise a new channel is returned through a raw pointer that
  // the engine does not keep, so the caller owns it.
  if (fail_create_) return nullptr;
  return new FakeVoiceMediaChannel(config);
}

std::vector<vrtc::RtpHeaderExtensionCapability> FakeVoiceEngine::GetRtpHeaderExtensions() const {
  // Advertises only the audio level extension, with id 1.
  return {vrtc::RtpHeaderExtensionCapability(vrtc::RtpExtension::kAudioLevelUri, 1)};
}

// Takes the FILE and closes it at once, so the caller must not use or close it afterwards. It then
// records the running state and size limit, and always returns true.
bool FakeVoiceEngine::StartAecDump(FILE* file, int64_t max_size_bytes) {
  if (file != nullptr) fclose(file);
  aec_dump_running_ = true;
  aec_dump_max_size_ = max_size_bytes;
  return true;
}

rtc::scoped_refptr<vrtc::AudioProcessing> FakeVoiceEngine::GetAudioProcessing() const {
  return nullptr;
}

rtc::scoped_refptr<vrtc::AudioDeviceModule> FakeVoiceEngine::GetAudioDeviceModule() const {
  return nullptr;
}

FakeVideoEngine::FakeVideoEngine(std::vector<VideoCodec> codecs) : codecs_(std::move(codecs)) {}
FakeVideoEngine::~FakeVideoEngine() = default;

VideoMediaChannel* FakeVideoEngine::CreateMediaChannel(vrtc::Call*, const MediaConfig& config,
                                                       const VideoOptions&,
                                                       const vrtc::CryptoOptions&,
                                                       vrtc::VideoBitrateAllocatorFactory*) {
  // Same rule as the voice engine: null on failure, otherwise a new caller-owned channel.
  if (fail_create_) return nullptr;
  return new FakeVideoMediaChannel(config);
}

std::vector<vrtc::RtpHeaderExtensionCapability> FakeVideoEngine::GetRtpHeaderExtensions() const {
  // Advertises only the video rotation extension, with id 3.
  return {vrtc::RtpHeaderExtensionCapability(vrtc::RtpExtension::kVideoRotationUri, 3)};
}

// The voice engine always uses FakeAudioCodecs; only the video codec list can be chosen.
FakeMediaEngine::FakeMediaEngine(std::vector<VideoCodec> video_codecs)
    : CompositeMediaEngine(std::make_unique<FakeVoiceEngine>(),
                           std::make_unique<FakeVideoEngine>(std::move(video_codecs))) {}

FakeMediaEngine::~FakeMediaEngine() {
  // When a flag pointer was given, stores the current thread there as the engine goes, so a test
  // can check which thread destroyed it. The pointed-to atomic must outlive the engine.
  if (thread_of_destruction_ != nullptr) *thread_of_destruction_ = rtc::Thread::Current();
}

bool FakeMediaEngine::Init() {
  // The base Init runs whatever the configured result is, and only the returned value is replaced.
  CompositeMediaEngine::Init();
  return init_result_;
}

// Copies the codecs of a temporary RtpDataEngine, which is destroyed at the end of the
// constructor.
FakeDataEngine::FakeDataEngine() : codecs_(RtpDataEngine().data_codecs()) {}
FakeDataEngine::~FakeDataEngine() = default;

DataMediaChannel* FakeDataEngine::CreateChannel(const MediaConfig& config) {
  if (fail_create_) return nullptr;
  return new FakeDataMediaChannel(config);
}

// ---------------------------------------------------------------------------

void FakeRtpTransport::SetWritable(bool writable) {
  // The state is stored before the signal fires, so a handler that calls IsWritableFor already
  // sees the new value.
  writable_ = writable;
  SignalWritableChanged(writable);
}

void FakeRtpTransport::SetReadyToSend(bool ready) {
  // Same order as SetWritable: store first, then signal, so IsReadyForSending agrees inside
  // handlers.
  ready_to_send_ = ready;
  SignalReadyToSendChanged(ready);
}

std::vector<std::string> FakeRtpTransport::sent_rtp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_rtp_;
}

std::vector<std::string> FakeRtpTransport::sent_rtcp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_rtcp_;
}

std::vector<int> FakeRtpTransport::transmit_flags() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flags_;
}

vrtc::DemuxCriteria FakeRtpTransport::criteria() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return criteria_;
}

// Appends each option in call order, repeats included, and always reports 0.
int FakeRtpTransport::SetRtpSocketOption(rtc::Socket::Option opt, int value) {
  rtp_options_.emplace_back(opt, value);
  return 0;
}

int FakeRtpTransport::SetRtcpSocketOption(rtc::Socket::Option opt, int value) {
  rtcp_options_.emplace_back(opt, value);
  return 0;
}

// With transmit_result_ false, nothing is recorded and the call returns false. On success the
// flags go into a list shared with RTCP, so RTP with flags 1 followed by RTCP with flags 0 gives
// transmit_flags() == {1, 0}.
bool FakeRtpTransport::TransmitRtp(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions&,
                                   int flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!transmit_result_) return false;
  sent_rtp_.push_back(BytesOf(*packet));
  flags_.push_back(flags);
  return true;
}

// Same rule as TransmitRtp, recording into sent_rtcp_ and the shared flags list.
bool FakeRtpTransport::TransmitRtcp(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions&,
                                    int flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!transmit_result_) return false;
  sent_rtcp_.push_back(BytesOf(*packet));
  flags_.push_back(flags);
  return true;
}

bool FakeRtpTransport::RegisterRtpDemuxerSink(const vrtc::DemuxCriteria& criteria,
                                              vrtc::RtpPacketSinkInterface* sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted before the result check, so refused registrations still count, and a refusal keeps the
  // previous criteria and sink.
  ++register_calls_;
  if (!register_result_) return false;
  criteria_ = criteria;
  sink_ = sink;
  return true;
}

bool FakeRtpTransport::RemoveDemuxSink(const vrtc::RtpPacketSinkInterface* sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Clears only when the given sink is the one registered, so removing a different sink or
  // removing twice returns false. The stored criteria are kept.
  if (sink_ != sink) return false;
  sink_ = nullptr;
  return true;
}

}  // namespace rtcmedia
