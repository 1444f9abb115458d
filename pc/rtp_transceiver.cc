/*
 * Holds one media section's senders and receivers, keeps them attached to whichever channel is
 * current, tracks the negotiated directions, and checks codec preferences against the channel
 * manager's supported lists. SetChannel is the hub: it unregisters the first-frame observers from
 * the old channel, hands the new media channel to every sender and receiver, and then registers on
 * the new channel. Stop and the destructor remove that registration and mark the transceiver
 * stopped. Once it is stopped, SetChannel refuses non-null channels and SetDirection does nothing.
 * The first-frame callbacks the channel calls are logged and passed on to every sender or
 * receiver.
 */
#include "pc/rtp_transceiver.h"

#include <algorithm>
#include <utility>

#include "pc/channel.h"
#include "pc/channel_manager.h"
#include "pc/rtp_transceiver_direction.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

// Not real codecs for the audio capability checks.
bool IsAudioRepairCodecName(const std::string& name) {
  // Compared with ==, so matching is exact and case-sensitive: "RTX" or "Red" would count as a
  // real codec here. These names are skipped only when looking for a real codec; they must still
  // match a supported list in the per-codec loop.
  return name == "rtx" || name == "red" || name == "flexfec-03" || name == "rs-fec" || name == "rq-fec";
}

// The names a list must not consist of alone.
bool IsRtxRedOrUlpfecName(const std::string& name) { return name == "rtx" || name == "red" || name == "ulpfec"; }

template <class Codec>
bool MatchesAny(const RtpCodecCapability& capability, const std::vector<Codec>& codecs) {
  // Works for both audio and video codec lists by deferring to each codec's own MatchesCapability.
  // An empty list never matches, which is how a missing channel manager rejects everything.
  return std::any_of(codecs.begin(), codecs.end(),
                     [&](const Codec& codec) { return codec.MatchesCapability(capability); });
}

RTCError InvalidCodecName(const std::string& name) {
  return RTCError(RTCErrorType::INVALID_MODIFICATION,
                  "Invalid codec preferences: invalid codec with name \"" + name + "\".");
}

RTCError VerifyVideoCodecs(const std::vector<RtpCodecCapability>& codecs,
                           const std::vector<rtcmedia::VideoCodec>& supported) {
  // The first capability missing from the supported list is the one named in the error, so input
  // order decides which name is reported.
  for (const RtpCodecCapability& codec : codecs) {
    if (!MatchesAny(codec, supported)) return InvalidCodecName(codec.name);
  }
  return RTCError::OK();
}

RTCError VerifyAudioCodecs(const std::vector<RtpCodecCapability>& codecs,
                           const std::vector<rtcmedia::AudioCodec>& recv_codecs,
                           const std::vector<rtcmedia::AudioCodec>& send_codecs) {
  // True when some non-repair capability matches the given list. The two checks below may be met
  // by different entries: {opus, PCMU} against a send list of opus alone passes both, through
  // opus.
  auto real_codec_matches = [&](const std::vector<rtcmedia::AudioCodec>& supported) {
    return std::any_of(codecs.begin(), codecs.end(), [&](const RtpCodecCapability& codec) {
      return !IsAudioRepairCodecName(codec.name) && MatchesAny(codec, supported);
    });
  };
  // Receive is checked before send, so a list that fails both reports the recv message. A list of
  // only rtx and red fails here, because both are skipped as repair names.
  if (!real_codec_matches(recv_codecs)) {
    return RTCError(RTCErrorType::INVALID_MODIFICATION,
                    "Invalid codec preferences: Missing codec from recv codec capabilities.");
  }
  if (!real_codec_matches(send_codecs)) {
    return RTCError(RTCErrorType::INVALID_MODIFICATION,
                    "Invalid codec preferences: Missing codec from send codec capabilities.");
  }
  // Every entry, repair names included, must be known in at least one direction. PCMU that is
  // supported only for receiving is fine as long as another entry covers sending.
  for (const RtpCodecCapability& codec : codecs) {
    if (!MatchesAny(codec, recv_codecs) && !MatchesAny(codec, send_codecs)) return InvalidCodecName(codec.name);
  }
  return RTCError::OK();
}

}  // namespace

// Field-by-field equality used to drop duplicates. Two capabilities that differ only in
// preferred_payload_type, say 111 and 100, count as different codecs.
bool SameCodecCapability(const RtpCodecCapability& a, const RtpCodecCapability& b) {
  return a.name == b.name && a.kind == b.kind && a.clock_rate == b.clock_rate &&
         a.preferred_payload_type == b.preferred_payload_type && a.num_channels == b.num_channels &&
         a.rtcp_feedback == b.rtcp_feedback && a.parameters == b.parameters;
}

