// One fuzzing step over the RTCP packet code, shared by the bounded random
// test and the libFuzzer target: walk the bytes as a compound packet, parse
// each block with the class its packet type (and format or APP sub-type)
// names, and check that whatever parsed writes itself out at exactly its
// block length and reads back.
#ifndef MODULES_RTP_RTCP_TEST_RTCP_PACKET_FUZZ_TARGET_H_
#define MODULES_RTP_RTCP_TEST_RTCP_PACKET_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/source/rtcp_packet/description_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/own_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"

namespace vrtc {
namespace test {

// Stops the process on a broken invariant, so libFuzzer reports it too.
inline void RtcpFuzzCheck(bool condition) {
  if (!condition) abort();
}

// Writes into a buffer of exactly BlockLength bytes. Any call to the callback aborts, so a packet
// must go out in one pass, fill the buffer to its last byte and come out as a whole number of
// 32-bit words, since RTCP lengths count words.
inline std::vector<uint8_t> WriteRtcpPacket(const rtcp::RtcpPacket& packet) {
  std::vector<uint8_t> bytes(packet.BlockLength());
  size_t index = 0;
  const bool written = packet.Create(bytes.data(), &index, bytes.size(),
                                     [](absl::Span<const uint8_t>) { RtcpFuzzCheck(false); });
  RtcpFuzzCheck(written);
  RtcpFuzzCheck(index == bytes.size());
  RtcpFuzzCheck(bytes.size() % 4 == 0);
  return bytes;
}

// Writes `packet` and parses the bytes back into a fresh T.
template <typename T>
T RewriteAndReparse(const T& packet) {
  // T must be default-constructible and parse from a CommonHeader. The written bytes must form one
  // block whose header length covers all of them, so the reparse has nothing left over after it.
  const std::vector<uint8_t> bytes = WriteRtcpPacket(packet);
  rtcp::CommonHeader header;
  RtcpFuzzCheck(header.Parse(bytes.data(), bytes.size()));
  RtcpFuzzCheck(header.packet_size() == bytes.size());
  T again;
  RtcpFuzzCheck(again.Parse(header));
  return again;
}

// Parses the block as a generic APP packet and round-trips it, then hands a copy to the class its
// sub-type names. Most sub-types are only parsed, with no comparison against the original.
inline void FuzzAppBlock(const rtcp::CommonHeader& header) {
  rtcp::App app;
  if (!app.Parse(header)) return;
  RewriteAndReparse(app);
  switch (app.sub_type()) {
    case rtcp::RemoteEstimate::kSubType: {
      rtcp::RemoteEstimate estimate{rtcp::App(app)};
      // Setting the estimate it has just decoded runs the writer side on values the parser
      // accepted.
      if (estimate.ParseData()) estimate.SetEstimate(estimate.estimate());
      break;
    }
    case rtcp::RTCPReliablePacket::kSubType:
      // Parse returns null when the APP data does not decode. A decoded packet is only written,
      // not read back.
      if (std::unique_ptr<rtcp::RTCPReliablePacket> p = rtcp::RTCPReliablePacket::Parse(app)) {
        WriteRtcpPacket(*p);
      }
      break;
    case rtcp::RTCPReliableAck::kSubType:
      if (std::unique_ptr<rtcp::RTCPReliableAck> p = rtcp::RTCPReliableAck::Parse(app)) {
        WriteRtcpPacket(*p);
      }
      break;
    case rtcp::SendSideBweFeedback::kSubType: {
      rtcp::SendSideBweFeedback feedback{rtcp::App(app)};
      // A successful parse must leave the decoded feedback set.
      if (feedback.Parse()) RtcpFuzzCheck(feedback.send_side_bwe() != nullptr);
      break;
    }
    case rtcp::RemoteRecentRtpQualityStats::kSubType: {
      rtcp::RemoteRecentRtpQualityStats stats{rtcp::App(app)};
      stats.Parse();
      break;
    }
    case rtcp::RemoteBurstLossLengthEstimate::kSubType: {
      rtcp::RemoteBurstLossLengthEstimate estimate{rtcp::App(app)};
      estimate.Parse();
      break;
    }
    default:
      break;
  }
}

// Picks the class by packet type, and for RTPFB and PSFB by the format field too. Types and
// formats not listed are skipped. Beyond the byte checks in RewriteAndReparse, most cases compare
// one decoded field of the copy with the original.
inline void FuzzRtcpBlock(const rtcp::CommonHeader& header) {
  switch (header.type()) {
    case rtcp::SenderReport::kPacketType: {
      rtcp::SenderReport sr;
      if (sr.Parse(header)) RtcpFuzzCheck(RewriteAndReparse(sr).report_blocks() == sr.report_blocks());
      break;
    }
    case rtcp::ReceiverReport::kPacketType: {
      rtcp::ReceiverReport rr;
      if (rr.Parse(header)) RtcpFuzzCheck(RewriteAndReparse(rr).report_blocks() == rr.report_blocks());
      break;
    }
    case rtcp::Sdes::kPacketType: {
      rtcp::Sdes sdes;
      // Only the number of chunks is compared, not their contents.
      if (sdes.Parse(header)) RtcpFuzzCheck(RewriteAndReparse(sdes).chunks().size() == sdes.chunks().size());
      break;
    }
    case rtcp::Bye::kPacketType: {
      rtcp::Bye bye;
      if (bye.Parse(header)) RtcpFuzzCheck(RewriteAndReparse(bye).reason() == bye.reason());
      break;
    }
    case rtcp::App::kPacketType:
      FuzzAppBlock(header);
      break;
    case rtcp::ExtendedReports::kPacketType: {
      rtcp::ExtendedReports xr;
      if (xr.Parse(header)) RewriteAndReparse(xr);
      break;
    }
    case rtcp::Rtpfb::kPacketType:
      switch (header.fmt()) {
        case rtcp::Nack::kFeedbackMessageType: {
          rtcp::Nack nack;
          if (nack.Parse(header)) RewriteAndReparse(nack);
          break;
        }
        case rtcp::Tmmbr::kFeedbackMessageType: {
          rtcp::Tmmbr tmmbr;
          if (tmmbr.Parse(header)) RtcpFuzzCheck(RewriteAndReparse(tmmbr).requests() == tmmbr.requests());
          break;
        }
        case rtcp::Tmmbn::kFeedbackMessageType: {
          rtcp::Tmmbn tmmbn;
          if (tmmbn.Parse(header)) RtcpFuzzCheck(RewriteAndReparse(tmmbn).items() == tmmbn.items());
          break;
        }
        case rtcp::RapidResyncRequest::kFeedbackMessageType: {
          rtcp::RapidResyncRequest rrr;
          if (rrr.Parse(header)) RewriteAndReparse(rrr);
          break;
        }
        case rtcp::TransportFeedback::kFeedbackMessageType: {
          rtcp::TransportFeedback feedback;
          if (feedback.Parse(header)) {
            // The full parse's received packets and status count must survive a write and reparse
            // unchanged.
            const rtcp::TransportFeedback again = RewriteAndReparse(feedback);
            RtcpFuzzCheck(again.GetReceivedPackets() == feedback.GetReceivedPackets());
            RtcpFuzzCheck(again.GetPacketStatusCount() == feedback.GetPacketStatusCount());
            // Parsed no further than a sender's packets: the first statuses
            // of the whole parse, with the same packets as far as they go.
            const size_t limit = header.payload()[header.payload_size_bytes() - 1];
            // The last payload byte bounds a second, limited parse. For example, with a last byte
            // of 3 and 10 statuses in the full parse, the limited parse must report min(3, 10) = 3
            // statuses. Its received packets must then match the first entries of the full list in
            // sequence number, and in deltas too when the full parse kept timestamps.
            rtcp::TransportFeedback first;
            if (first.Parse(header, limit)) {
              RtcpFuzzCheck(first.GetPacketStatusCount() ==
                            std::min<size_t>(limit, feedback.GetPacketStatusCount()));
              const auto& all = feedback.GetReceivedPackets();
              const auto& some = first.GetReceivedPackets();
              RtcpFuzzCheck(some.size() <= all.size());
              for (size_t i = 0; i < some.size(); ++i) {
                RtcpFuzzCheck(some[i].sequence_number() == all[i].sequence_number());
                // Deltas match unless the whole parse lost its timestamps to
                // deltas cut off past the limit.
                RtcpFuzzCheck(!feedback.IncludeTimestamps() || some[i] == all[i]);
              }
              // The limited result must round-trip on its own as well.
              RewriteAndReparse(first);
            } else {
              // A limited parse may fail only when the limit is zero.
              RtcpFuzzCheck(limit == 0);
            }
          }
          break;
        }
        default:
          break;
      }
      break;
    case rtcp::Psfb::kPacketType:
      switch (header.fmt()) {
        case rtcp::Pli::kFeedbackMessageType: {
          rtcp::Pli pli;
          if (pli.Parse(header)) RewriteAndReparse(pli);
          break;
        }
        case rtcp::Fir::kFeedbackMessageType: {
          rtcp::Fir fir;
          if (fir.Parse(header)) RtcpFuzzCheck(RewriteAndReparse(fir).requests().size() == fir.requests().size());
          break;
        }
        case rtcp::Psfb::kAfbMessageType: {
          // Both classes use the AFB format, so each is tried on the same block, and whichever
          // accepts it is round-tripped and compared.
          rtcp::Remb remb;
          if (remb.Parse(header)) RtcpFuzzCheck(RewriteAndReparse(remb).bitrate_bps() == remb.bitrate_bps());
          rtcp::LossNotification lntf;
          if (lntf.Parse(header)) RtcpFuzzCheck(RewriteAndReparse(lntf).last_received() == lntf.last_received());
          break;
        }
        default:
          break;
      }
      break;
    case rtcp::RemoteSimulcastControl::kPacketType: {
      rtcp::RemoteSimulcastControl control;
      // Only written back out, which checks its length and word alignment.
      if (control.Parse(header)) WriteRtcpPacket(control);
      break;
    }
    case rtcp::UserRequest::kPacketType: {
      rtcp::UserRequest request;
      if (request.Parse(header)) {
        // Looks up the name of the parsed request type, then parses the bytes after the fixed
        // request header as an acknowledgement and ignores the result.
        rtcp::UserRequest::RequestTypeName(request.request_type());
        rtcp::UserRequestAck ack;
        ack.Parse(header.payload() + rtcp::UserRequest::kRequestHeaderLength,
                  header.payload_size_bytes() - rtcp::UserRequest::kRequestHeaderLength);
        WriteRtcpPacket(request);
      }
      break;
    }
    default:
      break;
  }
}

// Returns the number of block headers that parsed.
inline int FuzzRtcpPacketOnce(const uint8_t* data, size_t size) {
  // Walks the compound packet block by block, following each header's NextPacket, and stops at the
  // first header that fails to parse. A header whose NextPacket lies past the input end aborts,
  // which keeps the walk inside the buffer.
  const uint8_t* const end = data + size;
  rtcp::CommonHeader header;
  int blocks = 0;
  for (const uint8_t* next = data; next < end; next = header.NextPacket()) {
    if (!header.Parse(next, end - next)) break;
    RtcpFuzzCheck(header.NextPacket() <= end);
    ++blocks;
    FuzzRtcpBlock(header);
  }
  // The count covers parsed headers, not blocks whose class-specific parse succeeded.
  return blocks;
}

}  // namespace test
}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_TEST_RTCP_PACKET_FUZZ_TARGET_H_
