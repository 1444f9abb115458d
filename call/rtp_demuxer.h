// vrtc::RtpDemuxer: picks the sink of every received RTP packet from rules
// made of a MID, an RSID, SSRCs and payload types, and learns SSRC bindings
// from the packets it routes, so that later packets of an SSRC follow the
// first one even without header extensions.
//
//   vrtc::RtpDemuxer demuxer;
//   vrtc::RtpDemuxerCriteria criteria;
//   criteria.mid = "audio";
//   criteria.payload_types = {111};
//   demuxer.AddSink(criteria, &voice_channel);   // false on a conflict
//   demuxer.AddSink(/*ssrc=*/0x1234, &rtx_stream);
//   if (!demuxer.OnRtpPacket(packet))
//     RTC_LOG(LS_WARNING) << "no sink for " << vrtc::RtpDemuxer::DescribePacket(packet);
//
// Resolution order: MID (when MID routing is on), then (MID, RSID); packets
// carrying a MID are never routed by SSRC or payload type. Without a MID:
// RSID, then SSRC, then a payload type with exactly one sink.
//
// No lock: the owner serialises every call (vrtc::RtpStreamReceiverController
// wraps one under a lock). Sinks are not owned.
#ifndef CALL_RTP_DEMUXER_H_
#define CALL_RTP_DEMUXER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <utility>

#include "call/rtp_packet_sink_interface.h"

namespace vrtc {

class RtpPacketReceived;

struct RtpDemuxerCriteria {
  std::string mid;   // empty: none
  std::string rsid;  // empty: none
  std::set<uint32_t> ssrcs;
  std::set<uint8_t> payload_types;
};

class RtpDemuxer {
 public:
  // At most this many SSRC entries (rules and learned bindings together);
  // the latched MID and RSID tables are capped the same way, since a peer
  // chooses every SSRC it sends.
  static constexpr size_t kMaxSsrcBindings = 1000;

  RtpDemuxer();
  ~RtpDemuxer();
  RtpDemuxer(const RtpDemuxer&) = delete;
  RtpDemuxer& operator=(const RtpDemuxer&) = delete;

  // False, with nothing changed, when the criteria conflict with a rule or
  // binding already held.
  bool AddSink(const RtpDemuxerCriteria& criteria, RtpPacketSinkInterface* sink);
  bool AddSink(uint32_t ssrc, RtpPacketSinkInterface* sink);
  // Whether the sink stood in any table. Latched MIDs and RSIDs stay.
  bool RemoveSink(const RtpPacketSinkInterface* sink);

  // Whether a sink was found; that sink's OnRtpPacket has run when this
  // returns.
  bool OnRtpPacket(const RtpPacketReceived& packet);

  // "PT=<pt> SSRC=<ssrc>" with " MID=", " RSID=", " RRSID=" for the
  // extensions the packet carries.
  static std::string DescribePacket(const RtpPacketReceived& packet);

  // The stream receiver controller routes by RSID, SSRC and payload type
  // only.
  void set_use_mid(bool use_mid) { use_mid_ = use_mid; }

  size_t NumSsrcBindingsForTesting() const { return sink_by_ssrc_.size(); }
  size_t NumLatchedMidsForTesting() const { return mid_by_ssrc_.size(); }
  size_t NumLatchedRsidsForTesting() const { return rsid_by_ssrc_.size(); }

 private:
  bool CriteriaWouldConflict(const RtpDemuxerCriteria& criteria) const;
  RtpPacketSinkInterface* ResolveSink(const RtpPacketReceived& packet);
  // Remembers the MID or RSID a packet of `ssrc` carried, or gives the one
  // remembered when `value` is empty.
  const std::string* Latch(std::map<uint32_t, std::string>* table, uint32_t ssrc,
                           const std::string& value, bool* warned);
  void BindSsrc(uint32_t ssrc, RtpPacketSinkInterface* sink);
  void RefreshKnownMids();

  std::map<std::string, RtpPacketSinkInterface*> sink_by_mid_;
  std::map<uint32_t, RtpPacketSinkInterface*> sink_by_ssrc_;
  std::multimap<uint8_t, RtpPacketSinkInterface*> sinks_by_payload_type_;
  std::map<std::pair<std::string, std::string>, RtpPacketSinkInterface*> sink_by_mid_and_rsid_;
  std::map<std::string, RtpPacketSinkInterface*> sink_by_rsid_;
  std::set<std::string> known_mids_;
  std::map<uint32_t, std::string> mid_by_ssrc_;
  std::map<uint32_t, std::string> rsid_by_ssrc_;
  bool use_mid_ = true;
  bool warned_mid_latch_limit_ = false;
  bool warned_rsid_latch_limit_ = false;
};

}  // namespace vrtc

#endif  // CALL_RTP_DEMUXER_H_