RtpTransceiver::RtpTransceiver(rtcmedia::MediaType media_type)
    : single_pair_(false), media_type_(media_type), channel_manager_(nullptr) {
  // Only audio and video are allowed; any other media type aborts.
  RTC_CHECK(media_type == rtcmedia::MEDIA_TYPE_AUDIO || media_type == rtcmedia::MEDIA_TYPE_VIDEO);
}

RtpTransceiver::RtpTransceiver(rtc::scoped_refptr<SenderProxy> sender, rtc::scoped_refptr<ReceiverProxy> receiver,
                               rtcmedia::ChannelManager* channel_manager)
    : single_pair_(true), media_type_(sender->media_type()), channel_manager_(channel_manager) {
  RTC_CHECK(media_type_ == rtcmedia::MEDIA_TYPE_AUDIO || media_type_ == rtcmedia::MEDIA_TYPE_VIDEO);
  // The receiver must have the same media type as the sender, whose type the constructor took as
  // its own.
  RTC_CHECK_EQ(media_type_, receiver->media_type());
  senders_.push_back(std::move(sender));
  receivers_.push_back(std::move(receiver));
}

// Stopping here unregisters this object from the channel's first-frame observers, so the channel
// no longer holds a pointer to it once it is destroyed.
RtpTransceiver::~RtpTransceiver() { Stop(); }

void RtpTransceiver::SetChannel(rtcmedia::ChannelInterface* channel) {
  // A stopped transceiver may still detach, because null is let through. A new channel is ignored,
  // and channel_ keeps its old value.
  if (stopped_ && channel != nullptr) return;
  // Unregister from the outgoing channel while channel_ still names it. Doing this after the
  // assignment would leave the old channel calling this object.
  RegisterFirstFrameCallbacks(channel_, /*unregister=*/true);
  channel_ = channel;
  rtcmedia::MediaChannel* media_channel = channel_ != nullptr ? channel_->GetMediaChannel() : nullptr;
  for (const auto& sender : senders_) sender->wrapped_object()->AttachMediaChannel(media_channel);
  for (const auto& receiver : receivers_) {
    // On detach, each receiver is stopped before its media channel is cleared.
    if (channel_ == nullptr) receiver->wrapped_object()->Stop();
    receiver->wrapped_object()->AttachMediaChannel(media_channel);
  }
  // Registers only after every sender and receiver has the new media channel. With a null channel
  // this returns without doing anything.
  RegisterFirstFrameCallbacks(channel_, /*unregister=*/false);
}

void RtpTransceiver::RegisterFirstFrameCallbacks(rtcmedia::ChannelInterface* channel, bool unregister) {
  // The global switch is read at each call, so registering and unregistering both follow its value
  // at that moment.
  if (channel == nullptr || !VexoGlobalConfig::GetInstance()->SupportFirstFrameCallback) return;
  if (channel->GetMediaType() == rtcmedia::MEDIA_TYPE_VIDEO) {
    // The dynamic_cast guards against a channel whose reported media type does not match its
    // class. If the cast fails, nothing is registered.
    if (auto* video = dynamic_cast<rtcmedia::VideoChannel*>(channel)) {
      video->SetVideoFirstFrameReceivedObserver(unregister ? nullptr : this);
      video->SetVideoFirstFrameSentObserver(unregister ? nullptr : this);
    }
  } else if (channel->GetMediaType() == rtcmedia::MEDIA_TYPE_AUDIO) {
    if (auto* voice = dynamic_cast<rtcmedia::VoiceChannel*>(channel)) {
      voice->SetAudioFirstFrameReceivedObserver(unregister ? nullptr : this);
      voice->SetAudioFirstFrameSentObserver(unregister ? nullptr : this);
    }
  }
}

void RtpTransceiver::AddSender(rtc::scoped_refptr<SenderProxy> sender) {
  // Only the multi-sender form accepts extra senders. Each sender must be non-null and of the
  // transceiver's media type.
  RTC_CHECK(!single_pair_);
  RTC_CHECK(sender);
  RTC_CHECK_EQ(media_type_, sender->media_type());
  senders_.push_back(std::move(sender));
}

bool RtpTransceiver::RemoveSender(RtpSenderInterface* sender) {
  // Matched by proxy pointer identity. The sender is stopped before it is erased.
  auto it = std::find_if(senders_.begin(), senders_.end(),
                         [sender](const rtc::scoped_refptr<SenderProxy>& proxy) { return proxy.get() == sender; });
  if (it == senders_.end()) return false;
  (*it)->wrapped_object()->Stop();
  senders_.erase(it);
  return true;
}

