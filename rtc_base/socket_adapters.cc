/*
 * Implements socket adapters that run a handshake over a wrapped socket before handing it to the
 * owner: a fixed pseudo-TLS greeting exchange, an HTTP CONNECT exchange with a proxy, and a SOCKS5
 * negotiation. The proxy exchange includes authentication, reconnection and skipping response
 * bodies. All three build on BufferedReadAdapter: while buffering is on, read events are drained
 * into a fixed buffer and passed to the subclass's ProcessInput, and the owner's Send and Recv are
 * refused with EWOULDBLOCK. When a handshake completes, the subclass turns buffering off and
 * raises the connect event. If bytes beyond the handshake remain, it also raises a read event, so
 * the owner's Recv gets them from the buffer first. Failures close the adapter and raise the close
 * event instead.
 */
#include "rtc_base/socket_adapters.h"

#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

#include "rtc_base/buffer.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/internal/pseudo_tls_greeting.h"
#include "rtc_base/logging.h"

namespace rtc {
namespace {

// The read buffer of each handshake adapter. A handshake that fills it without completing loses
// the buffered bytes on the next read event.
constexpr size_t kHandshakeBufferSize = 1024;
// SOCKS5 carries names and credentials behind one length byte.
constexpr size_t kMaxSocksFieldLength = 255;

// Wipes a string that held a credential before it is released.
void WipeString(std::string* text) {
  // Stores through a volatile pointer count as observable, so the zeroing is kept even though the
  // string is cleared right after. An empty string simply skips the loop.
  volatile char* p = &(*text)[0];
  for (size_t i = 0; i < text->size(); ++i) p[i] = 0;
  text->clear();
}

// The request as it may be logged: the credential of a Proxy-Authorization
// header is left out.
std::string RedactProxyAuthorization(const std::string& request) {
  static const char kHeader[] = "Proxy-Authorization: ";
  std::string redacted = request;
  size_t start = redacted.find(kHeader);
  if (start == std::string::npos) return redacted;
  // Skips past the header name, keeping it and the line end: "Proxy-Authorization: Basic abc\r\n"
  // becomes "Proxy-Authorization: <hidden>\r\n". The match is case-sensitive and covers the first
  // such header.
  start += sizeof(kHeader) - 1;
  size_t end = redacted.find("\r\n", start);
  // Without a line end, the credential runs to the end of the text.
  if (end == std::string::npos) end = redacted.size();
  redacted.replace(start, end - start, "<hidden>");
  return redacted;
}

bool StartsWithIgnoringCase(const char* text, size_t len, const char* prefix) {
  const size_t prefix_len = strlen(prefix);
  // The length check rejects a line shorter than the prefix before any comparison.
  return len >= prefix_len && strncasecmp(text, prefix, prefix_len) == 0;
}

// A Content-Length value: decimal digits after optional blanks, nothing
// else, no overflow.
bool ParseContentLength(const char* text, size_t* value) {
  while (*text == ' ' || *text == '\t') ++text;
  // At least one digit is required, so an empty or blank value is rejected.
  if (*text < '0' || *text > '9') return false;
  size_t result = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    const size_t digit = static_cast<size_t>(*text - '0');
    // Refuses a digit that would overflow before multiplying. With a 64-bit size_t and result
    // 1844674407370955161, a last digit of 5 gives the maximum and is accepted, while 6 is
    // refused.
    if (result > (std::numeric_limits<size_t>::max() - digit) / 10) return false;
    result = result * 10 + digit;
  }
  while (*text == ' ' || *text == '\t') ++text;
  // Trailing blanks are allowed. Anything else after the digits, such as a suffix or a second
  // number, fails the whole value.
  if (*text != '\0') return false;
  *value = result;
  return true;
}

}  // namespace

// --- BufferedReadAdapter ---------------------------------------------------

BufferedReadAdapter::BufferedReadAdapter(AsyncSocket* socket, size_t buffer_size)
    : AsyncSocketAdapter(socket), buffer_(new char[buffer_size]), buffer_size_(buffer_size) {}

BufferedReadAdapter::~BufferedReadAdapter() = default;

int BufferedReadAdapter::Send(const void* pv, size_t cb) {
  // While the handshake owns the connection, the owner's sends are refused as if the socket were
  // full.
  if (buffering_) {
    socket_->SetError(EWOULDBLOCK);
    return -1;
  }
  return AsyncSocketAdapter::Send(pv, cb);
}

