/*
 * Defines RtpPacketToSend's constructors, which pass the extension map and an optional capacity to
 * RtpPacket. Copy, move and destruction are defaulted, so send-path fields such as packet type and
 * simulcast index copy along with the base packet.
 */
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"

namespace vrtc {

RtpPacketToSend::RtpPacketToSend() = default;
RtpPacketToSend::RtpPacketToSend(const RtpHeaderExtensionMap* extensions)
    : RtpPacket(extensions) {}
RtpPacketToSend::RtpPacketToSend(const RtpHeaderExtensionMap* extensions, size_t capacity)
    : RtpPacket(extensions, capacity) {}
RtpPacketToSend::RtpPacketToSend(const RtpPacketToSend& packet) = default;
RtpPacketToSend::RtpPacketToSend(RtpPacketToSend&& packet) = default;
RtpPacketToSend& RtpPacketToSend::operator=(const RtpPacketToSend& packet) = default;
RtpPacketToSend& RtpPacketToSend::operator=(RtpPacketToSend&& packet) = default;
RtpPacketToSend::~RtpPacketToSend() = default;

}  // namespace vrtc
