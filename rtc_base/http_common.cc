#include "rtc_base/http_common.h"

#include <ctype.h>
#include <stdint.h>
#include <string.h>

// Before any TLS-library header.
#include "rtc_base/openssl.h"

#include <openssl/mem.h>

#include "absl/strings/match.h"
#include "rtc_base/base64.h"
#include "rtc_base/buffer.h"
#include "rtc_base/helpers.h"
#include "rtc_base/message_digest.h"
#include "rtc_base/string_encode.h"

namespace rtc {
namespace {

// Random bytes behind a Digest client nonce; hex-encoded they give the usual
// 32 characters.
constexpr size_t kClientNonceBytes = 16;
// The request count of the first (and only) answer per nonce.
constexpr char kNonceCount[] = "00000001";

bool IsSpace(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// Wraps `str` in double quotes, escaping double quotes and backslashes.
std::string Quote(const std::string& str) {
  std::string result;
  result.reserve(str.size() + 2);
  result.push_back('"');
  for (char c : str) {
    if (c == '"' || c == '\\') result.push_back('\\');
    result.push_back(c);
  }
  result.push_back('"');
  return result;
}

// Wipes text derived from the password before it is freed.
void Wipe(std::string* text) {
  if (!text->empty()) OPENSSL_cleanse(&(*text)[0], text->size());
  text->clear();
}

std::string Md5Hex(const void* data, size_t len) {
  uint8_t digest[16];
  const size_t digest_len = ComputeDigest(DIGEST_MD5, data, len, digest, sizeof(digest));
  std::string hex = HexEncode(reinterpret_cast<const char*>(digest), digest_len);
  OPENSSL_cleanse(digest, sizeof(digest));
  return hex;
}

std::string Md5Hex(const std::string& text) { return Md5Hex(text.data(), text.size()); }

// `prefix` followed by the password, in a buffer that is wiped when it goes
// away, so the clear password never sits in an ordinary string.
ZeroOnFreeBuffer<char> PrefixAndPassword(const std::string& prefix, const CryptString& password) {
  const size_t password_len = password.GetLength();
  // One more byte for the terminator CopyTo writes.
  ZeroOnFreeBuffer<char> buffer(prefix.size() + password_len + 1);
  memcpy(buffer.data(), prefix.data(), prefix.size());
  password.CopyTo(buffer.data() + prefix.size(), /*nullterminate=*/true);
  buffer.SetSize(prefix.size() + password_len);
  return buffer;
}

}  // namespace

void HttpParseAttributes(const char* data, size_t len, HttpAttributeList* attributes) {
  size_t pos = 0;
  while (true) {
    while (pos < len && IsSpace(data[pos])) ++pos;
    if (pos >= len) return;

    // The name runs to whitespace, or to an "=" that starts a value: one
    // followed by a character other than "=" and whitespace. Other "="
    // characters (Base64 padding, "realm= x") belong to the name.
    const size_t start = pos;
    while (pos < len && !IsSpace(data[pos])) {
      if (data[pos] == '=' && pos + 1 < len && data[pos + 1] != '=' && !IsSpace(data[pos + 1])) {
        break;
      }
      ++pos;
    }
    HttpAttribute attribute;
    attribute.first.assign(data + start, data + pos);

    if (pos < len && data[pos] == '=') {
      ++pos;
      if (pos < len && data[pos] == '"') {
        // Quoted: up to the next unescaped quote; a backslash takes the next
        // character literally, and a backslash at the very end is kept.
        while (++pos < len) {
          if (data[pos] == '"') {
            ++pos;
            break;
          }
          if (data[pos] == '\\' && pos + 1 < len) ++pos;
          attribute.second.push_back(data[pos]);
        }
      } else {
        while (pos < len && !IsSpace(data[pos]) && data[pos] != ',') {
          attribute.second.push_back(data[pos++]);
        }
      }
    }
    attributes->push_back(std::move(attribute));
    if (pos < len && data[pos] == ',') ++pos;
  }
}

bool HttpHasAttribute(const HttpAttributeList& attributes, const std::string& name,
                      std::string* value) {
  for (const HttpAttribute& attribute : attributes) {
    if (attribute.first == name) {
      if (value) *value = attribute.second;
      return true;
    }
  }
  return false;
}

HttpAuthResult HttpAuthenticate(const char* challenge, size_t len,
                                const SocketAddress& /*server*/, const std::string& method,
                                const std::string& uri, const std::string& username,
                                const CryptString& password,
                                std::unique_ptr<HttpAuthContext>* context,
                                std::string* response, std::string* auth_method) {
  HttpAttributeList args;
  HttpParseAttributes(challenge, len, &args);
  if (!args.empty()) *auth_method = args[0].first;

  if (*context && (*context)->auth_method != *auth_method) return HAR_IGNORE;

  if (absl::EqualsIgnoreCase(*auth_method, "basic")) {
    // An existing context means the proxy refused what was already sent.
    if (*context || username.empty()) return HAR_CREDENTIALS;

    ZeroOnFreeBuffer<char> credentials = PrefixAndPassword(username + ":", password);
    std::string encoded;
    Base64Encode(credentials.data(), credentials.size(), &encoded);
    *response = *auth_method + " " + encoded;
    Wipe(&encoded);
    context->reset(new HttpAuthContext(*auth_method));
    return HAR_RESPONSE;
  }

  if (absl::EqualsIgnoreCase(*auth_method, "digest")) {
    if (*context || username.empty()) return HAR_CREDENTIALS;

    // The client nonce must be unpredictable: random bytes, hex-encoded.
    std::string nonce_bytes;
    if (!CreateRandomData(kClientNonceBytes, &nonce_bytes)) return HAR_ERROR;
    const std::string cnonce = HexEncode(nonce_bytes);
    const std::string nc = kNonceCount;

    std::string realm, nonce, qop, opaque;
    HttpHasAttribute(args, "realm", &realm);
    HttpHasAttribute(args, "nonce", &nonce);
    const bool has_qop = HttpHasAttribute(args, "qop", &qop);
    const bool has_opaque = HttpHasAttribute(args, "opaque", &opaque);

    std::string middle;
    if (has_qop) {
      // Only "auth" is answered, whatever the proxy offered.
      qop = "auth";
      middle = nonce + ":" + nc + ":" + cnonce + ":" + qop;
    } else {
      middle = nonce;
    }

    std::string ha1;
    {
      ZeroOnFreeBuffer<char> a1 = PrefixAndPassword(username + ":" + realm + ":", password);
      ha1 = Md5Hex(a1.data(), a1.size());
    }
    const std::string a2 = method + ":" + uri;
    const std::string ha2 = Md5Hex(a2);
    std::string to_digest = ha1 + ":" + middle + ":" + ha2;
    const std::string digest = Md5Hex(to_digest);
    Wipe(&ha1);
    Wipe(&to_digest);

    std::string answer = *auth_method;
    answer += " username=" + Quote(username);
    answer += ", realm=" + Quote(realm);
    answer += ", nonce=" + Quote(nonce);
    answer += ", uri=" + Quote(uri);
    if (has_qop) {
      answer += ", qop=" + qop;
      answer += ", nc=" + nc;
      answer += ", cnonce=" + Quote(cnonce);
    }
    answer += ", response=\"" + digest + "\"";
    if (has_opaque) answer += ", opaque=" + Quote(opaque);

    *response = std::move(answer);
    context->reset(new HttpAuthContext(*auth_method));
    return HAR_RESPONSE;
  }

  return HAR_IGNORE;
}

}  // namespace rtc