void RtpTransceiver::AddReceiver(rtc::scoped_refptr<ReceiverProxy> receiver) {
  RTC_CHECK(!single_pair_);
  RTC_CHECK(receiver);
  RTC_CHECK_EQ(media_type_, receiver->media_type());
  receivers_.push_back(std::move(receiver));
}

bool RtpTransceiver::RemoveReceiver(RtpReceiverInterface* receiver) {
  // As with senders, receivers are matched by proxy pointer and stopped before removal. A false
  // result leaves the list unchanged.
  auto it = std::find_if(receivers_.begin(), receivers_.end(), [receiver](const rtc::scoped_refptr<ReceiverProxy>& proxy) {
    return proxy.get() == receiver;
  });
  if (it == receivers_.end()) return false;
  (*it)->wrapped_object()->Stop();
  receivers_.erase(it);
  return true;
}

rtc::scoped_refptr<RtpSenderInternal> RtpTransceiver::sender_internal() const {
  // Aborts unless there is exactly one sender. A multi-sender transceiver holding two senders
  // cannot use this.
  RTC_CHECK(1u == senders_.size());
  return senders_[0]->wrapped_object();
}

rtc::scoped_refptr<RtpReceiverInternal> RtpTransceiver::receiver_internal() const {
  RTC_CHECK(1u == receivers_.size());
  return receivers_[0]->wrapped_object();
}

// Returns the proxy itself, unlike sender_internal, which unwraps it. The same one-sender
// requirement applies.
rtc::scoped_refptr<RtpSenderInterface> RtpTransceiver::sender() const {
  RTC_CHECK(1u == senders_.size());
  return senders_[0];
}

rtc::scoped_refptr<RtpReceiverInterface> RtpTransceiver::receiver() const {
  RTC_CHECK(1u == receivers_.size());
  return receivers_[0];
}

void RtpTransceiver::SetDirection(RtpTransceiverDirection new_direction) {
  // No signal is raised when the transceiver is stopped or the direction is unchanged. Setting
  // kInactive on a fresh transceiver therefore stays silent.
  if (stopped_ || new_direction == direction_) return;
  direction_ = new_direction;
  SignalNegotiationNeeded();
}

void RtpTransceiver::set_current_direction(RtpTransceiverDirection direction) {
  // Logs at the sensitive level, printing "<not set>" when there is no mid or no earlier current
  // direction.
  RTC_LOG(LS_SENSITIVE) << "Changing transceiver (MID=" << mid_.value_or("<not set>") << ") current direction from "
                      << (current_direction_ ? DirectionName(*current_direction_) : "<not set>") << " to "
                      << DirectionName(direction) << ".";
  current_direction_ = direction;
  // has_ever_been_used_to_send_ is sticky: a later kRecvOnly or kInactive never clears it.
  if (direction == RtpTransceiverDirection::kSendRecv || direction == RtpTransceiverDirection::kSendOnly) {
    has_ever_been_used_to_send_ = true;
  }
}

void RtpTransceiver::Stop() {
  // channel_ is left in place; only the observers are removed, and each sender and receiver is
  // stopped.
  RegisterFirstFrameCallbacks(channel_, /*unregister=*/true);
  for (const auto& sender : senders_) sender->wrapped_object()->Stop();
  for (const auto& receiver : receivers_) receiver->wrapped_object()->Stop();
  stopped_ = true;
  // After this, current_direction() reports no value.
  current_direction_ = absl::nullopt;
}

RTCError RtpTransceiver::SetCodecPreferences(rtc::ArrayView<RtpCodecCapability> codec_capabilities) {
  // An empty list clears the preferences and skips every check.
  if (codec_capabilities.empty()) {
    codec_preferences_.clear();
    return RTCError::OK();
  }
  std::vector<RtpCodecCapability> codecs;
  // Duplicates are dropped, keeping the first occurrence and the original order: {opus, PCMU,
  // opus, PCMU} becomes {opus, PCMU}. The scan is quadratic in the list length.
  for (const RtpCodecCapability& codec : codec_capabilities) {
    const bool duplicate = std::any_of(codecs.begin(), codecs.end(),
                                       [&](const RtpCodecCapability& kept) { return SameCodecCapability(kept, codec); });
    if (!duplicate) codecs.push_back(codec);
  }

  // Without a channel manager (the multi-sender form) nothing is supported,
  // so every non-empty list is refused.
  RTCError result;
  if (media_type_ == rtcmedia::MEDIA_TYPE_VIDEO) {
    std::vector<rtcmedia::VideoCodec> supported;
    if (channel_manager_ != nullptr) channel_manager_->GetSupportedVideoCodecList(&supported);
    result = VerifyVideoCodecs(codecs, supported);
  } else {
    std::vector<rtcmedia::AudioCodec> recv_codecs;
    std::vector<rtcmedia::AudioCodec> send_codecs;
    if (channel_manager_ != nullptr) {
      channel_manager_->GetSupportedAudioRecvCodecList(&recv_codecs);
      channel_manager_->GetSupportedAudioSendCodecList(&send_codecs);
    }
    result = VerifyAudioCodecs(codecs, recv_codecs, send_codecs);
  }
  // Any failure returns before codec_preferences_ is touched, so the previous preferences survive
  // a rejected list.
  if (!result.ok()) return result;

  // This rule looks only at rtx, red and ulpfec. A video list of flexfec-03 alone passes, while
  // {red, rtx} or {ulpfec} is refused even though each entry is supported.
  const bool only_repair = std::all_of(codecs.begin(), codecs.end(),
                                       [](const RtpCodecCapability& codec) { return IsRtxRedOrUlpfecName(codec.name); });
  if (only_repair) {
    return RTCError(RTCErrorType::INVALID_MODIFICATION,
                    "Invalid codec preferences: codec list must have a non RTX, RED or FEC entry.");
  }
  codec_preferences_ = std::move(codecs);
  return RTCError::OK();
}

