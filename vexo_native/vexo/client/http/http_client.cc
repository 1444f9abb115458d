// GCC 12 with AddressSanitizer warns falsely about std::function members
// inside std::regex, which the library's client constructor uses. Set before
// any include, as the warning points into the standard headers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "vexo_native/vexo/client/http/http_client.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <utility>

#include "rtc_base/openssl.h"  // BoringSSL before the library's OpenSSL includes
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/ssl_roots.h"

#include <httplib.h>

namespace vexo {
namespace client {
namespace http {
namespace {

// The library's own error numbering (its enum) that every generation maps from.
static_assert(static_cast<int>(httplib::Error::ConnectionTimeout) == 13,
              "the error table below assumes the library's 14 error codes");

// v0 error names, indexed by the library's error number (14 entries).
const char* const kV0ErrorNames[] = {
    "Success",  "Unknown",       "Connection",          "BindIPAddress",
    "Read",     "Write",         "ExceedRedirectCount", "Canceled",
    "SSLConnection", "SSLLoadingCerts", "SSLServerVerification",
    "UnsupportedMultipartBoundaryChars", "Compression", "ConnectionTimeout"};

// v2 error names (16 entries). Host-name verification sits at 11, so every library error after
// SSLServerVerification moves up one place here.
const char* const kV2ErrorNames[] = {"Success (no error)",
                                     "Unknown",
                                     "Could not establish connection",
                                     "Failed to bind IP address",
                                     "Failed to read connection",
                                     "Failed to write connection",
                                     "Maximum redirect count exceeded",
                                     "Connection handling canceled",
                                     "SSL connection failed",
                                     "SSL certificate loading failed",
                                     "SSL server verification failed",
                                     "SSL server hostname verification failed",
                                     "Unsupported HTTP multipart boundary characters",
                                     "Compression failed",
                                     "Connection timed out",
                                     "Proxy connection failed"};

// v1 has v2's texts without the host-name verification entry.
const char* const kV1ErrorNames[] = {"Success (no error)",
                                     "Unknown",
                                     "Could not establish connection",
                                     "Failed to bind IP address",
                                     "Failed to read connection",
                                     "Failed to write connection",
                                     "Maximum redirect count exceeded",
                                     "Connection handling canceled",
                                     "SSL connection failed",
                                     "SSL certificate loading failed",
                                     "SSL server verification failed",
                                     "Unsupported HTTP multipart boundary characters",
                                     "Compression failed",
                                     "Connection timed out",
                                     "Proxy connection failed"};

// Indexed by the generation's enum value in GetHttpGenerationTraits, so the rows must stay in enum
// order. The last field is each name table's size (14, 15, 16), which HttpErrorName uses as its
// bound.
const HttpGenerationTraits kTraits[] = {
    {"v0", "0.10.3", 30, 5, 5, sizeof(kV0ErrorNames) / sizeof(kV0ErrorNames[0])},
    {"v1", "0.17.3", 30, 5, 5, sizeof(kV1ErrorNames) / sizeof(kV1ErrorNames[0])},
    {"v2", "0.19.0", 300, 300, 5, sizeof(kV2ErrorNames) / sizeof(kV2ErrorNames[0])},
};

// The entry right after SSLServerVerification (10) in kV2ErrorNames.
constexpr int kV2HostnameVerificationCode = 11;

// The generation's code for one of the library's errors.
int GenerationCode(HttpGeneration generation, httplib::Error error) {
  // Example: Compression is 12 in the library. It stays 12 for v0 ("Compression") and v1
  // ("Compression failed"), and becomes 13 for v2, which also reads "Compression failed".
  int code = static_cast<int>(error);
  if (generation == HttpGeneration::kV2 &&
      code > static_cast<int>(httplib::Error::SSLServerVerification)) {
    ++code;  // v2 numbers host-name verification on its own
  }
  return code;
}

std::mutex& ResolverMutex() {
  static std::mutex mutex;
  return mutex;
}
HostResolver& TestResolver() {
  static HostResolver resolver;
  return resolver;
}

// Returns true when the lookup succeeds, even if no address could be turned into numeric text.
// Send treats an empty list as a resolution failure.
bool SystemResolve(const std::string& node, int port, std::vector<std::string>* addresses) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(node.c_str(), service.c_str(), &hints, &result) != 0) return false;
  for (addrinfo* rp = result; rp != nullptr; rp = rp->ai_next) {
    char text[NI_MAXHOST];
    if (getnameinfo(rp->ai_addr, rp->ai_addrlen, text, sizeof(text), nullptr, 0,
                    NI_NUMERICHOST) == 0) {
      addresses->push_back(text);
    }
  }
  freeaddrinfo(result);
  return true;
}

// The test resolver is copied under the lock and called after the lock is released, so a slow
// resolver never holds the mutex, and replacing it meanwhile does not affect a call in progress.
bool Resolve(const std::string& node, int port, std::vector<std::string>* addresses) {
  HostResolver resolver;
  {
    std::lock_guard<std::mutex> lock(ResolverMutex());
    resolver = TestResolver();
  }
  return resolver ? resolver(node, port, addresses) : SystemResolve(node, port, addresses);
}

bool ConfigSwitchOn(const char* key) { return GetConfigValue(key) == "true"; }

// Posts an rtcError event with the code and message.
void RaiseError(const std::string& code, const std::string& message) {
  std::vector<std::string> fields = {code, message, "", "1004"};
  PostRtcEvent("rtcError", 0, fields);
}

// Logs the TLS handshake's progress (installed only with the debug switch).
void OnSslInfo(const SSL* ssl, int where, int ret) {
  // Writes the handshake's progress, alerts and the negotiated version and cipher to the info log.
  const char* side = (where & SSL_ST_CONNECT)  ? "SSL_client"
                     : (where & SSL_ST_ACCEPT) ? "SSL_server"
                                               : "undefined";
  if (where & SSL_CB_LOOP) {
    RTC_LOG(LS_INFO) << "on_ssl_callback: " << side << ": " << SSL_state_string_long(ssl);
  } else if (where & SSL_CB_ALERT) {
    std::string type = SSL_alert_type_string(ret);
    const char* level = type == "W" ? "warning" : type == "F" ? "fatal" : "undefined";
    RTC_LOG(LS_INFO) << "on_ssl_callback: " << ((where & SSL_CB_READ) ? "read" : "write")
                     << ": SSL3 alert " << ": " << level << ": "
                     << SSL_alert_desc_string_long(ret);
  } else if (where & SSL_CB_EXIT) {
    if (ret == 0) {
      RTC_LOG(LS_INFO) << "on_ssl_callback: " << side << ": failed in "
                       << SSL_state_string_long(ssl);
    } else if (ret < 0) {
      RTC_LOG(LS_INFO) << "on_ssl_callback: " << side << ": error in "
                       << SSL_state_string_long(ssl);
    }
  } else if (where & SSL_CB_HANDSHAKE_START) {
    RTC_LOG(LS_INFO) << "on_ssl_callback: " << ": handshake start";
  } else if (where & SSL_CB_HANDSHAKE_DONE) {
    const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
    RTC_LOG(LS_INFO) << "on_ssl_callback: " << ": handshake done, negotiated tls version:"
                     << SSL_get_version(ssl)
                     << " cipher suite:" << (cipher ? SSL_CIPHER_get_name(cipher) : "");
  }
}

// TLS writes go through write(2), which raises SIGPIPE on a socket the peer
// (or stop()) has shut down; that would end the application. The signal is
// blocked on the requesting thread for the request and a pending one is
// consumed afterwards.
class ScopedSigpipeSuppression {
 public:
  // Records whether SIGPIPE was already pending before blocking it, so the destructor only
  // consumes a signal raised during the request.
  ScopedSigpipeSuppression() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask_);
  }
  ~ScopedSigpipeSuppression() {
    // A signal pending from before is left in place and is delivered once the old mask is
    // restored.
    if (!was_pending_) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        // A zero timeout makes sigtimedwait take the pending signal without waiting; it is retried
        // only if interrupted.
        timespec zero = {0, 0};
        while (sigtimedwait(&set, nullptr, &zero) == -1 && errno == EINTR) {
        }
      }
    }
    // Restoring the mask last means no SIGPIPE from the request can be delivered in between.
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  ScopedSigpipeSuppression(const ScopedSigpipeSuppression&) = delete;
  ScopedSigpipeSuppression& operator=(const ScopedSigpipeSuppression&) = delete;

 private:
  sigset_t old_mask_;
  bool was_pending_ = false;
};