int BufferedReadAdapter::Recv(void* pv, size_t cb, int64_t* timestamp) {
  if (buffering_) {
    socket_->SetError(EWOULDBLOCK);
    return -1;
  }
  size_t read = 0;
  // Bytes left over from the handshake are handed out first, and the rest of the buffer shifts to
  // the front. Example: with 10 bytes buffered, cb 4 returns 4 without touching the socket and
  // leaves 6, while cb 16 copies all 10 and reads up to 6 more from the socket.
  if (data_len_ > 0) {
    read = std::min(cb, data_len_);
    memcpy(pv, buffer_.get(), read);
    data_len_ -= read;
    if (data_len_ > 0) memmove(buffer_.get(), buffer_.get() + read, data_len_);
    pv = static_cast<char*>(pv) + read;
    cb -= read;
  }
  if (cb == 0) return static_cast<int>(read);
  int result = AsyncSocketAdapter::Recv(pv, cb, timestamp);
  if (result >= 0) return result + static_cast<int>(read);
  // A failing socket read after some buffered bytes were copied still reports those bytes as the
  // result.
  if (read > 0) return static_cast<int>(read);
  return result;
}

void BufferedReadAdapter::BufferInput(bool on) { buffering_ = on; }

void BufferedReadAdapter::OnReadEvent(AsyncSocket* socket) {
  if (!buffering_) {
    AsyncSocketAdapter::OnReadEvent(socket);
    return;
  }
  // A full buffer means the handshake sent buffer_size_ bytes or more without completing.
  // Everything buffered is dropped so the read below has room.
  if (data_len_ >= buffer_size_) {
    RTC_LOG(LS_ERROR) << "Input buffer overflow";
    data_len_ = 0;
  }
  // Appends to what earlier read events left, since a handshake message may arrive in pieces.
  int len = socket_->Recv(buffer_.get() + data_len_, buffer_size_ - data_len_, nullptr);
  if (len < 0) {
    RTC_LOG_ERR_N(LS_INFO, socket_->GetError()) << "Recv";
    return;
  }
  data_len_ += static_cast<size_t>(len);
  // ProcessInput consumes what it understood and lowers data_len_ to the unparsed rest.
  ProcessInput(buffer_.get(), &data_len_);
}

// --- AsyncSSLSocket --------------------------------------------------------

AsyncSSLSocket::AsyncSSLSocket(AsyncSocket* socket)
    : BufferedReadAdapter(socket, kHandshakeBufferSize) {}

int AsyncSSLSocket::Connect(const SocketAddress& addr) {
  // Buffering starts before the connect so that no byte of the server's greeting reaches the
  // owner.
  BufferInput(true);
  return BufferedReadAdapter::Connect(addr);
}

void AsyncSSLSocket::OnConnectEvent(AsyncSocket* /*socket*/) {
  // The wrapped socket's connect event is not passed on here. The owner hears of the connection
  // only after the greeting exchange in ProcessInput.
  DirectSend(internal::kPseudoTlsClientGreeting, sizeof(internal::kPseudoTlsClientGreeting));
}

void AsyncSSLSocket::ProcessInput(char* data, size_t* len) {
  constexpr size_t kGreetingSize = sizeof(internal::kPseudoTlsServerGreeting);
  // Waits until the whole greeting has arrived; a partial greeting stays buffered.
  if (*len < kGreetingSize) return;
  // A mismatch closes the adapter and reports the close with error 0.
  if (memcmp(data, internal::kPseudoTlsServerGreeting, kGreetingSize) != 0) {
    Close();
    SignalCloseEvent(this, 0);
    return;
  }
  *len -= kGreetingSize;
  if (*len > 0) memmove(data, data + kGreetingSize, *len);
  const bool remainder = *len > 0;
  // Buffering stops before the signals, so a Recv from a slot reaches the leftover bytes instead
  // of getting EWOULDBLOCK.
  BufferInput(false);
  SignalConnectEvent(this);
  // Bytes that followed the greeting are already in the buffer, so no read event of the wrapped
  // socket will announce them; this signal does.
  if (remainder) SignalReadEvent(this);
}

// --- AsyncHttpsProxySocket -------------------------------------------------

