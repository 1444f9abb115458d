// DTLS-SRTP against an independent implementation: the openssl command-line
// tool (s_server and s_client), run as a separate process and reached over
// UDP on 127.0.0.1.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/buffer.h"
#include "rtc_base/openssl_stream_adapter.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/ssl_certificate.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/ssl_stream_adapter.h"
#include "rtc_base/string_encode.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "test/memory_datagram_stream.h"
#include "test/run_command.h"
#include "test/temp_dir.h"

namespace rtc {
namespace {

// Upper bound on each RunUntil wait unless a caller passes another.
constexpr int kInteropTimeoutMs = 5000;

// A connected UDP socket on 127.0.0.1 as a datagram stream. A socket that
// has not been connected takes its peer from the first datagram it reads
// (the server side). Readiness is found by polling (PollForRead).
class UdpDatagramStream : public StreamInterface {
 public:
  // Non-blocking, so Read and Write return SR_BLOCK instead of stalling the only thread; binding
  // port 0 on loopback lets the kernel choose the port that port() reports.
  UdpDatagramStream() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  }
  ~UdpDatagramStream() override { close(fd_); }

  // Reads back the port chosen at bind, converted to host order.
  int port() const {
    sockaddr_in address;
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

  void ConnectTo(int port) {
    sockaddr_in address = Loopback(port);
    ASSERT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    connected_ = true;
  }

  StreamState GetState() const override { return closed_ ? SS_CLOSED : SS_OPEN; }

  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override {
    if (closed_) return SR_EOS;
    sockaddr_in from;
    socklen_t from_length = sizeof(from);
    ssize_t n = recvfrom(fd_, buffer, buffer_len, 0, reinterpret_cast<sockaddr*>(&from),
                         &from_length);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return SR_BLOCK;
      if (error != nullptr) *error = errno;
      return SR_ERROR;
    }
    // The first datagram's sender becomes the socket's peer; from then on Write sends to it, and a
    // connected UDP socket receives only from that peer.
    if (!connected_) {
      connect(fd_, reinterpret_cast<sockaddr*>(&from), from_length);
      connected_ = true;
    }
    if (read != nullptr) *read = static_cast<size_t>(n);
    return SR_SUCCESS;
  }

  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override {
    // Until a peer is known (the server side before its first datagram) Write fails rather than
    // sending nowhere.
    if (closed_ || !connected_) return SR_ERROR;
    ssize_t n = send(fd_, data, data_len, 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return SR_BLOCK;
      if (error != nullptr) *error = errno;
      return SR_ERROR;
    }
    if (written != nullptr) *written = static_cast<size_t>(n);
    return SR_SUCCESS;
  }

  // Only marks the stream closed; the descriptor stays open until the destructor.
  void Close() override { closed_ = true; }

  // Raises SE_READ when a datagram is waiting, after at most `wait_ms`.
  void PollForRead(int wait_ms) {
    pollfd entry = {fd_, POLLIN, 0};
    // SE_READ goes out through SignalEvent, which is how the adapter learns it can read; nothing
    // is raised on timeout or after Close.
    if (!closed_ && poll(&entry, 1, wait_ms) == 1 && (entry.revents & POLLIN)) {
      SignalEvent(this, SE_READ, 0);
    }
  }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

// The openssl tool in a process of its own; its standard input stays open
// (so that it keeps the connection) until it is stopped, and everything it
// prints is collected in a file.
class OpenSslTool {
 public:
  // argv points into the strings of `args`, which stay alive until execvp in the child.
  OpenSslTool(const std::string& output_path, const std::vector<std::string>& args)
      : output_path_(output_path) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("openssl"));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // O_CLOEXEC keeps these descriptors out of the exec'd tool, except the copies dup2 makes on 0,
    // 1 and 2, which do not carry the flag.
    int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int stdin_pipe[2];
    // On failure pid_ stays -1 and started() reports false.
    if (out < 0 || pipe2(stdin_pipe, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(stdin_pipe[0], 0);
      dup2(out, 1);
      dup2(out, 2);
      execvp("openssl", argv.data());
      // Reached only if exec failed; _exit leaves the parent's stdio buffers and exit handlers
      // alone in the child.
      _exit(127);
    }
    // The parent keeps only the pipe's write end; the tool sees end of input once that is closed.
    close(out);
    close(stdin_pipe[0]);
    stdin_ = stdin_pipe[1];
  }