// Compresses the whole input in a single deflate call; returns false unless the stream finished.
bool Gzip(const std::string& in, std::string* out) {
  z_stream stream{};
  // A window of 31 (15 plus 16) makes zlib write a gzip header and trailer instead of a zlib
  // wrapper.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return false;
  }
  // deflateBound plus 32 bytes of room leaves enough space for Z_FINISH to complete in one call;
  // the string is then cut to total_out.
  out->resize(deflateBound(&stream, in.size()) + 32);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = reinterpret_cast<Bytef*>(&(*out)[0]);
  stream.avail_out = static_cast<uInt>(out->size());
  int rc = deflate(&stream, Z_FINISH);
  out->resize(stream.total_out);
  deflateEnd(&stream);
  return rc == Z_STREAM_END;
}

// Splits scheme "://" host [":" port]; false for anything else.
bool ParseBase(const std::string& base, bool* https, std::string* host, int* port) {
  size_t sep = base.find("://");
  if (sep == std::string::npos) return false;
  std::string scheme = base.substr(0, sep);
  if (scheme != "http" && scheme != "https") return false;
  *https = scheme == "https";
  std::string rest = base.substr(sep + 3);
  std::string port_text;
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos) return false;
    *host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port_text = rest.substr(1);
    }
  } else {
    size_t colon = rest.find(':');
    *host = rest.substr(0, colon);
    if (colon != std::string::npos) port_text = rest.substr(colon + 1);
  }
  if (host->empty() || host->find_first_of("/?#@ ") != std::string::npos) return false;
  if (port_text.empty()) {
    *port = *https ? 443 : 80;
    return true;
  }
  // At most 5 digits and digits only, so stoi cannot throw or overflow; the range is checked
  // after.
  if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *port = std::stoi(port_text);
  return *port > 0 && *port <= 65535;
}

}  // namespace

