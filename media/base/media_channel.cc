/*
 * Implements the parts of MediaChannel that are not left to subclasses, the text forms of the
 * parameter records, and the fixed answers of DataMediaChannel. A borrowed network interface, the
 * transport config and the DSCP value sit behind one mutex. Public sends and options lock it and
 * then pass through to the interface; the `...Locked` helpers run while it is already held. DSCP
 * is applied each time an interface is attached, so a value set before any interface exists takes
 * effect on attach. Each text form comes from a virtual ToStringMap chain in which every derived
 * record adds keys to its base's map.
 */
#include "media/base/media_channel.h"

#include <utility>

#include "api/frame_transformer_interface.h"
#include "api/rtp_receiver_interface.h"
#include "api/rtp_sender_interface.h"

namespace rtcmedia {
namespace {

// Each element needs a ToString(): two codecs give "[a, b]", an empty vector gives "[]".
template <class T>
std::string VectorToString(const std::vector<T>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += values[i].ToString();
  }
  out += "]";
  return out;
}

}  // namespace

// enable_dscp_ is const and fixed here; with the default constructor it is false, so
// ApplyDscpLocked always writes 0 whatever SetPreferredDscp stored.
MediaChannel::MediaChannel(const MediaConfig& config) : enable_dscp_(config.enable_dscp) {}
MediaChannel::MediaChannel() : enable_dscp_(false) {}
MediaChannel::~MediaChannel() = default;

// The config is replaced even when iface is null; applying DSCP then fails with -1 inside
// SetOptionLocked, and that result is discarded.
void MediaChannel::SetInterface(NetworkInterface* iface,
                                const vrtc::MediaTransportConfig& media_transport_config) {
  std::lock_guard<std::mutex> lock(network_interface_mutex_);
  network_interface_ = iface;
  media_transport_config_ = media_transport_config;
  ApplyDscpLocked();
}

// Unlike the interface, base_channel_ is read and written without the mutex.
void MediaChannel::SetBaseChannel(MediaChannelOwner* base_channel) { base_channel_ = base_channel; }
MediaChannelOwner* MediaChannel::GetBaseChannel() { return base_channel_; }

int MediaChannel::GetRtpSendTimeExtnId() const { return -1; }
// These hooks do nothing in the base; each by-value refptr releases its reference when the call
// returns.
void MediaChannel::SetFrameEncryptor(uint32_t, rtc::scoped_refptr<vrtc::FrameEncryptorInterface>) {}
void MediaChannel::SetEncoderStatsObserver(rtc::scoped_refptr<vrtc::EncoderStatsFeedback>) {}
void MediaChannel::SetSceneChangeObserver(rtc::scoped_refptr<vrtc::SceneChangeFeedback>) {}
void MediaChannel::SetFrameDecryptor(uint32_t, rtc::scoped_refptr<vrtc::FrameDecryptorInterface>) {}
void MediaChannel::SetFrameDecodedObserver(rtc::scoped_refptr<vrtc::DecoderStatsFeedback>) {}
void MediaChannel::SetEncoderToPacketizerFrameTransformer(
    uint32_t, rtc::scoped_refptr<vrtc::FrameTransformerInterface>) {}
void MediaChannel::SetDepacketizerToDecoderFrameTransformer(
    uint32_t, rtc::scoped_refptr<vrtc::FrameTransformerInterface>) {}

int MediaChannel::preferred_dscp() const {
  std::lock_guard<std::mutex> lock(network_interface_mutex_);
  return preferred_dscp_;
}

// Returned by value, so the caller holds a copy taken under the lock.
vrtc::MediaTransportConfig MediaChannel::media_transport_config() const {
  std::lock_guard<std::mutex> lock(network_interface_mutex_);
  return media_transport_config_;
}

// The null check and the call run under one lock, so a concurrent SetInterface cannot detach the
// interface between them; it waits until the send returns.
bool MediaChannel::SendPacket(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options) {
  std::lock_guard<std::mutex> lock(network_interface_mutex_);
  return network_interface_ != nullptr && network_interface_->SendPacket(packet, options);
}

bool MediaChannel::SendRtcp(rtc::CopyOnWriteBuffer* packet, const rtc::PacketOptions& options) {
  std::lock_guard<std::mutex> lock(network_interface_mutex_);
  return network_interface_ != nullptr && network_interface_->SendRtcp(packet, options);
}

// Locks and forwards; std::mutex is not recursive, so code already holding the lock
// (ApplyDscpLocked) must call SetOptionLocked instead.
int MediaChannel::SetOption(NetworkInterface::SocketType type, rtc::Socket::Option opt,
                            int option) {
  std::lock_guard<std::mutex> lock(network_interface_mutex_);
  return SetOptionLocked(type, opt, option);
}