// Relays: log, then hand the same call to every sender or receiver.

void RtpTransceiver::OnVideoFirstPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Received][Video]: " << "OnVideoFirstPacketReceived " << "ssrc=" << ssrc
                   << ", abs_tm=" << abs_tm;
  for (const auto& receiver : receivers_) receiver->wrapped_object()->OnVideoFirstPacketReceived(source, ssrc, abs_tm);
}

void RtpTransceiver::OnVideoFirstKeyFrameComplete(void* source, uint32_t ssrc, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Received][Video]: " << "OnVideoFirstKeyFrameComplete " << "ssrc=" << ssrc
                   << ", abs_tm=" << abs_tm;
  for (const auto& receiver : receivers_) {
    receiver->wrapped_object()->OnVideoFirstKeyFrameComplete(source, ssrc, abs_tm);
  }
}

void RtpTransceiver::OnVideoFirstFrameDecoded(void* source, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Received][Video]: " << "OnVideoFirstFrameDecoded  " << "abs_tm=" << abs_tm;
  for (const auto& receiver : receivers_) receiver->wrapped_object()->OnVideoFirstFrameDecoded(source, abs_tm);
}

void RtpTransceiver::OnAudioFirstPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Received][Audio]: " << "OnAudioFirstPacketReceived media_type:"
                   << static_cast<int>(media_type_) << ", ssrc=" << ssrc << ", abs_tm=" << abs_tm;
  for (const auto& receiver : receivers_) receiver->wrapped_object()->OnAudioFirstPacketReceived(source, ssrc, abs_tm);
}

void RtpTransceiver::OnVideoFirstFrameCapture(void* source, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: " << "OnVideoFirstFrameCapture  " << "abs_tm=" << abs_tm;
  for (const auto& sender : senders_) sender->wrapped_object()->OnVideoFirstFrameCapture(source, abs_tm);
}

void RtpTransceiver::OnVideoFirstFrameEncoded(void* source, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: " << "OnVideoFirstFrameEncoded  " << "abs_tm=" << abs_tm;
  for (const auto& sender : senders_) sender->wrapped_object()->OnVideoFirstFrameEncoded(source, abs_tm);
}

void RtpTransceiver::OnVideoFirstPacketSent(void* source, uint32_t ssrc, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: " << "OnVideoFirstPacketSent  " << "ssrc=" << ssrc
                   << ", abs_tm=" << abs_tm;
  for (const auto& sender : senders_) sender->wrapped_object()->OnVideoFirstPacketSent(source, ssrc, abs_tm);
}

void RtpTransceiver::OnVideoFirstFrameSent(void* source, uint32_t ssrc, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Video]: " << "OnVideoFirstFrameSent  " << "ssrc=" << ssrc
                   << ", abs_tm=" << abs_tm;
  for (const auto& sender : senders_) sender->wrapped_object()->OnVideoFirstFrameSent(source, ssrc, abs_tm);
}

void RtpTransceiver::OnAudioFirstPacketSent(void* source, uint32_t ssrc, int64_t abs_tm) {
  RTC_LOG(LS_INFO) << "[FirstFrame][Sent][Audio]: " << "OnAudioFirstPacketSent  " << "ssrc=" << ssrc
                   << ", abs_tm=" << abs_tm;
  for (const auto& sender : senders_) sender->wrapped_object()->OnAudioFirstPacketSent(source, ssrc, abs_tm);
}

}  // namespace vrtc
