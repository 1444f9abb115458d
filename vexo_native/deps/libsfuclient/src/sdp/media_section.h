// The media sections of the remote SDP that the SFU client layer composes for
// each transport's peer connection. A section owns the JSON media object of
// one m-line (the SDP engine's JSON model) and never writes SDP text itself;
// the owner copies GetObject() into its session and has sdpengine::write run.
//
//   sfuclient::Sdp::AnswerMediaSection answer(ice, candidates, dtls, sctp,
//                                            offer_media, offer_rtp, answer_rtp,
//                                            codec_options);
//   session["media"].push_back(answer.GetObject());
//
// AnswerMediaSection answers an m-line the local peer offered (local side
// sends, the section is "recvonly"); OfferMediaSection offers one stream the
// server sends ("sendonly") or the data channel's m-line.
#ifndef VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_SDP_MEDIA_SECTION_H_
#define VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_SDP_MEDIA_SECTION_H_

#include <string>

#include "nlohmann/json.hpp"

namespace sfuclient {
namespace Sdp {

class MediaSection {
 public:
  MediaSection(const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates);
  virtual ~MediaSection() = default;
  MediaSection(const MediaSection&) = delete;
  MediaSection& operator=(const MediaSection&) = delete;

  void SetIceParameters(const nlohmann::json& iceParameters);
  std::string GetMid();
  bool IsClosed();
  nlohmann::json& GetObject();
  // Inactive, but the port stays: the section keeps its place in BUNDLE.
  void Disable();
  // Inactive with port 0: the owner may reuse the section's index.
  void Close();
  virtual void SetDtlsRole(const std::string& role) = 0;

 protected:
  nlohmann::json mediaObject;
};

class AnswerMediaSection : public MediaSection {
 public:
  // `offerRtpParameters` receives the opus options that also belong in the
  // local offer ("sprop-stereo", "useinbandfec", "usedtx").
  AnswerMediaSection(const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
                     const nlohmann::json& dtlsParameters, const nlohmann::json& sctpParameters,
                     const nlohmann::json& offerMediaObject, nlohmann::json& offerRtpParameters,
                     const nlohmann::json& answerRtpParameters,
                     const nlohmann::json* codecOptions);
  void SetDtlsRole(const std::string& role) override;
};

class OfferMediaSection : public MediaSection {
 public:
  OfferMediaSection(const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
                    const nlohmann::json& dtlsParameters, const nlohmann::json& sctpParameters,
                    const std::string& mid, const std::string& kind,
                    const nlohmann::json& offerRtpParameters, const std::string& streamId,
                    const std::string& trackId);
  // An offer is always "actpass", whatever role the transport takes.
  void SetDtlsRole(const std::string& role) override;
};

// "video/H264" -> "H264"; the prefix is matched in any letter case, other
// prefixes stay.
std::string CodecNameFromMimeType(const std::string& mimeType);
// "a=1;b=x" from a codec's parameters, names in ascending byte order.
std::string CodecParameterString(const nlohmann::json& parameters);

}  // namespace Sdp
}  // namespace sfuclient

#endif  // VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_SDP_MEDIA_SECTION_H_
