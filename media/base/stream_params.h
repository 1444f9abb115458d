// The streams of a media section as negotiated in SDP: SSRCs and the groups
// that bind them, CNAME, media stream ids and RTP stream ids (RIDs); and the
// checks that keep application-given ids writable as SDP tokens.
//
//   rtcmedia::StreamParams stream;
//   stream.id = "video-track";
//   stream.add_ssrc(1111);
//   stream.AddFidSsrc(1111, 2222);   // retransmission of 1111
//   uint32_t rtx = 0;
//   stream.GetFidSsrc(1111, &rtx);   // 2222
#ifndef MEDIA_BASE_STREAM_PARAMS_H_
#define MEDIA_BASE_STREAM_PARAMS_H_

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace rtc {
class UniqueRandomIdGenerator;
}  // namespace rtc

namespace rtcmedia {

extern const char kSimSsrcGroupSemantics[];    // "SIM"
extern const char kFidSsrcGroupSemantics[];    // "FID"
extern const char kFecFrSsrcGroupSemantics[];  // "FEC-FR"
extern const char kFecRsSsrcGroupSemantics[];  // "FEC-RS"
extern const char kFecRqSsrcGroupSemantics[];  // "FEC-RQ"

enum class RidDirection : int32_t { kSend = 0, kReceive = 1 };

// One RTP stream id with its direction, payload types and restrictions.
struct RidDescription {
  RidDescription() = default;
  RidDescription(const std::string& rid, RidDirection direction)
      : rid(rid), direction(direction) {}
  bool operator==(const RidDescription& o) const {
    return rid == o.rid && direction == o.direction && payload_types == o.payload_types &&
           restrictions == o.restrictions;
  }

  std::string rid;
  RidDirection direction = RidDirection::kSend;
  std::vector<int> payload_types;
  std::map<std::string, std::string> restrictions;
};
using RidEntry = RidDescription;

struct SsrcGroup {
  SsrcGroup() = default;
  SsrcGroup(const std::string& semantics, const std::vector<uint32_t>& ssrcs)
      : semantics(semantics), ssrcs(ssrcs) {}
  bool operator==(const SsrcGroup& o) const {
    return semantics == o.semantics && ssrcs == o.ssrcs;
  }
  // Equal semantics and at least one SSRC.
  bool has_semantics(const std::string& semantics) const;

  std::string semantics;
  std::vector<uint32_t> ssrcs;
};

struct StreamParams {
  StreamParams();
  StreamParams(const StreamParams&);
  StreamParams(StreamParams&&);
  StreamParams& operator=(const StreamParams&);
  StreamParams& operator=(StreamParams&&);
  ~StreamParams();

  bool operator==(const StreamParams& o) const;

  uint32_t first_ssrc() const { return ssrcs.empty() ? 0 : ssrcs[0]; }
  bool has_ssrcs() const { return !ssrcs.empty(); }
  bool has_ssrc(uint32_t ssrc) const;
  void add_ssrc(uint32_t ssrc) { ssrcs.push_back(ssrc); }
  // The first group with those semantics (and an SSRC), or null.
  const SsrcGroup* get_ssrc_group(const std::string& semantics) const;

  // Appends `secondary` and the group {semantics, [primary, secondary]};
  // false, changing nothing, when `primary` is not one of ours.
  bool AddSecondarySsrc(const std::string& semantics, uint32_t primary, uint32_t secondary);
  bool AddFidSsrc(uint32_t primary, uint32_t fid) {
    return AddSecondarySsrc(kFidSsrcGroupSemantics, primary, fid);
  }
  bool AddFecFrSsrc(uint32_t primary, uint32_t fec) {
    return AddSecondarySsrc(kFecFrSsrcGroupSemantics, primary, fec);
  }
  bool AddFecRsSsrc(uint32_t primary, uint32_t fec) {
    return AddSecondarySsrc(kFecRsSsrcGroupSemantics, primary, fec);
  }
  bool AddFecRqSsrc(uint32_t primary, uint32_t fec) {
    return AddSecondarySsrc(kFecRqSsrcGroupSemantics, primary, fec);
  }
  bool GetSecondarySsrc(const std::string& semantics, uint32_t primary, uint32_t* secondary) const;
  bool GetFidSsrc(uint32_t primary, uint32_t* fid) const {
    return GetSecondarySsrc(kFidSsrcGroupSemantics, primary, fid);
  }
  // The "SIM" group's SSRCs, else the first SSRC (0 without any).
  void GetPrimarySsrcs(std::vector<uint32_t>* ssrcs) const;
  void GetFidSsrcs(const std::vector<uint32_t>& primary_ssrcs, std::vector<uint32_t>* fid) const;

  // Draws `num_layers` primary SSRCs ("SIM"-grouped when more than one),
  // then, per asked kind, one secondary per primary: all FID, then FEC-FR,
  // FEC-RS and FEC-RQ.
  void GenerateSsrcs(int num_layers,
                     bool generate_fid,
                     bool generate_fec_fr,
                     bool generate_fec_rs,
                     bool generate_fec_rq,
                     rtc::UniqueRandomIdGenerator* ssrc_generator);

  std::string first_stream_id() const { return stream_ids.empty() ? "" : stream_ids[0]; }
  // For logs: {id:video;ssrcs:[1,2];ssrc_groups:{semantics:FID;ssrcs:[1,2]};...}
  std::string ToString() const;

  std::string groupid;
  std::string id;
  std::vector<uint32_t> ssrcs;
  std::vector<SsrcGroup> ssrc_groups;
  std::string cname;
  // Whether the stream takes part in audio/video synchronisation.
  bool is_need_sync = true;
  std::vector<std::string> stream_ids;
  std::vector<RidDescription> rids;
};

// An id that is written into SDP as a token (track and stream ids): 1 to 64 characters of the token set of RFC 8830 / RFC 4566, so
// no blank, CR or LF can end up in a written description.
bool IsSdpTokenId(const std::string& id);
// A CNAME as RFC 5576 and RFC 3550 allow it ("user@host" included): 1 to 255
// bytes without NUL, CR, LF or blank, so it stays one field of one line.
bool IsSdpCname(const std::string& cname);
// A RID name: 1 to 16 ASCII letters or digits.
bool IsLegalRidName(const std::string& rid);
// Every id of `stream` that ends up in SDP is legal (empty ones are allowed,
// they are not written).
bool HasWritableIds(const StreamParams& stream);

}  // namespace rtcmedia

#endif  // MEDIA_BASE_STREAM_PARAMS_H_