AsyncHttpsProxySocket::AsyncHttpsProxySocket(AsyncSocket* socket,
                                             const std::string& user_agent,
                                             const SocketAddress& proxy,
                                             const std::string& username,
                                             const CryptString& password)
    : BufferedReadAdapter(socket, kHandshakeBufferSize),
      proxy_(proxy),
      agent_(user_agent),
      user_(username),
      pass_(password) {}

AsyncHttpsProxySocket::~AsyncHttpsProxySocket() {
  // Both strings may hold a Proxy-Authorization credential, so they are wiped before release.
  WipeString(&headers_);
  DropPendingRequest();
}

int AsyncHttpsProxySocket::Connect(const SocketAddress& addr) {
  RTC_LOG(LS_SENSITIVE) << "AsyncHttpsProxySocket::Connect(" << proxy_.ToSensitiveString() << ")";
  // Counts connection attempts so that ProcessInput can tell a reconnect happened while it was
  // parsing.
  ++connect_count_;
  dest_ = addr;
  state_ = PS_INIT;
  // A request or input left from an earlier attempt belongs to the old proxy connection and is
  // discarded.
  DropPendingRequest();
  DiscardBufferedInput();
  // A destination on port 80 without force_connect_ gets no CONNECT request. The proxy connection
  // is used directly and nothing is buffered.
  if (ShouldIssueConnect()) BufferInput(true);
  return BufferedReadAdapter::Connect(proxy_);
}

SocketAddress AsyncHttpsProxySocket::GetRemoteAddress() const { return dest_; }

int AsyncHttpsProxySocket::Close() {
  WipeString(&headers_);
  DropPendingRequest();
  state_ = PS_ERROR;
  dest_.Clear();
  context_.reset();
  return BufferedReadAdapter::Close();
}

Socket::ConnState AsyncHttpsProxySocket::GetState() const {
  // States that compare below PS_TUNNEL count as connecting, PS_TUNNEL as connected, and any state
  // above it as closed.
  if (state_ < PS_TUNNEL) return CS_CONNECTING;
  if (state_ == PS_TUNNEL) return CS_CONNECTED;
  return CS_CLOSED;
}

bool AsyncHttpsProxySocket::ShouldIssueConnect() const {
  return force_connect_ || dest_.port() != 80;
}

void AsyncHttpsProxySocket::OnConnectEvent(AsyncSocket* socket) {
  RTC_LOG(LS_SENSITIVE) << "AsyncHttpsProxySocket::OnConnectEvent";
  // Without a CONNECT, the tunnel is open as soon as the proxy connection is, so the owner gets
  // the connect event right away.
  if (!ShouldIssueConnect()) {
    state_ = PS_TUNNEL;
    BufferedReadAdapter::OnConnectEvent(socket);
    return;
  }
  SendRequest();
}

void AsyncHttpsProxySocket::OnCloseEvent(AsyncSocket* socket, int err) {
  RTC_LOG(LS_SENSITIVE) << "AsyncHttpsProxySocket::OnCloseEvent(" << err << ")";
  // A close the adapter expected after a response (see EndResponse) starts a new connection to the
  // same destination. Any other close is passed on to the owner.
  if (state_ == PS_WAIT_CLOSE && err == 0) {
    state_ = PS_ERROR;
    Connect(dest_);
  } else {
    BufferedReadAdapter::OnCloseEvent(socket, err);
  }
}

void AsyncHttpsProxySocket::SendRequest() {
  std::string request = "CONNECT " + dest_.ToString() + " HTTP/1.0\r\n";
  request += "User-Agent: " + agent_ + "\r\n";
  request += "Host: " + dest_.HostAsURIString() + "\r\n";
  request += "Content-Length: 0\r\n";
  request += "Proxy-Connection: Keep-Alive\r\n";
  // headers_ holds the Proxy-Authorization line produced from the previous 407 response. It is
  // empty on the first request.
  request += headers_;
  request += "\r\n";
  RTC_LOG(LS_SENSITIVE) << "AsyncHttpsProxySocket >> " << RedactProxyAuthorization(request);
  DropPendingRequest();
  // The request is kept until it is fully written, so a partial send can resume from pending_sent_
  // on the next write event.
  pending_request_ = std::move(request);
  state_ = PS_LEADER;
  // Until a response announces Proxy-Connection: Keep-Alive, the proxy is taken to close after it.
  expect_close_ = true;
  content_length_ = 0;
  // The credential now lives only in pending_request_, which is wiped once it is sent or dropped.
  WipeString(&headers_);
  SendPendingRequest();
}

