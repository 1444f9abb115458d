// The SDK's HTTP and HTTPS client: one client over cpp-httplib, configured as
// one of three generations ("v0", "v1", "v2") that differ in default
// time-outs, error names, User-Agent and diagnostics.
//
//   HttpClient client(HttpGeneration::kV2, "https://api.example.com:443");
//   client.set_compress(true);                        // gzip request bodies
//   HttpResult r = client.Post("/v1/x", {{"a", "1"}}, {}, body, "application/json");
//   if (!r.has_response) RTC_LOG(LS_ERROR) << "failed: " << r.error_name;
//
// Our code resolves the host name before every request (so resolution
// failures, the address list and each connect attempt are logged and raised
// as events) and pins the library to one address at a time. Every HTTPS
// request checks the server's chain against the trusted roots
// (rtc_base/ssl_roots.h) and its host name, with TLS 1.2 as the minimum.
// Decompressed response bodies are capped at kMaxResponseBodyBytes.
//
// Requests run synchronously on the calling thread; stop() may be called
// from any other thread and makes a request in progress end at once.
#ifndef VEXO_CLIENT_HTTP_HTTP_CLIENT_H_
#define VEXO_CLIENT_HTTP_HTTP_CLIENT_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
class Client;
}

namespace vexo {
namespace client {
namespace http {

enum class HttpGeneration { kV0 = 0, kV1 = 1, kV2 = 2 };

// "v2" selects v2, "v1" v1, anything else (the empty text included) v0.
HttpGeneration HttpGenerationFromConfig(const std::string& value);

// What distinguishes the generations.
struct HttpGenerationTraits {
  const char* name;             // "v0"
  const char* library_version;  // "0.10.3", sent as "cpp-httplib/<version>"
  int connect_timeout_s;
  int read_timeout_s;
  int write_timeout_s;
  size_t error_name_count;  // codes 0 .. count-1 have a name
};
const HttpGenerationTraits& GetHttpGenerationTraits(HttpGeneration generation);

// The generation's name for its error `code`; "Invalid" outside its table.
std::string HttpErrorName(HttpGeneration generation, int code);

// Decompressed response bodies larger than this end the request with an error.
constexpr size_t kMaxResponseBodyBytes = 16 * 1024 * 1024;

// Name resolution: fills `addresses` with numeric address texts for `node`
// and returns true, or returns false when the name does not resolve.
using HostResolver =
    std::function<bool(const std::string& node, int port, std::vector<std::string>* addresses)>;
// Numeric address texts of `node` in resolver order, through the resolver
// the clients use (the test resolver when set); false when it does not resolve.
bool ResolveHostAddresses(const std::string& node, std::vector<std::string>* addresses);
// Replaces the resolver of every client (system resolution when empty).
// Tests use it so that no request ever reaches a real DNS server.
void SetHostResolverForTesting(HostResolver resolver);

using HttpHeaders = std::multimap<std::string, std::string>;
using HttpParams = std::multimap<std::string, std::string>;

struct HttpResult {
  bool has_response = false;
  int status = -1;
  std::string body;
  HttpHeaders headers;
  // The generation's error code and name; 0 and its success name with a response.
  int error_code = 0;
  std::string error_name;
  // A clearer account of the failure when the error name alone says little
  // (the body cap), else empty.
  std::string detail;
};

class HttpClient {
 public:
  // `base_url` is scheme "://" host [":" port] (an IPv6 host in brackets).
  HttpClient(HttpGeneration generation, const std::string& base_url);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpGeneration generation() const { return generation_; }
  bool is_https() const { return https_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }

  void set_connection_timeout(int seconds, int microseconds = 0);
  void set_read_timeout(int seconds, int microseconds = 0);
  void set_write_timeout(int seconds, int microseconds = 0);
  // Gzip request bodies ("Content-Encoding: gzip").
  void set_compress(bool on) { compress_ = on; }

  // `params` travel as the query string, values percent-encoded.
  HttpResult Get(const std::string& path, const HttpParams& params, const HttpHeaders& headers);
  HttpResult Post(const std::string& path, const HttpParams& params, const HttpHeaders& headers,
                  const std::string& body, const std::string& content_type);
  // Sent without a body.
  HttpResult Delete(const std::string& path, const HttpParams& params,
                    const HttpHeaders& headers) {
    return Send("DELETE", path, params, headers, std::string(), std::string());
  }
  // Without query parameters (the event reporter's uploads).
  HttpResult Post(const std::string& path, const HttpHeaders& headers, const std::string& body,
                  const std::string& content_type) {
    return Post(path, HttpParams(), headers, body, content_type);
  }

  // Ends a request in progress on another thread at once (its result is an
  // error) and makes later requests of this client fail without traffic.
  void stop();

 private:
  HttpResult Send(const std::string& method, const std::string& path, const HttpParams& params,
                  const HttpHeaders& headers, const std::string& body,
                  const std::string& content_type);
  HttpResult Failure(int library_error, std::string detail) const;

  const HttpGeneration generation_;
  std::string base_url_;
  bool https_ = false;
  std::string host_;
  int port_ = 0;
  bool valid_base_ = false;
  bool compress_ = false;
  int connect_timeout_s_, connect_timeout_us_ = 0;
  int read_timeout_s_, read_timeout_us_ = 0;
  int write_timeout_s_, write_timeout_us_ = 0;
  std::unique_ptr<httplib::Client> client_;

  // The socket of the request in progress (a duplicate descriptor, so that
  // stop() never reaches a recycled descriptor number), or -1.
  std::mutex stop_mutex_;
  int active_socket_ = -1;
  bool stopped_ = false;
};

}  // namespace http
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_HTTP_HTTP_CLIENT_H_