  // Input is closed first, then the tool is stopped with SIGTERM and reaped, so no process is left
  // behind.
  ~OpenSslTool() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }

  // What the tool sends to its peer as application data.
  void Type(const std::string& text) {
    ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Reads the whole file on each call, since the tool keeps appending to it.
  std::string Output() const {
    std::ifstream file(output_path_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // The word that follows the first `prefix` in the output; "" when the
  // prefix is not there (yet).
  std::string WordAfter(const std::string& prefix) const {
    std::string output = Output();
    size_t start = output.find(prefix);
    if (start == std::string::npos) return "";
    start += prefix.size();
    size_t end = output.find_first_of(" \r\n", start);
    if (end == std::string::npos) return "";  // the line is not complete yet
    return output.substr(start, end - start);
  }

  bool Printed(const std::string& text) const {
    return Output().find(text) != std::string::npos;
  }

 private:
  std::string output_path_;
  pid_t pid_ = -1;
  int stdin_ = -1;
};

// Returns the path so a member can be set in one expression; the temporary stream is flushed and
// closed at the end of the statement.
std::string WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path) << content;
  return path;
}

class OpenSslInteropTest : public ::testing::Test, public sigslot::has_slots<> {
 protected:
  // Key pairs are made once for the suite and shared by all tests; the raw pointers are deleted in
  // TearDownTestSuite.
  static void SetUpTestSuite() {
    adapter_identity_ = SSLIdentity::Create("adapter", KT_ECDSA).release();
    tool_identity_ = SSLIdentity::Create("openssl", KT_ECDSA).release();
  }
  static void TearDownTestSuite() {
    delete adapter_identity_;
    delete tool_identity_;
  }

  void SetUp() override {
    dir_ = std::make_unique<::test::TempDir>("dtls_interop");
    ASSERT_TRUE(dir_->ok());
    // The tool reads its certificate and key from PEM files in the test's own temporary directory.
    cert_path_ =
        WriteFile(dir_->path() + "/cert.pem", tool_identity_->certificate().ToPEMString());
    key_path_ = WriteFile(dir_->path() + "/key.pem", tool_identity_->PrivateKeyToPEMString());

    auto stream = std::make_unique<UdpDatagramStream>();
    // Kept before ownership moves to the adapter; used for polling and connecting while adapter_
    // lives.
    udp_ = stream.get();
    adapter_ = std::make_unique<OpenSSLStreamAdapter>(std::move(stream));
    adapter_->SetIdentity(adapter_identity_->GetReference());
    adapter_->SetMode(SSL_MODE_DTLS);
    // DTLS 1.2 at most, matching the -dtls1_2 given to the tool.
    adapter_->SetMaxProtocolVersion(SSL_PROTOCOL_DTLS_12);
    adapter_->SignalEvent.connect(this, &OpenSslInteropTest::OnEvent);
    adapter_->SignalHandshakeError.connect(this, &OpenSslInteropTest::OnHandshakeError);

    unsigned char digest[64];
    size_t length = 0;
    ASSERT_TRUE(
        tool_identity_->certificate().ComputeDigest("sha-256", digest, sizeof(digest), &length));
    // The adapter accepts the tool only when its leaf certificate hashes to this digest; without
    // it the adapter would never report open.
    ASSERT_TRUE(adapter_->SetPeerCertificateDigest("sha-256", digest, length));
  }

  void TearDown() override {
    // The tool goes first, then the adapter and its queued messages, and last the directory the
    // tool wrote into.
    tool_.reset();
    adapter_.reset();
    testing::ProcessPendingMessages();
    dir_.reset();
  }

  void OnEvent(StreamInterface*, int events, int error) {
    if (events & SE_OPEN) opened_ = true;
    if (events & SE_CLOSE) {
      closed_ = true;
      close_error_ = error;
    }
  }
  void OnHandshakeError(HandshakeError error) { handshake_errors_.push_back(error); }