bool AsyncHttpsProxySocket::SendPendingRequest() {
  while (pending_sent_ < pending_request_.size()) {
    const int sent =
        DirectSend(pending_request_.data() + pending_sent_, pending_request_.size() - pending_sent_);
    if (sent < 0) {
      // A full socket is not a failure: the rest stays in pending_request_, and OnWriteEvent
      // resumes it.
      if (IsBlockingError(GetError())) return true;  // the write event resumes
      // Any other error closes the adapter, and false tells OnWriteEvent to stop.
      Error(GetError());
      return false;
    }
    pending_sent_ += static_cast<size_t>(sent);
  }
  DropPendingRequest();
  return true;
}

void AsyncHttpsProxySocket::DropPendingRequest() {
  WipeString(&pending_request_);
  pending_sent_ = 0;
}

void AsyncHttpsProxySocket::OnWriteEvent(AsyncSocket* socket) {
  if (!pending_request_.empty()) {
    // The owner hears nothing while the request is still going out.
    if (!SendPendingRequest() || !pending_request_.empty()) return;
  }
  BufferedReadAdapter::OnWriteEvent(socket);
}

void AsyncHttpsProxySocket::ProcessInput(char* data, size_t* len) {
  // A snapshot of the attempt counter, compared after each step to detect a reconnect.
  const uint64_t connection = connect_count_;
  size_t start = 0;
  size_t pos = 0;
  // Walks the buffer byte by byte and hands each complete line to ProcessLine. start marks the
  // first byte of the line being collected.
  while (state_ < PS_TUNNEL && pos < *len) {
    if (state_ == PS_SKIP_BODY) {
      // A response body announced by Content-Length is skipped without parsing. It may span
      // several read events, so content_length_ counts what is still to skip.
      const size_t consume = std::min(*len - pos, content_length_);
      pos += consume;
      start = pos;
      content_length_ -= consume;
      if (content_length_ == 0) EndResponse();
    } else if (data[pos++] == '\n') {
      size_t line_len = pos - start - 1;
      // A line ending in \r\n loses both bytes. For "HTTP/1.0 200 OK\r\n" the line passed is 15
      // bytes long, and the \r is overwritten by the terminator.
      if (line_len > 0 && data[start + line_len - 1] == '\r') --line_len;
      data[start + line_len] = '\0';
      ProcessLine(data + start, line_len);
      start = pos;
    } else {
      // A byte inside a line only advances pos, so the state check below is not needed.
      continue;
    }
    if (connect_count_ != connection || state_ >= PS_WAIT_CLOSE) {
      // The connection that sent these bytes is gone (a reconnect, or a
      // failure that closed it): nothing left in the buffer belongs to the
      // next one.
      *len = 0;
      return;
    }
  }
  *len -= start;
  // An unfinished line, or the bytes after the end of the headers, move to the front of the
  // buffer.
  if (*len > 0) memmove(data, data + start, *len);
  if (state_ != PS_TUNNEL) return;
  const bool remainder = *len > 0;
  // As with the greeting socket, buffering stops before the signals so that the owner's Recv in a
  // slot gets the bytes after the response headers.
  BufferInput(false);
  SignalConnectEvent(this);
  if (remainder) SignalReadEvent(this);
}