// Anything other than "v1" or "v2", including empty, selects v0.
HttpGeneration HttpGenerationFromConfig(const std::string& value) {
  if (value == "v2") return HttpGeneration::kV2;
  if (value == "v1") return HttpGeneration::kV1;
  return HttpGeneration::kV0;
}

const HttpGenerationTraits& GetHttpGenerationTraits(HttpGeneration generation) {
  return kTraits[static_cast<int>(generation)];
}

// Codes outside the generation's table are named "Invalid".
std::string HttpErrorName(HttpGeneration generation, int code) {
  const HttpGenerationTraits& traits = GetHttpGenerationTraits(generation);
  if (code < 0 || static_cast<size_t>(code) >= traits.error_name_count) return "Invalid";
  switch (generation) {
    case HttpGeneration::kV0:
      return kV0ErrorNames[code];
    case HttpGeneration::kV1:
      return kV1ErrorNames[code];
    case HttpGeneration::kV2:
      return kV2ErrorNames[code];
  }
  return "Invalid";
}

bool ResolveHostAddresses(const std::string& node, std::vector<std::string>* addresses) {
  return Resolve(node, 0, addresses);
}

void SetHostResolverForTesting(HostResolver resolver) {
  std::lock_guard<std::mutex> lock(ResolverMutex());
  TestResolver() = std::move(resolver);
}

