/*
 * Negotiates SDES-keyed SRTP parameters for one media section. Offers and answers arrive through
 * ApplyCryptos together with their SDP type and source side. An offer is stored, and a provisional
 * or final answer is matched against it by crypto suite; each direction's suite is then resolved
 * and its inline key decoded into a buffer. A state field records which side offered and whether
 * an answer is pending, and every step checks it, so an answer with no pending offer is refused.
 */
#include "pc/srtp_filter.h"

#include <string.h>

#include "rtc_base/base64.h"
#include "rtc_base/logging.h"
#include "rtc_base/srtp_crypto_suites.h"
#include "rtc_base/ssl_stream_adapter.h"

namespace rtcmedia {
namespace {

constexpr char kInline[] = "inline:";

// The zeroing writes go through a volatile pointer so they are not dropped as dead stores before
// the string is cleared.
void WipeString(std::string* text) {
  volatile char* p = &(*text)[0];
  for (size_t i = 0; i < text->size(); ++i) p[i] = 0;
  text->clear();
}

}  // namespace

// Requires the "inline:" prefix, then decodes the rest as strict base64; the result must be
// exactly len bytes, so a key sized for another suite is refused. The temporary copy is wiped on
// both paths, and key is written only on success.
bool DecodeInlineKey(const std::string& key_params, uint8_t* key, size_t len) {
  if (key_params.compare(0, strlen(kInline), kInline) != 0) {
    RTC_LOG(LS_ERROR) << "missing inline:";
    return false;
  }
  std::string decoded;
  const std::string encoded = key_params.substr(strlen(kInline));
  if (!rtc::Base64DecodeFromArray(encoded.data(), encoded.size(), rtc::kBase64DecodeStrict,
                                  &decoded, nullptr) ||
      decoded.size() != len) {
    RTC_LOG(LS_ERROR) << "Failed to decode the SDES inline key: expected " << len
                      << " bytes of strict base64";
    WipeString(&decoded);
    return false;
  }
  memcpy(key, decoded.data(), len);
  WipeString(&decoded);
  return true;
}

SrtpFilter::SrtpFilter() = default;
SrtpFilter::~SrtpFilter() = default;

bool SrtpFilter::ApplyCryptos(const std::vector<CryptoAttribute>& cryptos, vrtc::SdpType type,
                              ContentSource source) {
  // Any type other than offer, provisional answer or answer returns false and leaves the state
  // unchanged.
  switch (type) {
    case vrtc::SdpType::kOffer:
      return TakeOffer(cryptos, source);
    case vrtc::SdpType::kPrAnswer:
      return TakeProvisionalAnswer(cryptos, source);
    case vrtc::SdpType::kAnswer:
      return TakeAnswer(cryptos, source);
    default:
      return false;
  }
}

// A new offer is allowed from either side when idle or active. The side that already has an offer
// pending may also send a replacement.
bool SrtpFilter::ExpectOffer(ContentSource source) const {
  return state_ == ST_INIT || state_ == ST_ACTIVE ||
         (source == CS_LOCAL && (state_ == ST_SENTOFFER || state_ == ST_SENTUPDATEDOFFER)) ||
         (source == CS_REMOTE &&
          (state_ == ST_RECEIVEDOFFER || state_ == ST_RECEIVEDUPDATEDOFFER));
}

// A remote answer is expected only when this side offered, including after a provisional answer. A
// local answer is expected only when the remote side offered.
bool SrtpFilter::ExpectAnswer(ContentSource source) const {
  if (source == CS_REMOTE) {
    return state_ == ST_SENTOFFER || state_ == ST_RECEIVEDPRANSWER_NO_CRYPTO ||
           state_ == ST_SENTUPDATEDOFFER || state_ == ST_RECEIVEDPRANSWER;
  }
  return state_ == ST_RECEIVEDOFFER || state_ == ST_SENTPRANSWER_NO_CRYPTO ||
         state_ == ST_RECEIVEDUPDATEDOFFER || state_ == ST_SENTPRANSWER;
}

bool SrtpFilter::TakeOffer(const std::vector<CryptoAttribute>& offer_params,
                           ContentSource source) {
  if (!ExpectOffer(source)) {
    RTC_LOG(LS_ERROR) << "Wrong state to update SRTP offer";
    return false;
  }
  offer_params_ = offer_params;
  // A repeated offer while one is pending replaces the stored parameters but keeps the state.
  if (state_ == ST_ACTIVE) {
    state_ = source == CS_LOCAL ? ST_SENTUPDATEDOFFER : ST_RECEIVEDUPDATEDOFFER;
  } else if (state_ == ST_INIT) {
    state_ = source == CS_LOCAL ? ST_SENTOFFER : ST_RECEIVEDOFFER;
  }
  return true;
}

bool SrtpFilter::TakeProvisionalAnswer(const std::vector<CryptoAttribute>& answer_params,
                                       ContentSource source) {
  return NegotiateAnswer(answer_params, source, false);
}

bool SrtpFilter::TakeAnswer(const std::vector<CryptoAttribute>& answer_params,
                            ContentSource source) {
  return NegotiateAnswer(answer_params, source, true);
}

bool SrtpFilter::NegotiateAnswer(const std::vector<CryptoAttribute>& answer_params,
                                 ContentSource source, bool final) {
  if (!ExpectAnswer(source)) {
    RTC_LOG(LS_ERROR) << "Invalid state for SRTP answer";
    return false;
  }
  // An empty final answer means no SRTP, so everything is reset to ST_INIT. An empty provisional
  // answer only records the no-crypto state and keeps the offer for the final answer.
  if (answer_params.empty()) {
    if (final) return ResetParams();
    state_ = source == CS_LOCAL ? ST_SENTPRANSWER_NO_CRYPTO : ST_RECEIVEDPRANSWER_NO_CRYPTO;
    return true;
  }
  CryptoAttribute selected;
  if (!NegotiateParams(answer_params, &selected)) return false;
  // When the answer is remote, this side was the offerer, so it sends with its own offered
  // parameters and receives with the answerer's. For a local answer the roles are reversed.
  const CryptoAttribute& new_send = source == CS_REMOTE ? selected : answer_params[0];
  const CryptoAttribute& new_recv = source == CS_REMOTE ? answer_params[0] : selected;
  if (!ApplySendParams(new_send) || !ApplyRecvParams(new_recv)) return false;
  RTC_LOG(LS_INFO) << "SRTP Send:" << new_send.suite;
  RTC_LOG(LS_INFO) << "SRTP Recv:" << new_recv.suite;
  // The applied parameters are updated only after both directions succeed. They feed ApplyParams'
  // no-op check on the next answer.
  applied_send_params_ = new_send;
  applied_recv_params_ = new_recv;
  if (final) {
    // A final answer drops the stored offer. A provisional answer keeps it so that a later final
    // answer can still be matched.
    offer_params_.clear();
    state_ = ST_ACTIVE;
  } else {
    state_ = source == CS_LOCAL ? ST_SENTPRANSWER : ST_RECEIVEDPRANSWER;
  }
  return true;
}

bool SrtpFilter::NegotiateParams(const std::vector<CryptoAttribute>& answer_params,
                                 CryptoAttribute* selected_params) {
  // An answer must carry exactly one crypto line, and an offer must be stored. The first offered
  // line with the same suite name is selected; no other fields are compared.
  const bool ok = answer_params.size() == 1 && !offer_params_.empty();
  RTC_LOG(LS_INFO) << "negotiate params: ret: " << ok
                   << " answer_params: size: " << answer_params.size()
                   << " offer_params_: size: " << offer_params_.size();
  if (!ok) {
    RTC_LOG(LS_WARNING) << "Invalid parameters in SRTP answer";
    return false;
  }
  for (const CryptoAttribute& offered : offer_params_) {
    if (offered.suite == answer_params[0].suite) {
      RTC_LOG(LS_INFO) << "selected_params success: suite: " << offered.suite;
      *selected_params = offered;
      return true;
    }
  }
  RTC_LOG(LS_WARNING) << "selected_params failed: suite";
  RTC_LOG(LS_WARNING) << "Invalid parameters in SRTP answer";
  return false;
}

bool SrtpFilter::ResetParams() {
  offer_params_.clear();
  applied_send_params_ = CryptoAttribute();
  applied_recv_params_ = CryptoAttribute();
  send_cipher_suite_ = absl::nullopt;
  recv_cipher_suite_ = absl::nullopt;
  send_key_.Clear();
  recv_key_.Clear();
  state_ = ST_INIT;
  return true;
}

namespace {

// Shared by both directions: suite id, key length and the decoded key.
bool ApplyParams(const CryptoAttribute& params, const CryptoAttribute& applied,
                 const char* direction, absl::optional<int>* suite,
                 rtc::ZeroOnFreeBuffer<uint8_t>* key) {
  // Reapplying identical suite and key text skips decoding and keeps the current key.
  if (applied.suite == params.suite && applied.key_params == params.key_params) {
    RTC_LOG(LS_INFO) << "Applying the same SRTP " << direction << " parameters again. No-op.";
    return true;
  }
  *suite = rtc::SrtpCryptoSuiteFromName(params.suite);
  if (*suite == rtc::kSrtpInvalidCryptoSuite) {
    RTC_LOG(LS_WARNING) << "Unknown crypto suite(s) received: " << direction
                        << " cipher_suite " << params.suite;
    return false;
  }
  if (*suite == rtc::kSrtpAeadSm4128Gcm) {
    // No SM4 in the SRTP library: the session would protect nothing.
    RTC_LOG(LS_ERROR) << "Refusing SDES crypto suite " << params.suite
                      << ": it would leave media without encryption and authentication";
    return false;
  }
  int key_len = 0;
  int salt_len = 0;
  if (!rtc::GetSrtpKeyAndSaltLengths(**suite, &key_len, &salt_len)) {
    RTC_LOG(LS_WARNING) << "Could not get lengths for crypto suite(s): " << direction
                        << " cipher_suite " << params.suite;
    return false;
  }
  // The inline key holds the key and salt together, so with a 16-byte key and a 14-byte salt it
  // must decode to exactly 30 bytes.
  key->SetSize(key_len + salt_len);
  return DecodeInlineKey(params.key_params, key->data(), key->size());
}

}  // namespace

bool SrtpFilter::ApplySendParams(const CryptoAttribute& send_params) {
  return ApplyParams(send_params, applied_send_params_, "send", &send_cipher_suite_, &send_key_);
}

bool SrtpFilter::ApplyRecvParams(const CryptoAttribute& recv_params) {
  return ApplyParams(recv_params, applied_recv_params_, "recv", &recv_cipher_suite_, &recv_key_);
}

}  // namespace rtcmedia
