// rtcmedia::SrtpFilter: SDES key negotiation. It follows the offer/answer
// exchange of SDP "crypto" lines, picks the parameters both sides agreed on
// and derives the send and receive suites and master keys that the SRTP
// transport is then keyed with.
//
//   rtcmedia::SrtpFilter filter;
//   filter.ApplyCryptos(local_offer_cryptos, vrtc::SdpType::kOffer, rtcmedia::CS_LOCAL);
//   filter.ApplyCryptos(remote_answer_cryptos, vrtc::SdpType::kAnswer, rtcmedia::CS_REMOTE);
//   if (filter.IsActive()) {
//     transport->ApplyRtpKeys(*filter.send_cipher_suite(), filter.send_key().data(), ...);
//   }
//
// Keys are never logged: only suite names are. Key buffers are wiped when
// they are resized or released. Network thread only.
#ifndef PC_SRTP_FILTER_H_
#define PC_SRTP_FILTER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/jsep.h"
#include "p2p/base/transport_description.h"
#include "rtc_base/buffer.h"

namespace rtcmedia {

// Who made a description: this side (local) or the peer (remote).
enum ContentSource { CS_LOCAL = 0, CS_REMOTE = 1 };

// Decodes the "inline:<base64>" key parameter of a crypto line into exactly
// `len` bytes at `key`. Strict base64; the temporary decoded copy is wiped.
// False, with an error log that holds no key material, otherwise.
bool DecodeInlineKey(const std::string& key_params, uint8_t* key, size_t len);

class SrtpFilter {
 public:
  enum State {
    ST_INIT = 0,
    ST_SENTOFFER = 1,
    ST_RECEIVEDOFFER = 2,
    ST_SENTPRANSWER_NO_CRYPTO = 3,
    ST_RECEIVEDPRANSWER_NO_CRYPTO = 4,
    ST_ACTIVE = 5,
    ST_SENTUPDATEDOFFER = 6,
    ST_RECEIVEDUPDATEDOFFER = 7,
    ST_SENTPRANSWER = 8,
    ST_RECEIVEDPRANSWER = 9,
  };

  SrtpFilter();
  ~SrtpFilter();

  bool IsActive() const { return state_ >= ST_ACTIVE; }
  State state() const { return state_; }

  // An offer goes to TakeOffer, a provisional answer to
  // TakeProvisionalAnswer, an answer to TakeAnswer; other types give false.
  bool ApplyCryptos(const std::vector<CryptoAttribute>& cryptos, vrtc::SdpType type,
                    ContentSource source);

  bool TakeOffer(const std::vector<CryptoAttribute>& offer_params, ContentSource source);
  bool TakeProvisionalAnswer(const std::vector<CryptoAttribute>& answer_params,
                             ContentSource source);
  bool TakeAnswer(const std::vector<CryptoAttribute>& answer_params, ContentSource source);

  absl::optional<int> send_cipher_suite() const { return send_cipher_suite_; }
  absl::optional<int> recv_cipher_suite() const { return recv_cipher_suite_; }
  const rtc::ZeroOnFreeBuffer<uint8_t>& send_key() const { return send_key_; }
  const rtc::ZeroOnFreeBuffer<uint8_t>& recv_key() const { return recv_key_; }

 private:
  bool ExpectOffer(ContentSource source) const;
  bool ExpectAnswer(ContentSource source) const;
  bool NegotiateAnswer(const std::vector<CryptoAttribute>& answer_params, ContentSource source,
                       bool final);
  bool NegotiateParams(const std::vector<CryptoAttribute>& answer_params,
                       CryptoAttribute* selected_params);
  bool ResetParams();
  bool ApplySendParams(const CryptoAttribute& send_params);
  bool ApplyRecvParams(const CryptoAttribute& recv_params);

  State state_ = ST_INIT;
  std::vector<CryptoAttribute> offer_params_;
  CryptoAttribute applied_send_params_;
  CryptoAttribute applied_recv_params_;
  absl::optional<int> send_cipher_suite_;
  absl::optional<int> recv_cipher_suite_;
  rtc::ZeroOnFreeBuffer<uint8_t> send_key_;
  rtc::ZeroOnFreeBuffer<uint8_t> recv_key_;
};

}  // namespace rtcmedia

#endif  // PC_SRTP_FILTER_H_
