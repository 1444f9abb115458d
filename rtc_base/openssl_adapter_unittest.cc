// The TLS client adapter against `openssl s_server` on 127.0.0.1: a separate
// TLS implementation in a process of its own, serving certificates of a test
// CA that the test makes with the openssl tool.
#include "rtc_base/openssl_adapter.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/async_socket.h"
#include "rtc_base/logging.h"
#include "rtc_base/openssl_certificate.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/ssl_roots.h"
#include "test/child_process.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"
#include "test/tool_check.h"

namespace rtc {
namespace {

// Certificates made once for the whole suite:
// - "ca": the test root, trusted through AddSSLRootCertificateForTesting;
// - "server": issued by "ca" for localhost;
// - "self": self-signed for localhost;
// - "rogue_ca" and "rogue": an untrusted root and a server certificate it
//   issued for localhost.
class TestPki {
 public:
  // leaf.ext gives every issued leaf CA:FALSE and the DNS name localhost, which X509_check_host
  // matches. The && chain stops at the first failed step, and SetUpTestSuite then discards the
  // whole set.
  bool Make() {
    if (!dir_.ok()) return false;
    dir_.WriteFile("leaf.ext",
                   "basicConstraints=CA:FALSE\n"
                   "subjectAltName=DNS:localhost\n");
    return MakeRoot("ca", "Norvane Test Root") && MakeLeaf("server", "ca") &&
           MakeSelfSigned("self") && MakeRoot("rogue_ca", "Norvane Rogue Root") &&
           MakeLeaf("rogue", "rogue_ca");
  }

  // Each name maps to <name>.pem and <name>.key in the temporary folder.
  std::string Cert(const std::string& name) const { return dir_.path() + "/" + name + ".pem"; }
  std::string Key(const std::string& name) const { return dir_.path() + "/" + name + ".key"; }
  // The PEM text, as fed to the test root store and to PinningVerifier.
  std::string Pem(const std::string& name) const {
    return test::RunCommand("cat '" + Cert(name) + "'").output;
  }
  const std::string& dir() const { return dir_.path(); }

 private:
  // Runs in the certificate folder with stderr merged into the output. A failure records a test
  // failure that shows the output, without stopping the test, and returns false.
  bool Run(const std::string& command) {
    test::CommandResult result = test::RunCommand("cd '" + dir_.path() + "' && " + command + " 2>&1");
    if (result.exit_status != 0) ADD_FAILURE() << command << "\n" << result.output;
    return result.exit_status == 0;
  }
  // Every certificate of the set uses a fresh P-256 EC key.
  static std::string NewKey(const std::string& name) {
    return "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + name + ".key";
  }
  // CA:TRUE and keyCertSign let the root sign the leaves; both roots last 30 days.
  bool MakeRoot(const std::string& name, const std::string& cn) {
    return Run(NewKey(name)) &&
           Run("openssl req -x509 -new -key " + name + ".key -out " + name +
               ".pem -days 30 -subj '/CN=" + cn +
               "' -addext basicConstraints=critical,CA:TRUE"
               " -addext keyUsage=critical,keyCertSign,cRLSign");
  }
  // A CSR for localhost is signed by `issuer`'s key with the leaf extensions. -CAcreateserial
  // makes the serial file if it is missing.
  bool MakeLeaf(const std::string& name, const std::string& issuer) {
    return Run(NewKey(name)) &&
           Run("openssl req -new -key " + name + ".key -out " + name + ".csr -subj /CN=localhost") &&
           Run("openssl x509 -req -in " + name + ".csr -CA " + issuer + ".pem -CAkey " + issuer +
               ".key -CAcreateserial -days 30 -extfile leaf.ext -out " + name + ".pem");
  }
  // Its own issuer and not a CA, so chain verification refuses it while the name still matches
  // localhost.
  bool MakeSelfSigned(const std::string& name) {
    return Run(NewKey(name)) &&
           Run("openssl req -x509 -new -key " + name + ".key -out " + name +
               ".pem -days 30 -subj /CN=localhost -addext subjectAltName=DNS:localhost");
  }

