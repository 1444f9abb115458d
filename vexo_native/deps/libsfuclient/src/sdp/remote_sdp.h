// The remote session description a transport hands its peer connection: built
// from the server transport's ICE, DTLS, SCTP and SRTP parameters plus one
// media section per m-line, and written out by the SDP engine.
//
//   sfuclient::Sdp::RemoteSdp remote(ice, candidates, dtls, sctp, crypto);
//   remote.UpdateDtlsRole("client");
//   auto slot = remote.GetNextMediaSectionIdx();
//   remote.Send(offer_media, slot.reuseMid, offer_rtp, answer_rtp, &codec_options);
//   std::string sdp = remote.GetSdp();  // session version rises on every call
#ifndef VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_SDP_REMOTE_SDP_H_
#define VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_SDP_REMOTE_SDP_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "vexo_native/deps/libsfuclient/src/sdp/media_section.h"

namespace sfuclient {
namespace Sdp {

class RemoteSdp {
 public:
  struct MediaSectionSlot {
    uint64_t idx;
    std::string reuseMid;
  };

  // The mid of the one data-channel section a receive transport adds.
  static constexpr const char* kDataChannelMid = "datachannel";

  RemoteSdp();
  RemoteSdp(const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
            const nlohmann::json& dtlsParameters, const nlohmann::json& sctpParameters,
            const nlohmann::json& cryptoParameters);
  ~RemoteSdp();
  RemoteSdp(const RemoteSdp&) = delete;
  RemoteSdp& operator=(const RemoteSdp&) = delete;

  void UpdateIceParameters(const nlohmann::json& iceParameters);
  void UpdateDtlsRole(const std::string& role);
  // The first closed section's index and mid, or {section count, ""}.
  MediaSectionSlot GetNextMediaSectionIdx();
  void Send(const nlohmann::json& offerMediaObject, const std::string& reuseMid,
            nlohmann::json& offerRtpParameters, const nlohmann::json& answerRtpParameters,
            const nlohmann::json* codecOptions);
  void Receive(const std::string& mid, const std::string& kind, const std::string& reuseMid,
               const nlohmann::json& offerRtpParameters, const std::string& streamId,
               const std::string& trackId);
  void AddReceiveDataChannelSection();
  void SetSectionProtocol(MediaSection* section, bool data);
  // Takes ownership of `section`. An unknown reuse mid adds it instead.
  void ReplaceMediaSection(MediaSection* section, const std::string& reuseMid);
  void AddMediaSection(MediaSection* section);
  // The first section is only disabled: it owns the BUNDLE group. Unknown
  // mids are ignored.
  void CloseMediaSection(const std::string& mid);
  // Takes out the last section when its mid is `mid`, as if it had never
  // been added: for a section whose first negotiation failed, so the peer
  // connection never saw it. Returns false (nothing changes) otherwise.
  bool RemoveLastMediaSection(const std::string& mid);
  void RegenerateBundleMids();
  std::string GetSdp();

  // The session object as the SDP engine's writer reads it.
  const nlohmann::json& GetSessionObject() const { return sdpObject; }

 private:
  void BuildSession();

  nlohmann::json iceParameters;
  nlohmann::json iceCandidates;
  nlohmann::json dtlsParameters;
  nlohmann::json cryptoParameters;
  nlohmann::json sctpParameters;
  std::vector<std::unique_ptr<MediaSection>> mediaSections;
  std::map<std::string, uint64_t> midToIndex;
  std::string firstMid;
  nlohmann::json sdpObject;
};

}  // namespace Sdp
}  // namespace sfuclient

#endif  // VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_SDP_REMOTE_SDP_H_