  // Polls the socket and runs the thread's messages (the DTLS timer among
  // them) until `done` holds.
  bool RunUntil(const std::function<bool()>& done, int timeout_ms = kInteropTimeoutMs) {
    // Wall-clock deadline: each pass waits at most 5 ms for a datagram and then runs queued
    // messages, so due DTLS timers also run in every pass. done() is checked once more after the
    // loop, so a condition that turned true at the deadline still counts.
    int64_t deadline = MonotonicMillis() + timeout_ms;
    while (!done() && MonotonicMillis() < deadline) {
      udp_->PollForRead(5);
      testing::ProcessPendingMessages();
    }
    return done();
  }

  void StartTool(std::vector<std::string> args) {
    tool_ = std::make_unique<OpenSslTool>(dir_->path() + "/out.txt", args);
    ASSERT_TRUE(tool_->started());
  }

  // s_server on an ephemeral port; the adapter connects to it as client.
  void StartServerTool(const std::string& profiles, std::vector<std::string> extra = {}) {
    // Port 0 lets the system pick the port, which the tool prints; -verify 1 asks the adapter for
    // a certificate; -keymatexport makes the tool print 60 bytes of keying material under the
    // label the adapter exports with.
    std::vector<std::string> args = {"s_server",  "-dtls1_2",   "-accept",
                                     "127.0.0.1:0", "-cert",     cert_path_,
                                     "-key",      key_path_,    "-verify",
                                     "1",         "-keymatexport", "EXTRACTOR-dtls_srtp",
                                     "-keymatexportlen", "60"};
    if (!profiles.empty()) args.insert(args.end(), {"-use_srtp", profiles});
    args.insert(args.end(), extra.begin(), extra.end());
    StartTool(args);
    std::string port;
    // Waits until the ACCEPT line is complete; the tool's output is shown if it never comes.
    ASSERT_TRUE(RunUntil([&] {
      port = tool_->WordAfter("ACCEPT 127.0.0.1:");
      return !port.empty();
    })) << tool_->Output();
    // The socket must be connected before StartSSL, since Write fails without a peer and the DTLS
    // client sends first.
    udp_->ConnectTo(atoi(port.c_str()));
    adapter_->SetRole(SSL_CLIENT);
  }

  // The adapter as server, waiting for a client.
  void StartAdapterAsServer() {
    // The socket stays unconnected and takes the client from its first datagram.
    adapter_->SetRole(SSL_SERVER);
    ASSERT_EQ(adapter_->StartSSL(), 0);
  }

  // s_client towards the adapter, which answers as server.
  void StartClientTool(const std::string& profiles, std::vector<std::string> extra = {}) {
    // The tool is pointed at the adapter's bound port, with the same export label and length as
    // the server tool.
    std::vector<std::string> args = {
        "s_client", "-dtls1_2", "-connect", "127.0.0.1:" + std::to_string(udp_->port()),
        "-cert",    cert_path_, "-key",     key_path_,
        "-keymatexport", "EXTRACTOR-dtls_srtp", "-keymatexportlen", "60"};
    if (!profiles.empty()) args.insert(args.end(), {"-use_srtp", profiles});
    args.insert(args.end(), extra.begin(), extra.end());
    StartTool(args);
  }

  // 60 bytes, same label as the tool, no context; the hex is made upper-case to match the tool's
  // printout, 120 characters. "" means the export was refused, as before open or after a refused
  // handshake.
  std::string ExportedHex() {
    uint8_t keys[60];
    if (!adapter_->ExportKeyingMaterial("EXTRACTOR-dtls_srtp", nullptr, 0, false, keys,
                                        sizeof(keys))) {
      return "";
    }
    std::string hex = HexEncode(reinterpret_cast<const char*>(keys), sizeof(keys));
    for (char& c : hex) c = static_cast<char>(toupper(c));
    return hex;
  }