  test::TempDir dir_{"tls_adapter_pki"};
};

// Shared by every test of the suite. It stays null when the openssl tool is missing or making the
// certificates failed, and SetUp then fails or skips the test.
TestPki* g_pki = nullptr;

// Accepts exactly one certificate, compared by its DER bytes, as a pinning
// verifier of an application would.
class PinningVerifier : public SSLCertificateVerifier {
 public:
  // A PEM that does not parse fails the test and leaves the pin empty.
  explicit PinningVerifier(const std::string& pem) {
    std::unique_ptr<OpenSSLCertificate> pinned = OpenSSLCertificate::FromPEMString(pem);
    EXPECT_TRUE(pinned != nullptr);
    if (pinned) pinned->ToDER(&pinned_der_);
  }
  // Counts each call, so tests can check the adapter asked; the match is an exact compare of DER
  // bytes.
  bool Verify(const SSLCertificate& certificate) override {
    ++calls;
    Buffer der;
    certificate.ToDER(&der);
    return der == pinned_der_;
  }
  int calls = 0;

 private:
  Buffer pinned_der_;
};

class OpenSSLAdapterTest : public ::testing::Test, public sigslot::has_slots<> {
 protected:
  // Without the tool nothing is made, and SetUp skips before it looks at g_pki.
  static void SetUpTestSuite() {
    if (test::FindTool("openssl").empty()) return;
    g_pki = new TestPki();
    if (!g_pki->Make()) {
      delete g_pki;
      g_pki = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete g_pki;
    g_pki = nullptr;
  }

  // TearDown clears the roots, so the test root is added again before every test.
  void SetUp() override {
    if (test::FindTool("openssl").empty()) NORVANE_SKIP_WITHOUT_TOOL("the openssl tool is not installed");
    ASSERT_NE(g_pki, nullptr) << "making the test certificates failed";
    ASSERT_TRUE(AddSSLRootCertificateForTesting(g_pki->Pem("ca")));
  }

  // The adapter goes before the server process. The roots and root sources are reset so an empty
  // bundle from one test cannot spill into the next.
  void TearDown() override {
    adapter_.reset();
    server_tool_.reset();
    ClearSSLRootCertificatesForTesting();
    SetSSLRootSourcesForTesting({});
  }

  // s_server with `certificate` (and its key), limited to one TLS version.
  void StartServer(const std::string& certificate,
                   const std::string& version = "-tls1_3",
                   std::vector<std::string> extra = {}) {
    // Port 0 lets the kernel pick a free port, and each server writes its own numbered log.
    std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:0",
                                     "-cert", g_pki->Cert(certificate), "-key",
                                     g_pki->Key(certificate), version};
    args.insert(args.end(), extra.begin(), extra.end());
    server_tool_ = std::make_unique<test::ChildProcess>(
        g_pki->dir() + "/s_server_" + std::to_string(++server_count_) + ".log", args);
    ASSERT_TRUE(server_tool_->started());
    std::string port;
    // The chosen port is read from the ACCEPT line the tool prints when it is ready.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          port = server_tool_->WordAfter("ACCEPT 127.0.0.1:");
          return !port.empty();
        },
        test::kLongWaitMs))
        << server_tool_->Output();
    server_address_ = SocketAddress("127.0.0.1", atoi(port.c_str()));
  }

  // Goes through SSLAdapter::Create, the same factory the SDK uses, so the adapter has no session
  // cache and no verifier.
  void MakeAdapter() {
    AsyncSocket* tcp = socket_server_.CreateAsyncSocket(AF_INET, SOCK_STREAM);
    ASSERT_NE(tcp, nullptr);
    adapter_.reset(SSLAdapter::Create(tcp));
    Observe(adapter_.get());
  }

  void Observe(AsyncSocket* socket) {
    socket->SignalConnectEvent.connect(this, &OpenSSLAdapterTest::OnConnect);
    socket->SignalReadEvent.connect(this, &OpenSSLAdapterTest::OnRead);
    socket->SignalWriteEvent.connect(this, &OpenSSLAdapterTest::OnWrite);
    socket->SignalCloseEvent.connect(this, &OpenSSLAdapterTest::OnClose);
  }

  // Starts TLS before the TCP connect, as the packet-socket factory does.
  void StartAndConnect(const std::string& host, bool restartable = false) {
    // On an unconnected socket StartSSL returns 0 with the adapter in SSL_WAIT, and the connect
    // event then starts the handshake.
    ASSERT_EQ(adapter_->StartSSL(host, restartable), 0);
    ASSERT_EQ(adapter_->Connect(server_address_), 0);
  }

  // Runs the socket server in 5 ms slices on this thread, so socket events reach the handlers, and
  // checks `done` after each slice.
  bool Pump(const std::function<bool()>& done, int timeout_ms = test::kDefaultWaitMs) {
    return test::WaitUntil(
        [&] {
          socket_server_.Wait(5, true);
          return done();
        },
        timeout_ms);
  }

  // A connect or a close ends the wait, whichever comes first.
  bool WaitForOutcome() { return Pump([&] { return connects_ > 0 || closes_ > 0; }); }

  // Records the state seen during the event; the adapter sets SSL_CONNECTED before raising it, so
  // tests expect CS_CONNECTED here.
  void OnConnect(AsyncSocket* socket) {
    ++connects_;
    state_at_connect_ = socket->GetState();
  }
  // Reads until Recv stops returning data, so each read event drains everything already decrypted.
  void OnRead(AsyncSocket* socket) {
    char buffer[4096];
    int n;
    while ((n = socket->Recv(buffer, sizeof(buffer), nullptr)) > 0) received_.append(buffer, n);
  }
  void OnWrite(AsyncSocket*) { ++writes_; }
  void OnClose(AsyncSocket*, int error) {
    ++closes_;
    close_error_ = error;
  }

  PhysicalSocketServer socket_server_;
  std::unique_ptr<test::ChildProcess> server_tool_;
  std::unique_ptr<SSLAdapter> adapter_;
  SocketAddress server_address_;
  int server_count_ = 0;
  int connects_ = 0;
  int closes_ = 0;
  int writes_ = 0;
  int close_error_ = 0;
  Socket::ConnState state_at_connect_ = Socket::CS_CLOSED;
  std::string received_;
};

