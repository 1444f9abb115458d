/*
 * Keeps one received video stream's settings and rebuilds the call objects that carry them out: a
 * video receive stream plus up to three FEC receive streams (FlexFEC, RS-FEC, RQ-FEC). Each setter
 * first writes the stored configs. It then recreates the FEC streams it touched before the video
 * stream, so the new video config's protected_by_* flags match which FEC streams exist. A video
 * rebuild detaches the FEC streams, destroys the old stream, creates and starts a new one,
 * reattaches them and runs the recreated callback. As the stream's renderer, OnFrame updates a
 * remote-start NTP estimate under the sink lock and forwards frames to the attached sink.
 */
#include "media/engine/vrtc_video_receive_stream.h"

#include <string>
#include <utility>

#include "api/rtp_receiver_interface.h"
#include "api/video/video_frame.h"
#include "media/base/codec.h"
#include "rtc_base/logging.h"

namespace rtcmedia {
namespace {

// NACK history used when the first codec or the feedback settings enable NACK; 0 turns NACK off.
constexpr int kRecvNackHistoryMs = 1000;
// Packetization value that puts a codec's payload type into the RTP config's raw payload types.
constexpr char kRecvRawPacketization[] = "raw";

}  // namespace

VrtcVideoReceiveStream::VrtcVideoReceiveStream(
    VideoCallInterface* call,
    const StreamParams& stream_params,
    vrtc::VideoReceiveStream::Config config,
    vrtc::VideoDecoderFactory* decoder_factory,
    bool default_stream,
    const std::vector<CodecSettings>& recv_codecs,
    const vrtc::FlexfecReceiveStream::Config& flexfec_config,
    const vrtc::FlexfecReceiveStream::Config& rsfec_config,
    const vrtc::FlexfecReceiveStream::Config& rqfec_config,
    StreamRecreatedCallback on_recreated)
    : call_(call),
      stream_params_(stream_params),
      default_stream_(default_stream),
      config_(std::move(config)),
      flexfec_config_(flexfec_config),
      rsfec_config_(rsfec_config),
      rqfec_config_(rqfec_config),
      decoder_factory_(decoder_factory),
      on_recreated_(std::move(on_recreated)) {
  // Every copy of config_ handed to the call carries this holder as renderer, so decoded frames
  // come back to OnFrame.
  config_.renderer = this;
  // Decoders and payload-type maps must be filled before the first video stream is created from
  // config_.
  ApplyReceiveCodecs(recv_codecs);
  // The FEC streams first, so the video stream is created knowing which of
  // them protect it.
  MaybeRecreateVrtcFlexfecStream();
  MaybeRecreateVrtcRSfecStream();
  MaybeRecreateVrtcRQfecStream();
  // Creates and starts the first video stream, attaches whichever FEC streams were created, and
  // runs on_recreated_ once.
  RecreateVrtcVideoStream();
}

// The FEC streams are detached from the video stream before any of them is destroyed, so the video
// stream is not left pointing at a destroyed FEC stream; the video stream is destroyed last.
VrtcVideoReceiveStream::~VrtcVideoReceiveStream() {
  DissociateFecStreams();
  if (flexfec_stream_ != nullptr) call_->DestroyFlexfecReceiveStream(flexfec_stream_);
  if (rsfec_stream_ != nullptr) call_->DestroyRSfecReceiveStream(rsfec_stream_);
  if (rqfec_stream_ != nullptr) call_->DestroyRQfecReceiveStream(rqfec_stream_);
  if (call_stream_ != nullptr) call_->DestroyVideoReceiveStream(call_stream_);
}

// Rebuilds decoders, the RTX map and the raw set from scratch, so codecs dropped from the list
// leave no entries behind. Each codec becomes one decoder sharing decoder_factory_. With the
// tests' VP8 list this gives decoder 96, RTX map {97→96, 101→100}, ULPFEC 102, RED 100 and a NACK
// history of 1000.
void VrtcVideoReceiveStream::ApplyReceiveCodecs(const std::vector<CodecSettings>& recv_codecs) {
  config_.decoders.clear();
  config_.rtp.rtx_associated_payload_types.clear();
  config_.rtp.raw_payload_types.clear();
  for (const CodecSettings& settings : recv_codecs) {
    vrtc::VideoReceiveStream::Decoder decoder;
    decoder.decoder_factory = decoder_factory_;
    decoder.video_format = vrtc::SdpVideoFormat(settings.codec.name, settings.codec.params);
    decoder.payload_type = settings.codec.id;
    config_.decoders.push_back(decoder);
    // -1 marks a codec without RTX, which gets no map entry.
    if (settings.rtx_payload_type != -1) {
      config_.rtp.rtx_associated_payload_types[settings.rtx_payload_type] = settings.codec.id;
    }
    // A codec is treated as raw only if its packetization is set and equals the raw value.
    if (settings.codec.packetization && *settings.codec.packetization == kRecvRawPacketization) {
      config_.rtp.raw_payload_types.insert(settings.codec.id);
    }
  }
  // The list is never empty; the first codec decides the stream-wide settings.
  const CodecSettings& first = recv_codecs.front();
  // Stream-wide values come from the first codec only; the ULPFEC, LNTF and NACK settings of later
  // codecs are ignored.
  config_.rtp.ulpfec_payload_type = first.ulpfec.ulpfec_payload_type;
  config_.rtp.red_payload_type = first.ulpfec.red_payload_type;
  config_.rtp.lntf.enabled = HasLntf(first.codec);
  config_.rtp.nack.rtp_history_ms = HasNack(first.codec) ? kRecvNackHistoryMs : 0;
  // Receiver reference time reports are requested whatever the codec.
  config_.rtp.rtcp_xr.receiver_reference_time_report = true;
  // RED's own RTX payload type maps to the RED payload type rather than to a media codec.
  if (first.ulpfec.red_rtx_payload_type != -1) {
    config_.rtp.rtx_associated_payload_types[first.ulpfec.red_rtx_payload_type] =
        first.ulpfec.red_payload_type;
  }
}

// An unchanged SSRC is a no-op. Otherwise the SSRC goes into all four configs and every call
// object is rebuilt, FEC streams first, because each stream takes the local SSRC only when it is
// created.
void VrtcVideoReceiveStream::SetLocalSsrc(uint32_t local_ssrc) {
  if (local_ssrc == config_.rtp.local_ssrc) return;
  config_.rtp.local_ssrc = local_ssrc;
  flexfec_config_.local_ssrc = local_ssrc;
  rsfec_config_.local_ssrc = local_ssrc;
  rqfec_config_.local_ssrc = local_ssrc;
  RTC_LOG(LS_INFO) << "RecreateVrtcStream (recv) because of SetLocalSsrc; local_ssrc=" << local_ssrc;
  MaybeRecreateVrtcFlexfecStream();
  MaybeRecreateVrtcRSfecStream();
  MaybeRecreateVrtcRQfecStream();
  RecreateVrtcVideoStream();
}

// Compares against the stored config using the NACK history derived from nack_enabled. So turning
// NACK on counts as a change only while the history is 0. If all four values match, nothing is
// rebuilt.
void VrtcVideoReceiveStream::SetFeedbackParameters(bool lntf_enabled,
                                                   bool nack_enabled,
                                                   bool transport_cc_enabled,
                                                   vrtc::RtcpMode rtcp_mode) {
  const int nack_history_ms = nack_enabled ? kRecvNackHistoryMs : 0;
  if (config_.rtp.lntf.enabled == lntf_enabled &&
      config_.rtp.nack.rtp_history_ms == nack_history_ms &&
      config_.rtp.transport_cc == transport_cc_enabled && config_.rtp.rtcp_mode == rtcp_mode) {
    RTC_LOG(LS_INFO) << "Ignoring call to SetFeedbackParameters because parameters are "
                        "unchanged; lntf="
                     << lntf_enabled << ", nack=" << nack_enabled
                     << ", transport_cc=" << transport_cc_enabled;
    return;
  }
  config_.rtp.lntf.enabled = lntf_enabled;
  config_.rtp.nack.rtp_history_ms = nack_history_ms;
  config_.rtp.transport_cc = transport_cc_enabled;
  config_.rtp.rtcp_mode = rtcp_mode;
  // The FEC streams take only transport-cc and the RTCP mode; LNTF and NACK stay video-only.
  for (vrtc::FlexfecReceiveStream::Config* fec : {&flexfec_config_, &rsfec_config_, &rqfec_config_}) {
    fec->transport_cc = transport_cc_enabled;
    fec->rtcp_mode = rtcp_mode;
  }
  RTC_LOG(LS_INFO) << "RecreateVrtcStream (recv) because of SetFeedbackParameters; nack="
                   << nack_enabled << ", transport_cc=" << transport_cc_enabled;
  MaybeRecreateVrtcFlexfecStream();
  MaybeRecreateVrtcRSfecStream();
  MaybeRecreateVrtcRQfecStream();
  RecreateVrtcVideoStream();
}

// Each optional field that is present marks the objects it concerns: codecs concern the video
// stream only, header extensions concern all four objects, and each FEC payload type concerns only
// its own stream. An empty change set rebuilds nothing.
void VrtcVideoReceiveStream::SetRecvParameters(const RecvParameterChanges& changes) {
  bool video_needs_recreation = false;
  bool flexfec_needs_recreation = false;
  bool rsfec_needs_recreation = false;
  bool rqfec_needs_recreation = false;
  if (changes.codec_settings) {
    ApplyReceiveCodecs(*changes.codec_settings);
    video_needs_recreation = true;
  }
  if (changes.rtp_header_extensions) {
    config_.rtp.extensions = *changes.rtp_header_extensions;
    flexfec_config_.rtp_header_extensions = *changes.rtp_header_extensions;
    rsfec_config_.rtp_header_extensions = *changes.rtp_header_extensions;
    rqfec_config_.rtp_header_extensions = *changes.rtp_header_extensions;
    video_needs_recreation = true;
    flexfec_needs_recreation = true;
    rsfec_needs_recreation = true;
    rqfec_needs_recreation = true;
  }
  if (changes.flexfec_payload_type) {
    flexfec_config_.payload_type = *changes.flexfec_payload_type;
    flexfec_needs_recreation = true;
  }
  if (changes.rsfec_payload_type) {
    rsfec_config_.payload_type = *changes.rsfec_payload_type;
    rsfec_needs_recreation = true;
  }
  if (changes.rqfec_payload_type) {
    rqfec_config_.payload_type = *changes.rqfec_payload_type;
    rqfec_needs_recreation = true;
  }
  // FEC streams are rebuilt before the video stream so that, when both happen, the new video
  // config sees the new FEC streams.
  if (flexfec_needs_recreation) {
    RTC_LOG(LS_INFO) << "MaybeRecreateVrtcFlexfecStream (recv) because of SetRecvParameters";
    MaybeRecreateVrtcFlexfecStream();
  }
  if (rsfec_needs_recreation) {
    RTC_LOG(LS_INFO) << "MaybeRecreateVrtcRSfecStream (recv) because of SetRecvParameters";
    MaybeRecreateVrtcRSfecStream();
  }
  if (rqfec_needs_recreation) {
    RTC_LOG(LS_INFO) << "MaybeRecreateVrtcRQfecStream (recv) because of SetRecvParameters";
    MaybeRecreateVrtcRQfecStream();
  }
  if (video_needs_recreation) {
    RTC_LOG(LS_INFO) << "RecreateVrtcVideoStream (recv) because of SetRecvParameters";
    RecreateVrtcVideoStream();
  }
}

// Always destroys the current FlexFEC stream, detaching it from the video stream first. A new one
// is created only if the config is complete and enabled, so an incomplete config leaves no FlexFEC
// stream. It is attached here only if a video stream exists; otherwise AssociateFecStreams
// attaches it when one is created.
void VrtcVideoReceiveStream::MaybeRecreateVrtcFlexfecStream() {
  if (flexfec_stream_ != nullptr) {
    if (call_stream_ != nullptr) call_stream_->RemoveSecondarySink(flexfec_stream_);
    call_->DestroyFlexfecReceiveStream(flexfec_stream_);
    flexfec_stream_ = nullptr;
  }
  if (!flexfec_config_.IsCompleteAndEnabled()) return;
  flexfec_stream_ = call_->CreateFlexfecReceiveStream(flexfec_config_);
  if (flexfec_stream_ != nullptr && call_stream_ != nullptr) {
    call_stream_->AddSecondarySink(flexfec_stream_);
  }
}

// Follows the FlexFEC pattern, and also clears the video stream's RS-FEC slot before destruction
// and sets it after creation. An incomplete config is logged with its payload type, remote SSRC,
// protected-SSRC count and extension count.
void VrtcVideoReceiveStream::MaybeRecreateVrtcRSfecStream() {
  if (rsfec_stream_ != nullptr) {
    if (call_stream_ != nullptr) {
      call_stream_->RemoveSecondarySink(rsfec_stream_);
      call_stream_->SetRSfecStream(nullptr);
    }
    call_->DestroyRSfecReceiveStream(rsfec_stream_);
    rsfec_stream_ = nullptr;
  }
  if (!rsfec_config_.IsCompleteAndEnabled()) {
    RTC_LOG(LS_INFO) << "[RSFEC] MaybeRecreateVrtcRSfecStream But rsfec_config_ is not Complete Pt:"
                     << rsfec_config_.payload_type << " remoteSSrc:" << rsfec_config_.remote_ssrc
                     << " ProtectSSrcSize:" << rsfec_config_.protected_media_ssrcs.size()
                     << " extensionSize:" << rsfec_config_.rtp_header_extensions.size();
    return;
  }
  rsfec_stream_ = call_->CreateRSfecReceiveStream(rsfec_config_);
  if (rsfec_stream_ != nullptr && call_stream_ != nullptr) {
    call_stream_->AddSecondarySink(rsfec_stream_);
    call_stream_->SetRSfecStream(rsfec_stream_);
  }
}

// Follows the RS-FEC pattern for the RQ-FEC stream and the video stream's RQ-FEC slot.
void VrtcVideoReceiveStream::MaybeRecreateVrtcRQfecStream() {
  if (rqfec_stream_ != nullptr) {
    if (call_stream_ != nullptr) {
      call_stream_->RemoveSecondarySink(rqfec_stream_);
      call_stream_->SetRQfecStream(nullptr);
    }
    call_->DestroyRQfecReceiveStream(rqfec_stream_);
    rqfec_stream_ = nullptr;
  }
  if (!rqfec_config_.IsCompleteAndEnabled()) {
    RTC_LOG(LS_INFO) << "[rqfec] MaybeRecreateVrtcRQfecStream But rqfec_config_ is not Complete Pt:"
                     << rqfec_config_.payload_type << " remoteSSrc:" << rqfec_config_.remote_ssrc
                     << " ProtectSSrcSize:" << rqfec_config_.protected_media_ssrcs.size()
                     << " extensionSize:" << rqfec_config_.rtp_header_extensions.size();
    return;
  }
  rqfec_stream_ = call_->CreateRQfecReceiveStream(rqfec_config_);
  if (rqfec_stream_ != nullptr && call_stream_ != nullptr) {
    call_stream_->AddSecondarySink(rqfec_stream_);
    call_stream_->SetRQfecStream(rqfec_stream_);
  }
}

// Undoes AssociateFecStreams. Each existing FEC stream leaves the video stream's secondary sinks,
// and RS-FEC and RQ-FEC also leave their dedicated slots. Does nothing without a video stream.
void VrtcVideoReceiveStream::DissociateFecStreams() {
  if (call_stream_ == nullptr) return;
  if (flexfec_stream_ != nullptr) call_stream_->RemoveSecondarySink(flexfec_stream_);
  if (rsfec_stream_ != nullptr) {
    call_stream_->RemoveSecondarySink(rsfec_stream_);
    call_stream_->SetRSfecStream(nullptr);
  }
  if (rqfec_stream_ != nullptr) {
    call_stream_->RemoveSecondarySink(rqfec_stream_);
    call_stream_->SetRQfecStream(nullptr);
  }
}

// Attaches whichever FEC streams exist to the current video stream; it runs after each successful
// video stream creation.
void VrtcVideoReceiveStream::AssociateFecStreams() {
  if (call_stream_ == nullptr) return;
  if (flexfec_stream_ != nullptr) call_stream_->AddSecondarySink(flexfec_stream_);
  if (rsfec_stream_ != nullptr) {
    call_stream_->AddSecondarySink(rsfec_stream_);
    call_stream_->SetRSfecStream(rsfec_stream_);
  }
  if (rqfec_stream_ != nullptr) {
    call_stream_->AddSecondarySink(rqfec_stream_);
    call_stream_->SetRQfecStream(rqfec_stream_);
  }
}

// Carries the base minimum playout delay and the recording state over from the old video stream.
// The recording state is taken out by swapping in an empty state without a key-frame request, and
// put back the same way.
void VrtcVideoReceiveStream::RecreateVrtcVideoStream() {
  absl::optional<int> base_minimum_playout_delay_ms;
  absl::optional<VideoRecordingState> recording_state;
  if (call_stream_ != nullptr) {
    base_minimum_playout_delay_ms = call_stream_->GetBaseMinimumPlayoutDelayMs();
    recording_state = call_stream_->SetAndGetRecordingState(VideoRecordingState(),
                                                            /*generate_key_frame=*/false);
    DissociateFecStreams();
    call_->DestroyVideoReceiveStream(call_stream_);
    call_stream_ = nullptr;
  }

  // Works on a copy, so the protected_by_* flags and track id set per creation never enter
  // config_.
  vrtc::VideoReceiveStream::Config config = config_;
  // These flags reflect the FEC streams as they exist at this moment, which is why callers rebuild
  // FEC first.
  config.rtp.protected_by_flexfec = flexfec_stream_ != nullptr;
  config.rtp.protected_by_rsfec = rsfec_stream_ != nullptr;
  config.rtp.protected_by_rqfec = rqfec_stream_ != nullptr;
  config.track_id = stream_params_.id;
  call_stream_ = call_->CreateVideoReceiveStream(config);
  if (call_stream_ == nullptr) {
    // The channel keeps the stream's settings; the next change tries again.
    RTC_LOG(LS_ERROR) << "RecreateVrtcVideoStream: the call made no video receive stream, remote_ssrc="
                      << config_.rtp.remote_ssrc;
    // The FEC streams stay alive but detached, and on_recreated_ is not run, until a later rebuild
    // succeeds.
    return;
  }

  // Restored only when an old stream existed; a first creation keeps the call's defaults.
  if (base_minimum_playout_delay_ms) {
    call_stream_->SetBaseMinimumPlayoutDelayMs(*base_minimum_playout_delay_ms);
  }
  if (recording_state) {
    call_stream_->SetAndGetRecordingState(std::move(*recording_state), /*generate_key_frame=*/false);
  }
  AssociateFecStreams();
  // Started only after the FEC streams are attached; the callback runs last, once the new stream
  // is complete.
  call_stream_->Start();
  if (on_recreated_) on_recreated_(stream_params_);
}

// Runs on the decoding thread under sink_lock_. The first frame's local time is the anchor, and
// the remote start estimate is the frame NTP time minus the time since the first frame. For
// example, with a first frame at 5000 ms, a frame with NTP 90000 at 5400 ms gives 89600. Frames
// with NTP ≤ 0 leave the estimate unchanged. Without a sink, the estimate is still updated before
// the frame is dropped.
void VrtcVideoReceiveStream::OnFrame(const vrtc::VideoFrame& frame) {
  std::lock_guard<std::mutex> lock(sink_lock_);
  const int64_t now_ms = clock_->NowMillis();
  if (first_frame_time_ms_ < 0) first_frame_time_ms_ = now_ms;
  if (frame.ntp_time_ms() > 0) {
    estimated_remote_start_ntp_time_ms_ = frame.ntp_time_ms() - (now_ms - first_frame_time_ms_);
  }
  if (sink_ == nullptr) {
    RTC_LOG(LS_WARNING) << "VideoReceiveStream not connected to a VideoSink.";
    return;
  }
  // SEI text is copied into a local string and passed by pointer, so it is valid only during the
  // call. It reaches the observer only when a sink is attached.
  if (frame.sei_message() && config_.frame_decoded_observer) {
    const std::string sei = *frame.sei_message();
    config_.frame_decoded_observer->OnFeedbackMessage(&sei);
  }
  sink_->OnFrame(frame);
}

// Takes the lock OnFrame holds, so the sink is never swapped in the middle of a frame. A null sink
// makes OnFrame drop frames.
void VrtcVideoReceiveStream::SetSink(rtc::VideoSinkInterface<vrtc::VideoFrame>* sink) {
  std::lock_guard<std::mutex> lock(sink_lock_);
  sink_ = sink;
}

void VrtcVideoReceiveStream::SetFrameDecryptor(
    rtc::scoped_refptr<vrtc::FrameDecryptorInterface> decryptor) {
  // Stored in config_ so every later video stream is created with it; a live stream also gets it
  // right away.
  config_.frame_decryptor = decryptor;
  if (call_stream_ == nullptr) return;
  RTC_LOG(LS_INFO) << "Setting FrameDecryptor (recv) because of SetFrameDecryptor, "
                   << "remote_ssrc=" << config_.rtp.remote_ssrc;
  call_stream_->SetFrameDecryptor(decryptor);
}

void VrtcVideoReceiveStream::SetFrameDecodedObserver(
    rtc::scoped_refptr<vrtc::DecoderStatsFeedback> observer) {
  // Kept in config_ both for later streams and for OnFrame's SEI forwarding.
  config_.frame_decoded_observer = observer;
  if (call_stream_ == nullptr) return;
  RTC_LOG(LS_INFO) << "Setting FrameDecodedObserver (recv), remote_ssrc=" << config_.rtp.remote_ssrc;
  call_stream_->SetFrameDecodedObserver(observer);
}

void VrtcVideoReceiveStream::SetDepacketizerToDecoderFrameTransformer(
    rtc::scoped_refptr<vrtc::FrameTransformerInterface> transformer) {
  // Stored first so a rebuild keeps it, then applied to the live stream if there is one.
  config_.frame_transformer = transformer;
  if (call_stream_ != nullptr) call_stream_->SetDepacketizerToDecoderFrameTransformer(transformer);
}

// Returns 0 until a frame with a positive NTP time has arrived.
int64_t VrtcVideoReceiveStream::EstimatedRemoteStartNtpTimeMs() {
  std::lock_guard<std::mutex> lock(sink_lock_);
  return estimated_remote_start_ntp_time_ms_;
}

}  // namespace rtcmedia