// Timeouts start from the generation's traits and can be changed with the setters before Send. An
// invalid base leaves client_ null, and every Send then fails with a connection error.
HttpClient::HttpClient(HttpGeneration generation, const std::string& base_url)
    : generation_(generation), base_url_(base_url) {
  const HttpGenerationTraits& traits = GetHttpGenerationTraits(generation);
  connect_timeout_s_ = traits.connect_timeout_s;
  read_timeout_s_ = traits.read_timeout_s;
  write_timeout_s_ = traits.write_timeout_s;
  valid_base_ = ParseBase(base_url, &https_, &host_, &port_);
  if (!valid_base_) {
    RTC_LOG(LS_ERROR) << "http client: not a base url (scheme://host[:port]): " << base_url;
    return;
  }
  client_ = std::make_unique<httplib::Client>(base_url);
  // Every request opens a fresh connection and redirects are not followed, so each request reaches
  // only the configured host.
  client_->set_keep_alive(false);
  client_->set_follow_location(false);
  client_->set_decompress(true);
  if (!https_) return;

  SSL_CTX* ctx = client_->ssl_context();
  if (ctx == nullptr) {
    RTC_LOG(LS_ERROR) << "http client: no TLS context for " << base_url;
    valid_base_ = false;
    return;
  }
  // Older protocol versions are never offered, whatever the switches say.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (generation != HttpGeneration::kV0) {
    if (ConfigSwitchOn("enable_httplib_tls13")) {
      // Only v1 and v2 react to these switches; v0 keeps the TLS 1.2 minimum set above.
      SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    }
    if (ConfigSwitchOn("enable_httplib_debug")) SSL_CTX_set_info_callback(ctx, &OnSslInfo);
  }
  if (!rtc::LoadBuiltinSSLRootCertificates(ctx)) {
    RTC_LOG(LS_ERROR) << "http client: no trusted root certificate; HTTPS requests will fail";
  }
  // Server certificates are checked against the loaded roots. If loading failed, HTTPS requests
  // fail verification.
  client_->enable_server_certificate_verification(true);
}

HttpClient::~HttpClient() = default;

void HttpClient::set_connection_timeout(int seconds, int microseconds) {
  connect_timeout_s_ = seconds;
  connect_timeout_us_ = microseconds;
}
void HttpClient::set_read_timeout(int seconds, int microseconds) {
  read_timeout_s_ = seconds;
  read_timeout_us_ = microseconds;
}
void HttpClient::set_write_timeout(int seconds, int microseconds) {
  write_timeout_s_ = seconds;
  write_timeout_us_ = microseconds;
}

HttpResult HttpClient::Get(const std::string& path, const HttpParams& params,
                           const HttpHeaders& headers) {
  return Send("GET", path, params, headers, std::string(), std::string());
}

HttpResult HttpClient::Post(const std::string& path, const HttpParams& params,
                            const HttpHeaders& headers, const std::string& body,
                            const std::string& content_type) {
  return Send("POST", path, params, headers, body, content_type);
}

// Marks the client as stopped: any later Send fails with Canceled, and no code here clears the
// flag. Shutting down the duplicated descriptor also shuts down the socket it shares with the
// request, which wakes up a blocking read or write.
void HttpClient::stop() {
  std::lock_guard<std::mutex> lock(stop_mutex_);
  stopped_ = true;
  if (active_socket_ >= 0) {
    RTC_LOG(LS_INFO) << "httplib shutdown_socket";
    shutdown(active_socket_, SHUT_RDWR);
  } else {
    RTC_LOG(LS_INFO) << "httplib close_socket";
  }
}

// Converts a library error into the generation's numbering and name, with an optional detail text.
HttpResult HttpClient::Failure(int library_error, std::string detail) const {
  HttpResult result;
  result.error_code = GenerationCode(generation_, static_cast<httplib::Error>(library_error));
  result.error_name = HttpErrorName(generation_, result.error_code);
  result.detail = std::move(detail);
  return result;
}