  // Checks a connection that came up: profile and keys as the tool saw them,
  // and application data both ways.
  void ExpectAgreementWithTool(const std::string& profile_name, int suite) {
    // Waits for both the adapter's open event and the tool's keying-material line.
    std::string tool_keys;
    ASSERT_TRUE(RunUntil([&] {
      tool_keys = tool_->WordAfter("Keying material: ");
      return opened_ && !tool_keys.empty();
    })) << tool_->Output();
    EXPECT_EQ(adapter_->GetProtocolVersion(), SSL_PROTOCOL_DTLS_12);
    EXPECT_EQ(tool_->WordAfter("SRTP Extension negotiated, profile="), profile_name);
    int selected = 0;
    ASSERT_TRUE(adapter_->GetSelectedSrtpSuite(&selected));
    EXPECT_EQ(selected, suite);
    EXPECT_EQ(ExportedHex(), tool_keys);
    EXPECT_EQ(tool_keys.size(), 120u);

    // Data both ways: the adapter's line must show up in the tool's output, then the tool's typed
    // line must come out of the adapter.
    size_t written = 0;
    const std::string hello = "hello from the adapter\n";
    ASSERT_EQ(adapter_->Write(hello.data(), hello.size(), &written, nullptr), SR_SUCCESS);
    EXPECT_TRUE(RunUntil([&] { return tool_->Printed(hello); }))
        << tool_->Output();
    tool_->Type("hello from openssl\n");
    std::string received;
    EXPECT_TRUE(RunUntil([&] {
      char buffer[256];
      size_t read = 0;
      // Read may give SR_BLOCK or only part of the text; each pass appends what it got until the
      // whole line is there.
      if (adapter_->Read(buffer, sizeof(buffer), &read, nullptr) == SR_SUCCESS) {
        received.append(buffer, read);
      }
      return received.find("hello from openssl") != std::string::npos;
    }));
  }

  static SSLIdentity* adapter_identity_;
  static SSLIdentity* tool_identity_;

