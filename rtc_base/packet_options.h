// Options that travel with every outgoing packet from the media channels down
// to the packet sockets: the DSCP to mark it with, the id reported back to
// send-side bandwidth estimation, what to stamp into it just before it leaves,
// and its traffic type.
//
//   rtc::PacketOptions options(/*media_packet_type=*/2, /*is_audio=*/true);
//   options.packet_id = transport_sequence_number;
//   socket->SendTo(data, size, remote, options);  // options.packet_type is
//                                                 // rtc::kPacketTypeAudioRtx
//
// The traffic type selects the DSCP code point of UDP sockets and whether the
// ICE channel also sends the packet over its redundant connection; the same
// numbers index the traffic-rate statistics (rtc::PacketTypeName).
#ifndef RTC_BASE_PACKET_OPTIONS_H_
#define RTC_BASE_PACKET_OPTIONS_H_

#include <stdint.h>

#include <vector>

#include "absl/strings/string_view.h"
#include "rtc_base/network/sent_packet.h"

namespace rtc {

// Traffic type of a packet. 0 to 13 have names (rtc::PacketTypeName); 14 is
// what media packets of an unrecognised kind get.
enum PacketType : int32_t {
  kPacketTypeAudioRtp = 0,
  kPacketTypeAudioRtx = 1,
  kPacketTypeAudioFec = 2,
  kPacketTypeVideoRtp = 3,
  kPacketTypeVideoRtx = 4,
  kPacketTypeVideoFec = 5,
  kPacketTypeDataRtp = 6,
  kPacketTypeRtcp = 7,
  kPacketTypeStun = 8,
  kPacketTypeDtls = 9,
  kPacketTypeSctp = 10,
  kPacketTypePadding = 11,
  kPacketTypeDetect = 12,
  kPacketTypeIcmp = 13,
  kPacketTypeUnclassified = 14,
};

// Media-level packet kinds, as the media channels hand them to the
// (media_packet_type, is_audio) constructor.
enum MediaPacketType : int32_t {
  kMediaPacketAudioRtp = 0,
  kMediaPacketVideoRtp = 1,
  kMediaPacketRtx = 2,
  kMediaPacketFec = 3,
  kMediaPacketPadding = 4,
  kMediaPacketOther = 5,
  kMediaPacketIcmp = 6,
};

// Parameters for writing the send time into the packet's RTP header extension
// and then re-computing its SRTP authentication tag.
struct PacketTimeUpdateParams {
  PacketTimeUpdateParams();
  PacketTimeUpdateParams(const PacketTimeUpdateParams& other);
  PacketTimeUpdateParams& operator=(const PacketTimeUpdateParams& other);
  ~PacketTimeUpdateParams();

  // Header-extension id to stamp the send time in; -1 = none.
  int rtp_sendtime_extension_id = -1;
  std::vector<char> srtp_auth_key;
  int srtp_auth_tag_len = -1;
  int64_t srtp_packet_index = -1;
};

struct PacketOptions {
  // DSCP unchanged, no id, nothing to stamp, type kPacketTypeUnclassified.
  PacketOptions();
  // The media channels' form: the traffic type follows from the media-level
  // kind and whether the channel is a voice channel. RTP, padding and ICMP
  // keep their type on both; RTX and FEC become the audio or video type;
  // other kinds become kPacketTypeUnclassified.
  PacketOptions(int media_packet_type, bool is_audio);
  PacketOptions(const PacketOptions& other);
  PacketOptions& operator=(const PacketOptions& other);
  ~PacketOptions();

  // DSCP value for the socket; -1 leaves it unchanged.
  int dscp = -1;
  // Reported back to send-side bandwidth estimation; -1 = none.
  int64_t packet_id = -1;
  PacketTimeUpdateParams packet_time_params;
  // Reported with the sent-packet notification.
  PacketInfo info_signaled_after_sent;
  int packet_type = kPacketTypeUnclassified;
};

// Traffic type for a media-level packet kind on a voice (is_audio) or video
// channel.
int PacketTypeFromMediaPacketType(int media_packet_type, bool is_audio);

// Transport-header bytes the size accounting adds per packet: 20 for "tcp"
// and "ssltcp", 8 (the UDP header) for any other protocol name.
int ProtocolHeaderOverhead(absl::string_view protocol);

}  // namespace rtc

#endif  // RTC_BASE_PACKET_OPTIONS_H_