// Resolves the host, then tries each address in turn with the host name pinned to that address. A
// failed connection moves on to the next address, except after a connect timeout or a stop. Any
// failure after connecting ends the attempt. Returns the first answer or the last error.
HttpResult HttpClient::Send(const std::string& method, const std::string& path,
                            const HttpParams& params, const HttpHeaders& headers,
                            const std::string& body, const std::string& content_type) {
  if (!valid_base_) {
    return Failure(static_cast<int>(httplib::Error::Connection), "invalid base url");
  }
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    if (stopped_) return Failure(static_cast<int>(httplib::Error::Canceled), "client stopped");
  }
  const bool v1 = generation_ == HttpGeneration::kV1;
  const bool v2 = generation_ == HttpGeneration::kV2;
  // v0 writes none of the diagnostic log lines; v1 and v2 do. Only v2 can raise debug events.
  const bool diagnostics = v1 || v2;
  const bool debug = v2 && ConfigSwitchOn("enable_httplib_debug");
  const std::string port_text = std::to_string(port_);

  if (diagnostics) {
    RTC_LOG(LS_INFO) << "httplib create_socket: host=" << host_ << " ip:" << "" << " port:"
                     << port_ << " addr family:" << AF_UNSPEC << " sock flags:" << 0;
  }
  std::vector<std::string> addresses;
  // Both a failed lookup and an empty address list are reported as Connection errors.
  if (!Resolve(host_, port_, &addresses) || addresses.empty()) {
    if (debug) RaiseError("31001016", "dns_resolve_failed:" + host_);
    return Failure(static_cast<int>(httplib::Error::Connection), "name resolution failed");
  }
  if (v1) {
    RTC_LOG(LS_INFO) << "httplib getaddrinfo ok: host=" << host_;
  } else if (debug) {
    std::string list;
    for (const std::string& a : addresses) list += (list.empty() ? "" : "|") + a;
    RTC_LOG(LS_INFO) << "httplib getaddrinfo ok: host=" << host_ << " dns_results:" << list;
  }

  httplib::Request request;
  request.method = method;
  httplib::Params query(params.begin(), params.end());
  // The query parameters are appended to the path only when there are some, so an unsigned request
  // keeps its path unchanged.
  request.path = query.empty() ? path : httplib::append_query_params(path, query);
  for (const auto& h : headers) request.headers.emplace(h.first, h.second);
  // The user agent names the generation's library version, for example cpp-httplib/0.10.3 for v0.
  request.headers.emplace(
      "User-Agent",
      std::string("cpp-httplib/") + GetHttpGenerationTraits(generation_).library_version);
  if (method == "POST") {
    if (!content_type.empty()) request.headers.emplace("Content-Type", content_type);
    // The whole body is compressed in memory before sending; a gzip failure ends the request with
    // a Compression error.
    if (compress_) {
      RTC_LOG(LS_INFO) << "HttpLib before compress data_length = " << body.size();
      if (!Gzip(body, &request.body)) {
        return Failure(static_cast<int>(httplib::Error::Compression), "gzip failed");
      }
      request.headers.emplace("Content-Encoding", "gzip");
    } else {
      request.body = body;
    }
  }

  client_->set_connection_timeout(connect_timeout_s_, connect_timeout_us_);
  client_->set_read_timeout(read_timeout_s_, read_timeout_us_);
  client_->set_write_timeout(write_timeout_s_, write_timeout_us_);

  // Covers every attempt below, so a write on a socket shut down by the peer or by stop() cannot
  // end the process.
  ScopedSigpipeSuppression no_sigpipe;
  int sockets_made = 0;
  httplib::Error last_error = httplib::Error::Connection;
  for (const std::string& address : addresses) {
    bool socket_made = false;
    // The client connects to this address while the Host header and TLS name stay host_, so
    // certificate checks still use the host name.
    client_->set_hostname_addr_map({{host_, address}});
    client_->set_socket_options([&](int sock) {
      socket_made = true;
      if (diagnostics) {
        RTC_LOG(LS_INFO) << "httplib create socket succ, host=" << host_ << " sock:" << sock
                         << " create_cnt:" << sockets_made;
      }
      ++sockets_made;
      if (v1) {
        std::vector<std::string> fields = {"1001", std::to_string(sock)};
        PostRtcEvent("httpSock", 0, fields);
      }
      std::lock_guard<std::mutex> lock(stop_mutex_);
      // A duplicate of the socket is kept for stop(). If stop() already ran, the new socket is
      // shut down before it is used.
      active_socket_ = fcntl(sock, F_DUPFD_CLOEXEC, 0);
      if (stopped_) shutdown(sock, SHUT_RDWR);
    });

    // A fresh copy for each attempt, because the receiver below refers to this iteration's locals.
    httplib::Request attempt = request;
    std::string received;
    bool too_large = false;
    attempt.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
      // Refusing a chunk that would pass kMaxResponseBodyBytes aborts the receive, and too_large
      // is set.
      if (received.size() + size > kMaxResponseBodyBytes) {
        too_large = true;
        return false;
      }
      received.append(data, size);
      return true;
    };
    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    // errno is cleared so saved_errno reflects only this attempt's socket error.
    errno = 0;
    bool ok = client_->send(attempt, response, error);
    int saved_errno = errno;
    bool stopped;
    {
      std::lock_guard<std::mutex> lock(stop_mutex_);
      // The duplicate is closed and cleared under the lock, so stop() never shuts down a
      // descriptor that has been closed or reused.
      if (active_socket_ >= 0) close(active_socket_);
      active_socket_ = -1;
      stopped = stopped_;
    }
    client_->set_socket_options(nullptr);

    if (ok) {
      if (diagnostics) {
        RTC_LOG(LS_INFO) << "httplib create client socket connecting done! wait socket error:" << 0;
        RTC_LOG(LS_INFO) << "httplib create client socket connect succ!";
      }
      HttpResult result;
      result.has_response = true;
      result.status = response.status;
      result.body = std::move(received);
      for (const auto& h : response.headers) result.headers.emplace(h.first, h.second);
      result.error_name = HttpErrorName(generation_, 0);
      return result;
    }
    last_error = error;
    // No socket means this address could not be used at all, so the next one is tried.
    if (error == httplib::Error::Connection || error == httplib::Error::ConnectionTimeout) {
      if (!socket_made) {
        if (v2) {
          RTC_LOG(LS_INFO) << "httplib create socket failed! node:" << address
                           << " errno:" << saved_errno;
          if (debug) {
            RaiseError("31001017", "create_socket_failed:" + address +
                                       " errno:" + std::to_string(saved_errno));
          }
        } else if (v1) {
          RTC_LOG(LS_INFO) << "httplib create socket failed! host=" << host_
                           << " errno:" << saved_errno;
        }
        if (stopped) break;
        continue;
      }
      if (diagnostics) {
        RTC_LOG(LS_INFO) << "httplib create client socket connecting done! wait socket error:"
                         << GenerationCode(generation_, error);
      }
      if (stopped) break;  // our own stop(), not the server's refusal
      if (debug) {
        RaiseError("31001018", "connect_failed:" + host_ + ":" + port_text + " ip:" + address);
      }
      if (diagnostics) RTC_LOG(LS_INFO) << "httplib close_socket";
      // After a connect timeout, no further address is tried.
      if (error == httplib::Error::ConnectionTimeout) break;
      continue;
    }
    // The connection was made; the request failed later.
    if (diagnostics) {
      RTC_LOG(LS_INFO) << "httplib create client socket connecting done! wait socket error:" << 0;
      RTC_LOG(LS_INFO) << "httplib create client socket connect succ!";
    }
    if (error == httplib::Error::SSLConnection && debug) {
      RaiseError("31001019", "ssl_connect_failed:" + host_ + ":" + port_text + " error:" +
                                 HttpErrorName(generation_, GenerationCode(generation_, error)));
    }
    // The result carries the error the library reported for the aborted receive, with the size
    // limit as its detail.
    if (too_large) {
      RTC_LOG(LS_ERROR) << "http response body from " << host_ << " exceeds "
                        << kMaxResponseBodyBytes << " bytes; dropped";
      return Failure(static_cast<int>(error), "response body larger than " +
                                                  std::to_string(kMaxResponseBodyBytes) +
                                                  " bytes");
    }
    // If the chain verified but verification still failed, the host name did not match; v2 reports
    // this with its own code 11.
    if (error == httplib::Error::SSLServerVerification && v2 &&
        client_->get_openssl_verify_result() == X509_V_OK) {
      HttpResult result;
      result.error_code = kV2HostnameVerificationCode;
      result.error_name = HttpErrorName(generation_, result.error_code);
      return result;
    }
    return Failure(static_cast<int>(error), stopped ? "client stopped" : "");
  }
  // Reached only when every address failed to connect. The result carries the last error and
  // whether stop() was called.
  std::lock_guard<std::mutex> lock(stop_mutex_);
  return Failure(static_cast<int>(last_error), stopped_ ? "client stopped" : "");
}

}  // namespace http
}  // namespace client
}  // namespace vexo