// The same steps run for TLS 1.2 and TLS 1.3, with the counters and the received text reset for
// each.
TEST_F(OpenSSLAdapterTest, HandshakeStartsOnConnectEventAndCarriesDataBothWays) {
  struct Case {
    const char* version;
    bool expect_tls13_cipher;
  };
  for (const Case& c : {Case{"-tls1_2", false}, Case{"-tls1_3", true}}) {
    SCOPED_TRACE(c.version);
    connects_ = closes_ = 0;
    received_.clear();
    test::ScopedLogCapture log(LS_WARNING);
    StartServer("server", c.version);
    MakeAdapter();
    // Returns 0 because the socket is not connected yet and the handshake is deferred.
    ASSERT_EQ(adapter_->StartSSL("localhost", false), 0);  // nothing to shake hands with yet
    // Before the handshake Send refuses with ENOTCONN instead of sending plain data.
    EXPECT_EQ(adapter_->Send("x", 1), -1);
    EXPECT_EQ(adapter_->GetError(), ENOTCONN);
    // A stopped server still completes TCP connects (the kernel does) but
    // answers no handshake: the adapter raises nothing and says connecting.
    server_tool_->Signal(SIGSTOP);
    ASSERT_EQ(adapter_->Connect(server_address_), 0);
    // The condition is never true, so this just runs events for 300 ms.
    Pump([] { return false; }, 300);
    EXPECT_EQ(connects_, 0);
    EXPECT_EQ(closes_, 0);
    EXPECT_EQ(adapter_->GetState(), Socket::CS_CONNECTING);
    server_tool_->Signal(SIGCONT);
    ASSERT_TRUE(WaitForOutcome());
    ASSERT_EQ(connects_, 1) << server_tool_->Output();
    EXPECT_EQ(closes_, 0);
    EXPECT_EQ(state_at_connect_, Socket::CS_CONNECTED);
    // The state is no longer SSL_NONE, so StartSSL refuses.
    EXPECT_EQ(adapter_->StartSSL("localhost", false), -1);  // already running
    // Context set-up (cipher list, roots) went through without complaint.
    EXPECT_TRUE(log.texts(LS_ERROR).empty()) << log.text();
    EXPECT_TRUE(log.texts(LS_WARNING).empty()) << log.text();

    const std::string hello = "hello from the adapter\n";
    ASSERT_EQ(adapter_->Send(hello.data(), hello.size()), static_cast<int>(hello.size()));
    ASSERT_TRUE(test::WaitUntil([&] { return server_tool_->Printed(hello); }, test::kLongWaitMs))
        << server_tool_->Output();
    // Only TLS 1.3 suite names start with TLS_ in the tool's report, so this tells which version
    // was agreed.
    EXPECT_EQ(server_tool_->Printed("CIPHER is TLS_"), c.expect_tls13_cipher);

    // Text typed into the tool travels to the adapter and must arrive as one decrypted string.
    server_tool_->Type("hello from s_server\n");
    ASSERT_TRUE(Pump([&] { return received_ == "hello from s_server\n"; })) << received_;

    // Only the connected peer is reachable.
    EXPECT_EQ(adapter_->SendTo("x", 1, SocketAddress("127.0.0.1", 9)), -1);
    EXPECT_EQ(adapter_->GetError(), ENOTCONN);
    adapter_.reset();
    server_tool_.reset();
  }
}

