// The signature of the SDK's API requests: 64 lower-case hexadecimal digits of
// HMAC-SHA256, keyed with the signing key's text, over the values of all
// parameters joined by "&" in ascending byte order of their keys.
//
//   std::map<std::string, std::string> params = {{"appid", "Effmakb"}, {"t", "1700"}};
//   params.emplace("sign", calcSign(params, GetApiSignKey()));
#ifndef VEXO_CLIENT_API_TOKENUTILS_H_
#define VEXO_CLIENT_API_TOKENUTILS_H_

#include <map>
#include <string>

namespace vexo {
namespace client {
namespace api {

std::string calcSign(const std::map<std::string, std::string>& params, const std::string& key);

}  // namespace api
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_API_TOKENUTILS_H_
