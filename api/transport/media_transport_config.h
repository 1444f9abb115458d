// vrtc::MediaTransportConfig: the media transport a channel should use
// instead of RTP, when there is one.
//
//   vrtc::MediaTransportConfig config;          // no media transport
//   RTC_LOG(LS_INFO) << config.DebugString();    // "{media_transport: null}"
#ifndef API_TRANSPORT_MEDIA_TRANSPORT_CONFIG_H_
#define API_TRANSPORT_MEDIA_TRANSPORT_CONFIG_H_

#include <stddef.h>

#include <string>

#include "absl/types/optional.h"

namespace vrtc {

class MediaTransportInterface;

struct MediaTransportConfig {
  MediaTransportConfig() = default;
  explicit MediaTransportConfig(MediaTransportInterface* media_transport)
      : media_transport(media_transport) {}

  // "{media_transport: (Transport)}" or "{media_transport: null}".
  std::string DebugString() const;

  // Not owned; null when none.
  MediaTransportInterface* media_transport = nullptr;
  // The largest RTP packet that fits one datagram, when a datagram
  // transport carries the media.
  absl::optional<size_t> rtp_max_packet_size;
};

}  // namespace vrtc

#endif  // API_TRANSPORT_MEDIA_TRANSPORT_CONFIG_H_