// Which servers the adapter accepts, by certificate, host name, verifier and
// the two settings that waive checks.
TEST_F(OpenSSLAdapterTest, CertificateChecks) {
  struct Case {
    const char* name;
    const char* server_certificate;
    std::vector<std::string> server_extra;
    const char* host;
    const char* verifier_pins;  // "" for no verifier
    bool ignore_bad_cert;
    bool skip_host_name_check;
    bool expect_connected;
    const char* expect_log;
  };
  // Each case sets one mix of server certificate, host name, verifier and waivers. The pattern is:
  // ignore_bad_cert waives only the chain, an empty or wrong name always fails unless the name
  // check is skipped, and the verifier can rescue only the certificate that the library refused.
  const Case cases[] = {
      {"trusted chain and matching name", "server", {}, "localhost", "", false, false, true, ""},
      {"name mismatch", "server", {}, "wrong.example", "", false, false, false,
       "TLS post connection check failed"},
      {"ignoring bad certificates keeps the name check", "server", {}, "wrong.example", "", true,
       false, false, "TLS post connection check failed"},
      {"no host name at all", "server", {}, "", "", true, false, false,
       "TLS post connection check failed"},
      {"explicit insecure setting skips the name check", "server", {}, "wrong.example", "", false,
       true, true, "the connection can be impersonated"},
      {"self-signed without help", "self", {}, "localhost", "", false, false, false,
       "ContinueSSL -- error"},
      {"self-signed pinned by the verifier", "self", {}, "localhost", "self", false, false, true,
       "Validated certificate using custom callback"},
      {"verifier pinning another certificate", "self", {}, "localhost", "server", false, false,
       false, "Failed to verify certificate using custom callback"},
      {"self-signed with bad certificates ignored", "self", {}, "localhost", "", true, false, true,
       ""},
      {"self-signed, ignored, wrong name", "self", {}, "wrong.example", "", true, false, false,
       "TLS post connection check failed"},
      {"untrusted issuer", "rogue", {}, "localhost", "", false, false, false,
       "ContinueSSL -- error"},
      // The verifier sees the certificate that failed: here the leaf, whose
      // issuer the server did not send. Pinning that issuer does not help.
      {"verifier pins an issuer it was never shown", "rogue", {}, "localhost", "rogue_ca", false,
       false, false, "Failed to verify certificate using custom callback"},
      {"verifier pins the untrusted root the server sent", "rogue", {"-cert_chain", "rogue_ca"},
       "localhost", "rogue_ca", false, false, true, "Validated certificate using custom callback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connects_ = closes_ = 0;
    test::ScopedLogCapture log(LS_INFO);
    std::vector<std::string> extra = c.server_extra;
    // A two-entry extra is a flag and a certificate name; the name becomes its path, so
    // {"-cert_chain", "rogue_ca"} points at rogue_ca.pem.
    if (extra.size() == 2) extra[1] = g_pki->Cert(extra[1]);
    StartServer(c.server_certificate, "-tls1_3", extra);
    MakeAdapter();
    std::unique_ptr<PinningVerifier> verifier;
    // An empty pin means the case runs without a verifier.
    if (*c.verifier_pins != '\0') {
      verifier = std::make_unique<PinningVerifier>(g_pki->Pem(c.verifier_pins));
      adapter_->SetCertVerifier(verifier.get());
    }
    adapter_->SetIgnoreBadCert(c.ignore_bad_cert);
    adapter_->SetInsecureSkipHostNameCheck(c.skip_host_name_check);
    StartAndConnect(c.host);
    ASSERT_TRUE(WaitForOutcome());
    // A rejected server shows as exactly one close with a non-zero error and no connect.
    EXPECT_EQ(connects_ == 1, c.expect_connected) << log.text();
    EXPECT_EQ(closes_, c.expect_connected ? 0 : 1) << log.text();
    if (!c.expect_connected) {
      EXPECT_NE(close_error_, 0) << log.text();
    }
    if (*c.expect_log != '\0') {
      EXPECT_TRUE(log.Contains(c.expect_log)) << log.text();
    }
    // When a verifier is set, the library must have refused at least one certificate and handed it
    // over.
    if (verifier) {
      EXPECT_GT(verifier->calls, 0);
    }
    adapter_.reset();
    server_tool_.reset();
  }
}

// The context is never made, so BeginSSL fails inside the connect event and a close is reported
// before any handshake starts; ignore_bad_cert comes too late to matter.
TEST_F(OpenSSLAdapterTest, NoTrustedRootMeansNoConnection) {
  // Point the root store at an empty bundle and drop the test root.
  const std::string empty = g_pki->dir() + "/empty_bundle.pem";
  // The shell redirect creates an empty file.
  test::RunCommand("true > '" + empty + "'");
  SetSSLRootSourcesForTesting({empty});
  ClearSSLRootCertificatesForTesting();
  test::ScopedLogCapture log(LS_INFO);
  StartServer("server");
  MakeAdapter();
  adapter_->SetIgnoreBadCert(true);  // even this does not make up for no roots
  StartAndConnect("localhost");
  ASSERT_TRUE(WaitForOutcome());
  EXPECT_EQ(connects_, 0);
  EXPECT_EQ(closes_, 1);
  EXPECT_TRUE(log.Contains(
      "SSL_CTX creation failed: Failed to load any trusted ssl root certificates.", LS_ERROR))
      << log.text();
}

// Loads the system bundle into a bare context and checks only that a sizeable number of
// certificates landed in its store.
TEST_F(OpenSSLAdapterTest, SystemBundleLoads) {
  if (test::RunCommand("test -s /etc/ssl/certs/ca-certificates.crt").exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("no CA bundle at /etc/ssl/certs/ca-certificates.crt (ca-certificates)");
  }
  ClearSSLRootCertificatesForTesting();
  bssl::UniquePtr<SSL_CTX> ctx(SSL_CTX_new(TLS_method()));
  EXPECT_TRUE(LoadBuiltinSSLRootCertificates(ctx.get()));
  EXPECT_GT(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx.get()))), 50u);
}