int MediaChannel::SetPreferredDscp(int preferred_dscp) {
  std::lock_guard<std::mutex> lock(network_interface_mutex_);
  // The value is stored before it is applied. If no interface was attached, the call returns -1
  // but keeps the value; repeating the same value then returns 0 without retrying, and the next
  // SetInterface applies it.
  if (preferred_dscp == preferred_dscp_) return 0;
  preferred_dscp_ = preferred_dscp;
  return ApplyDscpLocked();
}

int MediaChannel::SetOptionLocked(NetworkInterface::SocketType type, rtc::Socket::Option opt,
                                  int option) {
  if (network_interface_ == nullptr) return -1;
  return network_interface_->SetOption(type, opt, option);
}

int MediaChannel::ApplyDscpLocked() {
  // With enable_dscp_ true and 34 stored, both sockets get 34; with enable_dscp_ false, both get
  // 0.
  const int value = enable_dscp_ ? preferred_dscp_ : 0;
  int ret = SetOptionLocked(NetworkInterface::ST_RTP, rtc::Socket::OPT_DSCP, value);
  // The result is RTP's error when RTP fails, otherwise RTCP's.
  if (ret == 0) ret = SetOptionLocked(NetworkInterface::ST_RTCP, rtc::Socket::OPT_DSCP, value);
  return ret;
}

// ToStringMap is virtual, so derived records add their keys. A std::map iterates in sorted key
// order; a default DataSendParameters prints "{codecs: [], extensions: [], extmap-allow-mixed:
// false, max_bandwidth_bps: -1, mid: <not set>}". The rtcp member is not part of the text.
template <class Codec>
std::string RtpParameters<Codec>::ToString() const {
  std::string out = "{";
  bool first = true;
  for (const auto& entry : ToStringMap()) {
    if (!first) out += ", ";
    first = false;
    out += entry.first;
    out += ": ";
    out += entry.second;
  }
  out += "}";
  return out;
}

template <class Codec>
std::map<std::string, std::string> RtpParameters<Codec>::ToStringMap() const {
  return {{"codecs", VectorToString(codecs)}, {"extensions", VectorToString(extensions)}};
}

template <class Codec>
std::map<std::string, std::string> RtpSendParameters<Codec>::ToStringMap() const {
  // Starts from the base map and adds keys to it; an empty mid prints as "<not set>".
  std::map<std::string, std::string> params = RtpParameters<Codec>::ToStringMap();
  params["max_bandwidth_bps"] = std::to_string(max_bandwidth_bps);
  params["mid"] = mid.empty() ? "<not set>" : mid;
  params["extmap-allow-mixed"] = extmap_allow_mixed ? "true" : "false";
  return params;
}

std::map<std::string, std::string> AudioSendParameters::ToStringMap() const {
  std::map<std::string, std::string> params = RtpSendParameters<AudioCodec>::ToStringMap();
  params["options"] = options.ToString();
  return params;
}

// Booleans print as "yes"/"no" here, but as "true"/"false" for extmap-allow-mixed.
std::map<std::string, std::string> VideoSendParameters::ToStringMap() const {
  std::map<std::string, std::string> params = RtpSendParameters<VideoCodec>::ToStringMap();
  params["conference_mode"] = conference_mode ? "yes" : "no";
  return params;
}

// The header declares these extern, so other files use these member definitions and do not
// instantiate them again.
template struct RtpParameters<AudioCodec>;
template struct RtpParameters<VideoCodec>;
template struct RtpParameters<RtpDataCodec>;
template struct RtpSendParameters<AudioCodec>;
template struct RtpSendParameters<VideoCodec>;
template struct RtpSendParameters<RtpDataCodec>;

DataMediaChannel::DataMediaChannel() = default;
DataMediaChannel::DataMediaChannel(const MediaConfig& config) : MediaChannel(config) {}
DataMediaChannel::~DataMediaChannel() = default;

// Always MEDIA_TYPE_DATA, for every data channel.
MediaType DataMediaChannel::media_type() const { return MEDIA_TYPE_DATA; }
void DataMediaChannel::OnNetworkRouteChanged(const std::string&, const rtc::NetworkRoute&) {}
vrtc::E2eDelayInfo DataMediaChannel::GetE2EDelay(uint32_t) { return vrtc::E2eDelayInfo(); }
void DataMediaChannel::SetStreamId(uint32_t, const std::string&) {}

// Default-constructed parameters, whatever the SSRC.
vrtc::RtpParameters DataMediaChannel::GetRtpSendParameters(uint32_t) const {
  return vrtc::RtpParameters();
}

vrtc::RTCError DataMediaChannel::SetRtpSendParameters(uint32_t, const vrtc::RtpParameters&) {
  return vrtc::RTCError(vrtc::RTCErrorType::UNSUPPORTED_OPERATION);
}

bool DataMediaChannel::GetStats() { return true; }

}  // namespace rtcmedia
