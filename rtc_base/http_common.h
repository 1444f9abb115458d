// Answers to an HTTP proxy's authentication challenge (Basic and Digest), for
// the HTTPS proxy socket's CONNECT exchange.
//
//   std::unique_ptr<rtc::HttpAuthContext> context;  // one per connection
//   std::string response, auth_method;
//   switch (rtc::HttpAuthenticate(challenge, challenge_len, proxy, "CONNECT", dest,
//                                 user, password, &context, &response,
//                                 &auth_method)) {
//     case rtc::HAR_RESPONSE:    // send "Proxy-Authorization: " + response
//     case rtc::HAR_IGNORE:      // try the next challenge header
//     case rtc::HAR_CREDENTIALS: // missing or refused credentials
//     case rtc::HAR_ERROR:       // fail the connection
//   }
//
// A second challenge answered with the same context means the proxy refused
// what was sent and gives HAR_CREDENTIALS.
#ifndef RTC_BASE_HTTP_COMMON_H_
#define RTC_BASE_HTTP_COMMON_H_

#include <stddef.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtc_base/crypt_string.h"
#include "rtc_base/socket_address.h"

namespace rtc {

enum HttpAuthResult {
  HAR_RESPONSE = 0,     // `response` holds the answer
  HAR_IGNORE = 1,       // not for this context, or an unsupported scheme
  HAR_CREDENTIALS = 2,  // credentials missing or already refused
  HAR_ERROR = 3,        // the answer could not be computed
};

// (name, value) pairs of a challenge, in order.
using HttpAttribute = std::pair<std::string, std::string>;
using HttpAttributeList = std::vector<HttpAttribute>;

// The state of one authentication exchange: the scheme word of the
// challenge that started it.
class HttpAuthContext {
 public:
  explicit HttpAuthContext(const std::string& auth) : auth_method(auth) {}
  virtual ~HttpAuthContext() = default;

  std::string auth_method;
};

// Parses challenge text ("Digest realm=\"x\", nonce=abc") into attributes.
// A name ends at whitespace or at an "=" followed by a character other than
// "=" and whitespace, so Base64 padding stays in the name. Quoted values
// take a backslash as an escape.
void HttpParseAttributes(const char* data, size_t len, HttpAttributeList* attributes);

// The value of the first attribute named exactly `name` (case-sensitive),
// copied to `value` when given.
bool HttpHasAttribute(const HttpAttributeList& attributes, const std::string& name,
                      std::string* value);

// Answers `challenge`. `auth_method` is set to the challenge's scheme word
// (left as passed in when the challenge is empty). On HAR_RESPONSE a new
// context is stored in `context` and the answer in `response`; on any other
// result `context` and `response` are left as they were. `server` is not used.
HttpAuthResult HttpAuthenticate(const char* challenge, size_t len, const SocketAddress& server,
                                const std::string& method, const std::string& uri,
                                const std::string& username, const CryptString& password,
                                std::unique_ptr<HttpAuthContext>* context,
                                std::string* response, std::string* auth_method);

}  // namespace rtc

#endif  // RTC_BASE_HTTP_COMMON_H_