TEST_F(OpenSSLAdapterTest, AlpnAndCurvesAreOffered) {
  struct Case {
    const char* name;
    std::vector<std::string> alpn;
    bool expect_alpn_sent;
  };
  // An empty name or one of 256 bytes makes TransformAlpnProtocols return "", so the client sends
  // no ALPN extension at all.
  const Case cases[] = {
      {"two protocols", {"h2", "http/1.1"}, true},
      {"an empty name drops the whole list", {"h2", ""}, false},
      {"a name over 255 bytes drops the whole list", {"h2", std::string(256, 'a')}, false},
      {"no protocols", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connects_ = closes_ = 0;
    StartServer("server", "-tls1_3", {"-alpn", "h2"});
    MakeAdapter();
    adapter_->SetAlpnProtocols(c.alpn);
    adapter_->SetEllipticCurves({"P-256", "X25519"});
    StartAndConnect("localhost");
    ASSERT_TRUE(WaitForOutcome());
    ASSERT_EQ(connects_, 1);
    const std::string probe = "probe\n";
    // Waiting for the probe makes sure the server has printed its handshake report before the
    // checks below read it.
    adapter_->Send(probe.data(), probe.size());
    ASSERT_TRUE(test::WaitUntil([&] { return server_tool_->Printed(probe); }, test::kLongWaitMs));
    EXPECT_EQ(server_tool_->Printed("ALPN protocols advertised by the client: h2, http/1.1"),
              c.expect_alpn_sent)
        << server_tool_->Output();
    // When the list was dropped, no advertised-protocols line may appear at all.
    EXPECT_EQ(server_tool_->Printed("ALPN protocols advertised"), c.expect_alpn_sent);
    // The curves set through SetEllipticCurves appear in the tool's own names for them.
    EXPECT_TRUE(server_tool_->Printed("Supported groups: secp256r1:x25519"))
        << server_tool_->Output();
    adapter_.reset();
    server_tool_.reset();
  }
}

TEST_F(OpenSSLAdapterTest, BlockedWriteIsBufferedAndReportedAsSent) {
  StartServer("server");
  MakeAdapter();
  StartAndConnect("localhost");
  ASSERT_TRUE(WaitForOutcome());
  ASSERT_EQ(connects_, 1);
  // A smaller send buffer makes the socket block after less data.
  adapter_->SetOption(Socket::OPT_SNDBUF, 16 * 1024);  // block sooner

  // A stopped server reads nothing: the kernel buffers fill up until the TLS
  // layer cannot write.
  server_tool_->Signal(SIGSTOP);
  test::ScopedLogCapture log(LS_WARNING);
  const std::string chunk(16 * 1024, 'a');
  size_t sent_total = 0;
  bool buffered = false;
  // At most 4096 sends of 16 KiB, that is 64 MiB. The loop stops at the first Send that had to
  // buffer, and that Send must still report every byte.
  for (int i = 0; i < 4096 && !buffered; ++i) {
    const int sent = adapter_->Send(chunk.data(), chunk.size());
    ASSERT_GT(sent, 0) << "a Send failed before the adapter buffered: " << adapter_->GetError();
    sent_total += static_cast<size_t>(sent);
    buffered = log.Contains("SSL_write couldn't write to the underlying socket; buffering data.");
    if (buffered) {
      EXPECT_EQ(sent, static_cast<int>(chunk.size())) << "the buffered write reports it all";
    }
  }
  ASSERT_TRUE(buffered) << "64 MiB went out without blocking";
  // While the buffered bytes wait, new data is refused rather than reordered.
  // The kernel may still open the stopped peer's receive window (buffer
  // auto-tuning), letting the buffered bytes out first: then the new data may
  // follow them, and the order is checked at the end.
  const int late = adapter_->Send("late", 4);
  // -1 with EWOULDBLOCK means FlushPendingData could not yet write the buffered bytes.
  if (late == -1) {
    EXPECT_EQ(adapter_->GetError(), EWOULDBLOCK);
  } else {
    EXPECT_EQ(late, 4);
    sent_total += 4;
  }

  server_tool_->Signal(SIGCONT);
  const std::string marker = "\nend-of-stream-marker\n";
  // Each refused attempt returns -1 while write events flush the buffer; the first marker Send
  // that is accepted ends the loop.
  ASSERT_TRUE(Pump([&] { return adapter_->Send(marker.data(), marker.size()) > 0; },
                   test::kLongWaitMs));
  sent_total += marker.size();
  ASSERT_TRUE(Pump([&] { return server_tool_->Printed("end-of-stream-marker"); },
                   test::kLongWaitMs));
  // Every byte the adapter reported as sent reached the server, in order.
  const std::string output = server_tool_->Output();
  // The distance from the first chunk to the end of the marker must equal every byte reported
  // sent, so nothing was lost or duplicated.
  const size_t end = output.find(marker);
  const size_t start = output.find(chunk.substr(0, 64));
  ASSERT_NE(start, std::string::npos);
  EXPECT_EQ(end + marker.size() - start, sent_total);
}

// Close takes a restartable adapter back to SSL_WAIT, so the next TCP connect starts a new
// handshake with the stored host name and raises a second connect event.
TEST_F(OpenSSLAdapterTest, RestartableAdapterShakesHandsAgainAfterClose) {
  StartServer("server");
  MakeAdapter();
  StartAndConnect("localhost", /*restartable=*/true);
  ASSERT_TRUE(WaitForOutcome());
  ASSERT_EQ(connects_, 1);
  ASSERT_EQ(adapter_->Close(), 0);
  EXPECT_EQ(adapter_->GetState(), Socket::CS_CLOSED);
  EXPECT_EQ(adapter_->StartSSL("localhost", true), -1);  // still armed from the first start
  ASSERT_EQ(adapter_->Connect(server_address_), 0);
  ASSERT_TRUE(Pump([&] { return connects_ == 2 || closes_ > 0; }));
  ASSERT_EQ(connects_, 2);
  const std::string again = "second connection\n";
  ASSERT_EQ(adapter_->Send(again.data(), again.size()), static_cast<int>(again.size()));
  EXPECT_TRUE(test::WaitUntil([&] { return server_tool_->Printed(again); }, test::kLongWaitMs));
}

// The server role, which nothing in the SDK selects but the interface
// offers: a listening adapter with an identity hands out accepted adapters
// that answer `openssl s_client`.
TEST_F(OpenSSLAdapterTest, AcceptedConnectionAnswersAsServer) {
  // The listening adapter itself never starts TLS; it only holds the identity that each accepted
  // adapter receives.
  AsyncSocket* tcp = socket_server_.CreateAsyncSocket(AF_INET, SOCK_STREAM);
  ASSERT_NE(tcp, nullptr);
  auto listener = std::make_unique<OpenSSLAdapter>(tcp);
  listener->SetIdentity(SSLIdentity::Create("norvane-test-server", KT_ECDSA));
  ASSERT_EQ(listener->Bind(SocketAddress("127.0.0.1", 0)), 0);
  ASSERT_EQ(listener->Listen(1), 0);
  const int port = listener->GetLocalAddress().port();

  std::unique_ptr<AsyncSocket> accepted;
  server_tool_ = std::make_unique<test::ChildProcess>(
      g_pki->dir() + "/s_client.log",
      std::vector<std::string>{"openssl", "s_client", "-connect",
                               "127.0.0.1:" + std::to_string(port), "-tls1_3", "-quiet"});
  // Accept is polled inside the event loop until the tool's TCP connection arrives; each null
  // result keeps the loop going.
  ASSERT_TRUE(Pump(
      [&] {
        if (!accepted) accepted.reset(listener->Accept(nullptr));
        return accepted != nullptr;
      },
      test::kLongWaitMs));
  Observe(accepted.get());
  // When the client's first flight is already queued, the handshake may end
  // inside Accept, before anyone could listen for the connect event.
  if (accepted->GetState() == Socket::CS_CONNECTED) ++connects_;
  ASSERT_TRUE(Pump([&] { return connects_ > 0 || closes_ > 0; }, test::kLongWaitMs))
      << server_tool_->Output();
  ASSERT_EQ(connects_, 1);

  server_tool_->Type("from s_client\n");
  ASSERT_TRUE(Pump([&] { return received_ == "from s_client\n"; }, test::kLongWaitMs))
      << received_;
  // The accepted adapter encrypts in the server role, and the text must appear in the client
  // tool's output.
  ASSERT_EQ(accepted->Send("from the server\n", 16), 16);
  EXPECT_TRUE(test::WaitUntil([&] { return server_tool_->Printed("from the server"); },
                              test::kLongWaitMs))
      << server_tool_->Output();
  // The accepted adapter is destroyed before the listener whose identity it shares.
  accepted.reset();
  listener.reset();
}

}  // namespace
}  // namespace rtc
