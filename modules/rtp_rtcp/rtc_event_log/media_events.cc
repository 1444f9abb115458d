/*
 * Defines the constructors and destructors of the event records whose members need more than an
 * inline initializer. The stream-config and audio-adaptation events take sole ownership of a heap
 * config. The RTP packet events keep a header-only copy of the packet plus its sizes.
 */
#include "modules/rtp_rtcp/rtc_event_log/media_events.h"

#include <utility>

#include "rtc_base/checks.h"

namespace vrtc {

RtcEventAudioNetworkAdaptation::RtcEventAudioNetworkAdaptation(
    std::unique_ptr<AudioEncoderRuntimeConfig> config)
    : config_(std::move(config)) {
  // The config must be non-null because config() dereferences it with no check; this check only
  // runs in debug builds.
  RTC_DCHECK(config_);
}
RtcEventAudioNetworkAdaptation::~RtcEventAudioNetworkAdaptation() = default;

RtcEventAudioReceiveStreamConfig::RtcEventAudioReceiveStreamConfig(
    std::unique_ptr<rtclog::StreamConfig> config)
    : config_(std::move(config)) {
  RTC_DCHECK(config_);
}
RtcEventAudioReceiveStreamConfig::~RtcEventAudioReceiveStreamConfig() = default;

RtcEventAudioSendStreamConfig::RtcEventAudioSendStreamConfig(
    std::unique_ptr<rtclog::StreamConfig> config)
    : config_(std::move(config)) {
  RTC_DCHECK(config_);
}
RtcEventAudioSendStreamConfig::~RtcEventAudioSendStreamConfig() = default;

RtcEventVideoReceiveStreamConfig::RtcEventVideoReceiveStreamConfig(
    std::unique_ptr<rtclog::StreamConfig> config)
    : config_(std::move(config)) {
  RTC_DCHECK(config_);
}
RtcEventVideoReceiveStreamConfig::~RtcEventVideoReceiveStreamConfig() = default;

RtcEventVideoSendStreamConfig::RtcEventVideoSendStreamConfig(
    std::unique_ptr<rtclog::StreamConfig> config)
    : config_(std::move(config)) {
  RTC_DCHECK(config_);
}
RtcEventVideoSendStreamConfig::~RtcEventVideoSendStreamConfig() = default;

namespace {

// The header bytes only: payload and padding are counted, not kept.
RtpPacket HeaderOnly(const RtpPacket& packet) {
  // Built with room for headers_size() bytes, so only the header is copied below.
  RtpPacket header(nullptr, packet.headers_size());
  header.CopyHeaderFrom(packet);
  return header;
}

}  // namespace

// The sizes come from the original packet, since header_ holds no payload or padding.
RtcEventRtpPacketIncoming::RtcEventRtpPacketIncoming(const RtpPacket& packet)
    : header_(HeaderOnly(packet)),
      payload_length_(packet.payload_size()),
      header_length_(packet.headers_size()),
      padding_length_(static_cast<uint8_t>(packet.padding_size())) {}
RtcEventRtpPacketIncoming::~RtcEventRtpPacketIncoming() = default;

RtcEventRtpPacketOutgoing::RtcEventRtpPacketOutgoing(const RtpPacket& packet,
                                                     int32_t probe_cluster_id)
    : header_(HeaderOnly(packet)),
      payload_length_(packet.payload_size()),
      header_length_(packet.headers_size()),
      padding_length_(static_cast<uint8_t>(packet.padding_size())),
      probe_cluster_id_(probe_cluster_id) {}
RtcEventRtpPacketOutgoing::~RtcEventRtpPacketOutgoing() = default;

}  // namespace vrtc