  std::unique_ptr<::test::TempDir> dir_;
  std::string cert_path_, key_path_;
  UdpDatagramStream* udp_ = nullptr;
  std::unique_ptr<OpenSSLStreamAdapter> adapter_;
  std::unique_ptr<OpenSslTool> tool_;
  bool opened_ = false;
  bool closed_ = false;
  int close_error_ = 0;
  std::vector<HandshakeError> handshake_errors_;
};

SSLIdentity* OpenSslInteropTest::adapter_identity_ = nullptr;
SSLIdentity* OpenSslInteropTest::tool_identity_ = nullptr;

// tool_profiles goes to -use_srtp, adapter_suites to SetDtlsSrtpCryptoSuites, negotiated is the
// profile name the tool should print and suite the value GetSelectedSrtpSuite should give.
struct ProfileCase {
  const char* tool_profiles;
  std::vector<int> adapter_suites;
  const char* negotiated;
  int suite;
};

// The tool offers a single profile in each case and it is in the adapter's list, so that profile
// is agreed whatever the adapter's order.
const ProfileCase kProfileCases[] = {
    {"SRTP_AES128_CM_SHA1_80", {kSrtpAes128CmSha1_80}, "SRTP_AES128_CM_SHA1_80", 1},
    {"SRTP_AES128_CM_SHA1_32", {kSrtpAes128CmSha1_80, kSrtpAes128CmSha1_32},
     "SRTP_AES128_CM_SHA1_32", 2},
    {"SRTP_AEAD_AES_128_GCM", {kSrtpAeadAes256Gcm, kSrtpAeadAes128Gcm, kSrtpAes128CmSha1_80},
     "SRTP_AEAD_AES_128_GCM", 7},
    {"SRTP_AEAD_AES_256_GCM", {kSrtpAeadAes256Gcm, kSrtpAeadAes128Gcm, kSrtpAes128CmSha1_80},
     "SRTP_AEAD_AES_256_GCM", 8},
};

class OpenSslProfileTest : public OpenSslInteropTest,
                           public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(OpenSslProfileTest, AdapterAsClientAgreesWithOpenSslServer) {
  ASSERT_TRUE(adapter_->SetDtlsSrtpCryptoSuites(GetParam().adapter_suites));
  StartServerTool(GetParam().tool_profiles);
  ASSERT_EQ(adapter_->StartSSL(), 0);
  ExpectAgreementWithTool(GetParam().negotiated, GetParam().suite);
}

TEST_P(OpenSslProfileTest, AdapterAsServerAgreesWithOpenSslClient) {
  ASSERT_TRUE(adapter_->SetDtlsSrtpCryptoSuites(GetParam().adapter_suites));
  StartAdapterAsServer();
  StartClientTool(GetParam().tool_profiles);
  ExpectAgreementWithTool(GetParam().negotiated, GetParam().suite);
}

INSTANTIATE_TEST_SUITE_P(Profiles,
                         OpenSslProfileTest,
                         ::testing::ValuesIn(kProfileCases),
                         [](const ::testing::TestParamInfo<ProfileCase>& info) {
                           // Names each instance after the negotiated profile, which contains only
                           // letters, digits and underscores.
                           return std::string(info.param.negotiated);
                         });

// The IANA number and standard name that the openssl tool gives the suite it
// calls `openssl_name`; number -1 when it does not list it.
struct ToolCipher {
  int id = -1;
  std::string name;
};

// Runs openssl ciphers -V -stdname for the name and returns the matching line's two code bytes as
// one number, e.g. "0xC0,0x2B" gives (0xC0 << 8) | 0x2B = 0xC02B, together with the standard name
// from the third word.
ToolCipher ToolCipherNamed(const std::string& openssl_name) {
  // Lines like "0xC0,0x2B - TLS_ECDHE_ECDSA_..._SHA256 - ECDHE-ECDSA-... TLSv1.2 ...".
  const ::test::CommandResult listed =
      ::test::RunCommand("openssl ciphers -V -stdname " + ::test::ShellQuoted(openssl_name));
  std::istringstream lines(listed.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string bytes, dash1, standard, dash2, own;
    // Lines with fewer than five words, or listing another suite under its own name, are skipped.
    if (!(words >> bytes >> dash1 >> standard >> dash2 >> own) || own != openssl_name) continue;
    unsigned high = 0, low = 0;
    if (sscanf(bytes.c_str(), "0x%x,0x%x", &high, &low) != 2) continue;
    return ToolCipher{static_cast<int>(high << 8 | low), standard};
  }
  return ToolCipher();
}

// Each suite the adapter offers, forced on the openssl server: the adapter
// reports the number the tool negotiated, under the tool's standard name.
class OpenSslCipherNameTest : public OpenSslInteropTest,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(OpenSslCipherNameTest, NegotiatedSuiteHasTheToolsStandardName) {
  ASSERT_TRUE(adapter_->SetDtlsSrtpCryptoSuites({kSrtpAes128CmSha1_80}));
  // -cipher forces the named suite on the server; the SRTP profile is fixed so the suite is the
  // only thing that varies.
  StartServerTool("SRTP_AES128_CM_SHA1_80", {"-cipher", GetParam()});
  ASSERT_EQ(adapter_->StartSSL(), 0);
  std::string tool_cipher;
  ASSERT_TRUE(RunUntil([&] {
    tool_cipher = tool_->WordAfter("CIPHER is ");
    return opened_ && !tool_cipher.empty();
  })) << tool_->Output();
  EXPECT_EQ(tool_cipher, GetParam());