void AsyncHttpsProxySocket::ProcessLine(char* data, size_t len) {
  RTC_LOG(LS_SENSITIVE) << "AsyncHttpsProxySocket << " << data;
  // An empty line ends a response's headers; what follows depends on which response was being
  // read.
  if (len == 0) {
    switch (state_) {
      case PS_TUNNEL_HEADERS:
        state_ = PS_TUNNEL;
        return;
      case PS_ERROR_HEADERS:
        // A failure decided at the status line or a Proxy-Authenticate line is reported only now,
        // after all headers were read.
        Error(defer_error_);
        return;
      case PS_SKIP_HEADERS:
        // A 407 response with a body has its body skipped before the next request goes out.
        if (content_length_ > 0) {
          state_ = PS_SKIP_BODY;
        } else {
          EndResponse();
        }
        return;
      default: {
        // A function-level static, so the message is logged at most once per process across all
        // sockets.
        static std::atomic<bool> reported{false};
        if (!unknown_mechanisms_.empty() && !reported.exchange(true)) {
          RTC_LOG(LS_ERROR) << "Oops!\n\n"
                            << "The service cannot be reached: the HTTP proxy of this network "
                               "asks for an authentication scheme this application does not "
                               "support. Please report the following information through the "
                               "application's support form so that it can be added. We are "
                               "sorry for the trouble.\n\n"
                            << "Unsupported proxy authentication schemes: " << unknown_mechanisms_;
        }
        // Reached by an empty line in any other state, such as a 407 response whose
        // Proxy-Authenticate headers offered no usable scheme.
        Error(0);
        return;
      }
    }
  }

  if (state_ == PS_LEADER) {
    unsigned int code = 0;
    // Only the status code is kept: for "HTTP/1.1 407 Proxy Authentication Required" the code is
    // 407. A line without a version and a code fails the connection.
    if (sscanf(data, "HTTP/%*u.%*u %u", &code) != 1) {
      Error(0);
      return;
    }
    switch (code) {
      case 200:
        // The headers of a 200 response are read to their end before the tunnel opens.
        state_ = PS_TUNNEL_HEADERS;
        return;
      case 407:
        state_ = PS_AUTHENTICATE;
        return;
      default:
        // Any other status fails with error 0 once its headers end.
        defer_error_ = 0;
        state_ = PS_ERROR_HEADERS;
        return;
    }
  }

  static const char kAuthenticate[] = "Proxy-Authenticate:";
  static const char kContentLength[] = "Content-Length:";
  // Applies only to a 407 response. Each Proxy-Authenticate header goes to HttpAuthenticate, which
  // keeps its state in context_ between rounds.
  if (state_ == PS_AUTHENTICATE && StartsWithIgnoringCase(data, len, kAuthenticate)) {
    const size_t prefix = sizeof(kAuthenticate) - 1;
    std::string response;
    std::string auth_method;
    switch (HttpAuthenticate(data + prefix, len - prefix, proxy_, "CONNECT", "/", user_, pass_,
                             &context_, &response, &auth_method)) {
      case HAR_RESPONSE:
        // Sent with the next request. From here the rest of this response is skipped.
        headers_ = "Proxy-Authorization: " + response + "\r\n";
        WipeString(&response);
        state_ = PS_SKIP_HEADERS;
        unknown_mechanisms_.clear();
        break;
      case HAR_IGNORE:
        RTC_LOG(LS_SENSITIVE) << "Ignoring Proxy-Authenticate: " << auth_method;
        if (!unknown_mechanisms_.empty()) unknown_mechanisms_ += ", ";
        // The names of ignored schemes collect, comma-separated, for the message logged if no
        // scheme fits.
        unknown_mechanisms_ += auth_method;
        break;
      case HAR_CREDENTIALS:
        // Missing or refused credentials end as EACCES once the headers are over.
        defer_error_ = EACCES;
        state_ = PS_ERROR_HEADERS;
        unknown_mechanisms_.clear();
        break;
      case HAR_ERROR:
        defer_error_ = 0;
        state_ = PS_ERROR_HEADERS;
        unknown_mechanisms_.clear();
        break;
    }
  } else if (StartsWithIgnoringCase(data, len, kContentLength)) {
    // A Content-Length header is matched in every state after the status line, so the last one
    // read sets the length to skip.
    size_t length = 0;
    // A malformed or overflowing length fails the connection rather than skipping a wrong number
    // of bytes.
    if (!ParseContentLength(data + sizeof(kContentLength) - 1, &length)) {
      RTC_LOG(LS_ERROR) << "AsyncHttpsProxySocket: bad Content-Length from the proxy: " << data;
      Error(0);
      return;
    }
    content_length_ = length;
  } else if (StartsWithIgnoringCase(data, len, "Proxy-Connection: Keep-Alive")) {
    // A case-insensitive prefix match: the proxy keeps the connection open, so the next request
    // can reuse it.
    expect_close_ = false;
  }
}

void AsyncHttpsProxySocket::EndResponse() {
  // With keep-alive, the next request, carrying any new Proxy-Authorization, goes out on the same
  // connection.
  if (!expect_close_) {
    SendRequest();
    return;
  }
  // The proxy closes after this response: reconnect and ask again.
  state_ = PS_WAIT_CLOSE;
  // Closes the wrapped socket directly, then runs this adapter's own close handler with error 0.
  // Because the state is PS_WAIT_CLOSE, that handler reconnects and bumps connect_count_, which
  // ends the running ProcessInput.
  socket_->Close();
  OnCloseEvent(socket_, 0);
}

void AsyncHttpsProxySocket::Error(int error) {
  // Order: stop buffering, close (which wipes any credential and sets PS_ERROR), record the error,
  // and only then tell the owner.
  BufferInput(false);
  Close();
  SetError(error);
  SignalCloseEvent(this, error);
}

// --- AsyncSocksProxySocket -------------------------------------------------

AsyncSocksProxySocket::AsyncSocksProxySocket(AsyncSocket* socket,
                                             const SocketAddress& proxy,
                                             const std::string& username,
                                             const CryptString& password)
    : BufferedReadAdapter(socket, kHandshakeBufferSize),
      proxy_(proxy),
      user_(username),
      pass_(password) {}

AsyncSocksProxySocket::~AsyncSocksProxySocket() = default;

int AsyncSocksProxySocket::Connect(const SocketAddress& addr) {
  // Each of these travels behind one length byte, so a longer one cannot be encoded and the
  // connect fails at once with EINVAL.
  if (user_.size() > kMaxSocksFieldLength || pass_.GetLength() > kMaxSocksFieldLength ||
      (addr.IsUnresolvedIP() && addr.hostname().size() > kMaxSocksFieldLength)) {
    RTC_LOG(LS_ERROR) << "AsyncSocksProxySocket: a user name, password or host name is longer "
                         "than the 255 bytes SOCKS5 can carry";
    SetError(EINVAL);
    return -1;
  }
  dest_ = addr;
  state_ = SS_INIT;
  DiscardBufferedInput();
  // Buffering starts here because the connect event only begins the exchange (OnConnectEvent sends
  // the hello). The owner hears of the connection once the proxy's CONNECT reply arrives.
  BufferInput(true);
  return BufferedReadAdapter::Connect(proxy_);
}

SocketAddress AsyncSocksProxySocket::GetRemoteAddress() const { return dest_; }

int AsyncSocksProxySocket::Close() {
  state_ = SS_ERROR;
  dest_.Clear();
  return BufferedReadAdapter::Close();
}

Socket::ConnState AsyncSocksProxySocket::GetState() const {
  if (state_ < SS_TUNNEL) return CS_CONNECTING;
  if (state_ == SS_TUNNEL) return CS_CONNECTED;
  return CS_CLOSED;
}

void AsyncSocksProxySocket::OnConnectEvent(AsyncSocket* /*socket*/) { SendHello(); }

void AsyncSocksProxySocket::SendHello() {
  ByteBufferWriter request;
  request.WriteUInt8(5);  // version
  // User name and password are offered only when a user name was given; the proxy's reply picks
  // one method.
  if (user_.empty()) {
    request.WriteUInt8(1);  // one method:
    request.WriteUInt8(0);  //   no authentication
  } else {
    request.WriteUInt8(2);  // two methods:
    request.WriteUInt8(0);  //   no authentication
    request.WriteUInt8(2);  //   user name and password
  }
  DirectSend(request.Data(), request.Length());
  state_ = SS_HELLO;
}

void AsyncSocksProxySocket::SendAuth() {
  // Built in a buffer that is wiped when released, since it holds the
  // password in clear.
  ZeroOnFreeBuffer<uint8_t> request(0, 4096);
  // Layout: version 1, then the user-name length and bytes, then the password length and bytes.
  // Connect already kept both lengths at 255 or less, so each fits its length byte.
  request.AppendData(static_cast<uint8_t>(1));  // sub-negotiation version
  request.AppendData(static_cast<uint8_t>(user_.size()));
  request.AppendData(user_.data(), user_.size());
  const size_t pass_len = pass_.GetLength();
  {
    // The password leaves pass_ only inside this buffer, which is wiped when the block ends.
    ZeroOnFreeBuffer<char> password(pass_len + 1);
    pass_.CopyTo(password.data(), true);
    request.AppendData(static_cast<uint8_t>(pass_len));
    request.AppendData(password.data(), pass_len);
  }
  DirectSend(request.data(), request.size());
  state_ = SS_AUTH;
}