  // Number and name come from the tool's own listing, so the adapter is checked against the tool
  // rather than against a table here.
  const ToolCipher expected = ToolCipherNamed(tool_cipher);
  ASSERT_NE(expected.id, -1) << "openssl ciphers does not list " << tool_cipher;
  int suite = 0;
  ASSERT_TRUE(adapter_->GetCipherSuite(&suite));
  EXPECT_EQ(suite, expected.id);
  EXPECT_EQ(SslCipherSuiteToName(suite), expected.name);
}

INSTANTIATE_TEST_SUITE_P(Suites,
                         OpenSslCipherNameTest,
                         ::testing::Values("ECDHE-ECDSA-AES128-GCM-SHA256",
                                           "ECDHE-ECDSA-CHACHA20-POLY1305"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Test names take only letters, digits and underscores, so every other
                           // character becomes '_', e.g. "ECDHE-ECDSA-AES128-GCM-SHA256" becomes
                           // "ECDHE_ECDSA_AES128_GCM_SHA256".
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST_F(OpenSslInteropTest, AsServerTheAdapterPicksItsOwnPreference) {
  ASSERT_TRUE(adapter_->SetDtlsSrtpCryptoSuites({kSrtpAeadAes128Gcm, kSrtpAes128CmSha1_80}));
  StartAdapterAsServer();
  // The client lists the CM profile first and the adapter lists GCM first; the expected GCM result
  // shows that the server's order decides.
  StartClientTool("SRTP_AES128_CM_SHA1_80:SRTP_AEAD_AES_128_GCM");
  ExpectAgreementWithTool("SRTP_AEAD_AES_128_GCM", kSrtpAeadAes128Gcm);
}

TEST_F(OpenSslInteropTest, AsClientTheAdapterRefusesAServerWithoutACommonProfile) {
  ASSERT_TRUE(adapter_->SetDtlsSrtpCryptoSuites({kSrtpAes128CmSha1_80}));
  StartServerTool("SRTP_AEAD_AES_128_GCM");
  // On loopback the whole handshake can finish inside StartSSL (each flight
  // answered before the next read): the refusal then comes back from it,
  // with no close event. Otherwise it comes later, as a close with an error.
  const int started = adapter_->StartSSL();
  if (started == 0) {
    ASSERT_TRUE(RunUntil([&] { return closed_; })) << tool_->Output();
    EXPECT_NE(close_error_, 0);
  } else {
    EXPECT_LT(started, 0);
  }
  // OpenSSL itself completed the handshake, just without SRTP.
  EXPECT_TRUE(RunUntil([&] { return tool_->Printed("CIPHER is"); })) << tool_->Output();
  // The adapter refuses only after the handshake, so the tool sees a cipher but no SRTP profile.
  EXPECT_FALSE(tool_->Printed("SRTP Extension negotiated"));
  EXPECT_FALSE(opened_);
  EXPECT_FALSE(adapter_->IsConnected());
  EXPECT_EQ(adapter_->GetState(), SS_CLOSED);
  // Exactly one handshake error, of the incompatible kind.
  EXPECT_EQ(handshake_errors_, std::vector<HandshakeError>{
                                   HandshakeError::INCOMPATIBLE_CIPHERSUITE});
  EXPECT_EQ(ExportedHex(), "");
}

TEST_F(OpenSslInteropTest, AsServerTheAdapterRefusesAClientWithoutACommonProfile) {
  ASSERT_TRUE(adapter_->SetDtlsSrtpCryptoSuites({kSrtpAeadAes128Gcm}));
  StartAdapterAsServer();
  StartClientTool("SRTP_AES128_CM_SHA1_80");
  // As server the refusal comes later, so the close event is awaited.
  ASSERT_TRUE(RunUntil([&] { return closed_; })) << tool_->Output();
  EXPECT_FALSE(opened_);
  EXPECT_FALSE(adapter_->IsConnected());
  EXPECT_EQ(handshake_errors_, std::vector<HandshakeError>{
                                   HandshakeError::INCOMPATIBLE_CIPHERSUITE});
  EXPECT_EQ(ExportedHex(), "");
  // The tool learns why.
  EXPECT_TRUE(RunUntil([&] { return tool_->Printed("handshake failure"); }))
      << tool_->Output();
}

TEST_F(OpenSslInteropTest, ClientWithOnlyExcludedCiphersGetsIncompatibleCipherSuite) {
  ASSERT_TRUE(adapter_->SetDtlsSrtpCryptoSuites({kSrtpAes128CmSha1_80}));
  StartAdapterAsServer();
  // AES-256-GCM is not in the adapter's cipher list.
  StartClientTool("SRTP_AES128_CM_SHA1_80", {"-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"});
  // A cipher mismatch is reported with the same handshake error as a missing SRTP profile.
  ASSERT_TRUE(RunUntil([&] { return closed_; })) << tool_->Output();
  EXPECT_EQ(handshake_errors_, std::vector<HandshakeError>{
                                   HandshakeError::INCOMPATIBLE_CIPHERSUITE});
}

}  // namespace
}  // namespace rtc