void AsyncSocksProxySocket::SendConnect() {
  ByteBufferWriter request;
  request.WriteUInt8(5);  // version
  request.WriteUInt8(1);  // CONNECT
  request.WriteUInt8(0);  // reserved
  // An unresolved host goes by name as address type 3, up to 255 bytes as checked in Connect.
  // Otherwise the request uses address type 1 with four address bytes.
  if (dest_.IsUnresolvedIP()) {
    const std::string& host = dest_.hostname();
    request.WriteUInt8(3);  // domain name
    request.WriteUInt8(static_cast<uint8_t>(host.size()));
    request.WriteBytes(host.data(), host.size());
  } else {
    request.WriteUInt8(1);  // IPv4
    const IPAddress& ip = dest_.ipaddr();
    request.WriteUInt32(ip.family() == AF_INET ? ip.v4AddressAsHostOrderInteger() : 0);
  }
  request.WriteUInt16(dest_.port());
  DirectSend(request.Data(), request.Length());
  state_ = SS_CONNECT;
}

void AsyncSocksProxySocket::ProcessInput(char* data, size_t* len) {
  // Handles one reply per call, chosen by the state. A reply that has not fully arrived returns
  // before anything is consumed, so its bytes stay buffered and are parsed again when more arrive.
  ByteBufferReader response(data, *len);
  if (state_ == SS_HELLO) {
    uint8_t version;
    uint8_t method;
    if (!response.ReadUInt8(&version) || !response.ReadUInt8(&method)) return;
    if (version != 5) {
      Error(0);
      return;
    }
    // Method 0 means no authentication and 2 means the proxy wants the user name and password. Any
    // other value fails.
    if (method == 0) {
      SendConnect();
    } else if (method == 2) {
      SendAuth();
    } else {
      Error(0);
      return;
    }
  } else if (state_ == SS_AUTH) {
    uint8_t version;
    uint8_t status;
    if (!response.ReadUInt8(&version) || !response.ReadUInt8(&status)) return;
    // Any status other than 0 is a refused login and reports EACCES.
    if (version != 1 || status != 0) {
      Error(EACCES);
      return;
    }
    SendConnect();
  } else if (state_ == SS_CONNECT) {
    uint8_t version;
    uint8_t reply;
    uint8_t reserved;
    uint8_t address_type;
    uint16_t port;
    // The CONNECT reply is 4 fixed bytes, then the bound address in the form its type names, then
    // a 2-byte port. That is 10 bytes in all for IPv4, 22 for IPv6, and 7 plus the name length for
    // a name.
    if (!response.ReadUInt8(&version) || !response.ReadUInt8(&reply) ||
        !response.ReadUInt8(&reserved) || !response.ReadUInt8(&address_type)) {
      return;
    }
    if (version != 5 || reply != 0) {
      Error(0);
      return;
    }
    if (address_type == 1) {
      uint32_t address;
      if (!response.ReadUInt32(&address) || !response.ReadUInt16(&port)) return;
      RTC_LOG(LS_SENSITIVE) << "Bound on " << address << ":" << port;
    } else if (address_type == 3) {
      uint8_t length;
      std::string name;
      if (!response.ReadUInt8(&length) || !response.ReadString(&name, length) ||
          !response.ReadUInt16(&port)) {
        return;
      }
      RTC_LOG(LS_SENSITIVE) << "Bound on " << name << ":" << port;
    } else if (address_type == 4) {
      char address[16];
      if (!response.ReadBytes(address, sizeof(address)) || !response.ReadUInt16(&port)) return;
      RTC_LOG(LS_SENSITIVE) << "Bound on <IPV6>:" << port;
    } else {
      Error(0);
      return;
    }
    // The bound address is only logged; reaching this point opens the tunnel.
    state_ = SS_TUNNEL;
  }

  // Drop what was parsed; the rest waits for more bytes or for the owner.
  *len = response.Length();
  // Bytes after the parsed reply move to the front. If the tunnel just opened, they are the first
  // data the owner reads.
  if (*len > 0) memmove(data, response.Data(), *len);
  if (state_ != SS_TUNNEL) return;
  const bool remainder = *len > 0;
  // Buffering stops before the signals so that a slot's Recv gets those bytes.
  BufferInput(false);
  SignalConnectEvent(this);
  if (remainder) SignalReadEvent(this);
}

void AsyncSocksProxySocket::Error(int error) {
  BufferInput(false);
  state_ = SS_ERROR;
  // Close also sets SS_ERROR and clears the destination.
  Close();
  // The wrapped socket always carries EACCES, whatever the cause; the close
  // event tells the cause.
  SetError(EACCES);
  SignalCloseEvent(this, error);
}

}  // namespace rtc
