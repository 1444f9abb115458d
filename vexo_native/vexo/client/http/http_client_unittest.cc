/*
 * Tests the HTTP client against local Python test servers and an openssl s_server, over real
 * sockets on loopback addresses. The fixture's SetUp installs three hooks for every TEST_F: config
 * keys come from config_, raised events are appended to events_, and host names resolve only
 * through names_, so no request reaches real DNS. TearDown removes the hooks in the reverse order.
 * Each test starts its own server, builds clients of one or more generations, and checks results,
 * the requests the server recorded, captured log lines and recorded events. Hook state is shared
 * with client threads, so every access goes through mutex_.
 */
#include "vexo_native/vexo/client/http/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "gtest/gtest.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/ssl_roots.h"
#include "test/child_process.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"
#include "vexo_native/vexo/client/http/test/http_test_server.h"
#include "test/tool_check.h"

namespace vexo {
namespace client {
namespace http {
namespace {

// One raised event as the event hook received it: its type and its field texts. The hook's int32_t
// argument is not kept.
struct Event {
  std::string type;
  std::vector<std::string> fields;
};

// Config switches, events and name resolution of one test, all real hooks.
class HttpClientTest : public ::testing::Test {
 protected:
  // Skips the test when python3 is missing, since every server here but s_server is a Python
  // script. The root store is cleared and then given only the test CA, so chain verification in
  // these tests depends on that CA alone.
  void SetUp() override {
    if (!http_test::HavePython()) NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is missing");
    ASSERT_TRUE(http_test::GetTestPki().ok) << "openssl could not make the test CA";
    rtc::ClearSSLRootCertificatesForTesting();
    ASSERT_TRUE(rtc::AddSSLRootCertificateForTesting(http_test::GetTestPki().ca_pem));
    // An unset key reads as empty text. The lambdas capture `this` and take mutex_ because client
    // code may call them from request threads, as in the read time-out test.
    SetConfigValueHook([this](const std::string& key) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = config_.find(key);
      return it == config_.end() ? std::string() : it->second;
    });
    SetRtcEventHook([this](const std::string& type, int32_t, std::vector<std::string>& fields) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back({type, fields});
    });
    // Counts every call in resolutions_. A name not in names_ returns false, so an unknown host
    // fails resolution without any DNS traffic. The port argument is ignored.
    SetHostResolverForTesting(
        [this](const std::string& node, int, std::vector<std::string>* addresses) {
          std::lock_guard<std::mutex> lock(mutex_);
          ++resolutions_;
          auto it = names_.find(node);
          if (it == names_.end()) return false;
          *addresses = it->second;
          return true;
        });
    // The default mapping for the name that the test server certificates are issued for. Tests may
    // replace it through Resolve.
    Resolve("vexo.test", {"127.0.0.1"});
  }
  // Removes the hooks before the fixture is destroyed, so no hook can call into a freed `this`
  // afterwards.
  void TearDown() override {
    SetHostResolverForTesting(nullptr);
    SetRtcEventHook(nullptr);
    SetConfigValueHook(nullptr);
    rtc::ClearSSLRootCertificatesForTesting();
  }

  // Locked because the config hook may read config_ from a client thread at the same moment.
  void SetConfig(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_[key] = value;
  }
  // Replaces any earlier address list for `name`. SocketLogLinesAndNoRealNameResolution uses this
  // to swap the default vexo.test entry for two addresses.
  void Resolve(const std::string& name, std::vector<std::string> addresses) {
    std::lock_guard<std::mutex> lock(mutex_);
    names_[name] = std::move(addresses);
  }
  // Returns a copy, so callers can iterate without holding mutex_ while the client keeps raising
  // events.
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Keeps the events in the order they were recorded.
  std::vector<Event> EventsOfType(const std::string& type) {
    std::vector<Event> out;
    for (const Event& e : Events()) {
      if (e.type == type) out.push_back(e);
    }
    return out;
  }

  // An empty `cert_name` gives a plain HTTP server. Otherwise `<cert_name>.pem` and
  // `<cert_name>.key` are loaded from the test PKI directory. On a start failure it records a
  // non-fatal failure with the server's output and returns nullptr, so each caller follows with
  // ASSERT_TRUE.
  static std::unique_ptr<http_test::PythonHttpServer> StartServer(
      const std::string& cert_name, nlohmann::json routes = nlohmann::json::object()) {
    http_test::PythonHttpServer::Options options;
    if (!cert_name.empty()) {
      options.cert = http_test::GetTestPki().dir + "/" + cert_name + ".pem";
      options.key = http_test::GetTestPki().dir + "/" + cert_name + ".key";
    }
    options.routes = std::move(routes);
    auto server = std::make_unique<http_test::PythonHttpServer>(options);
    if (!server->Start()) {
      ADD_FAILURE() << "server did not start: " << server->Output();
      return nullptr;
    }
    return server;
  }

  // Guards the four members below it. resolutions_ is read only after the request that bumps it
  // has finished.
  std::mutex mutex_;
  std::map<std::string, std::string> config_;
  std::map<std::string, std::vector<std::string>> names_;
  std::vector<Event> events_;
  int resolutions_ = 0;
};

// One row per generation gives its config text, default time-outs, library version, name count and
// sample error names. The last entries of each row probe the table bounds. For v0, with a count of
// 14, code 13 is "ConnectionTimeout" while 14 and -1 are "Invalid".
TEST(HttpGenerationTest, TraitsAndErrorNames) {
  struct Case {
    HttpGeneration generation;
    const char* config;
    int connect, read, write;
    const char* version;
    size_t names;
    std::vector<std::pair<int, const char*>> errors;
  } cases[] = {
      {HttpGeneration::kV0, "", 30, 5, 5, "0.10.3", 14,
       {{0, "Success"}, {2, "Connection"}, {8, "SSLConnection"}, {10, "SSLServerVerification"},
        {13, "ConnectionTimeout"}, {14, "Invalid"}, {-1, "Invalid"}}},
      {HttpGeneration::kV1, "v1", 30, 5, 5, "0.17.3", 15,
       {{2, "Could not establish connection"}, {8, "SSL connection failed"},
        {11, "Unsupported HTTP multipart boundary characters"}, {14, "Proxy connection failed"},
        {15, "Invalid"}}},
      {HttpGeneration::kV2, "v2", 300, 300, 5, "0.19.0", 16,
       {{2, "Could not establish connection"}, {11, "SSL server hostname verification failed"},
        {14, "Connection timed out"}, {15, "Proxy connection failed"}, {16, "Invalid"}}},
  };
  // Each row also checks that its config text maps back to its generation; v0's text is the empty
  // string.
  for (const Case& c : cases) {
    const HttpGenerationTraits& traits = GetHttpGenerationTraits(c.generation);
    EXPECT_EQ(HttpGenerationFromConfig(c.config), c.generation) << c.config;
    EXPECT_EQ(traits.connect_timeout_s, c.connect) << traits.name;
    EXPECT_EQ(traits.read_timeout_s, c.read) << traits.name;
    EXPECT_EQ(traits.write_timeout_s, c.write) << traits.name;
    EXPECT_STREQ(traits.library_version, c.version);
    EXPECT_EQ(traits.error_name_count, c.names);
    for (const auto& e : c.errors) {
      EXPECT_EQ(HttpErrorName(c.generation, e.first), e.second) << traits.name << " " << e.first;
    }
  }
  // Config matching is case-sensitive, and an unknown generation name falls back to v0.
  EXPECT_EQ(HttpGenerationFromConfig("V2"), HttpGeneration::kV0);
  EXPECT_EQ(HttpGenerationFromConfig("v3"), HttpGeneration::kV0);
}

// The User-Agent is derived from each generation's library_version, e.g. "0.19.0" becomes
// "cpp-httplib/0.19.0".
TEST_F(HttpClientTest, EachGenerationSendsItsUserAgentAndEncodesQueryValues) {
  auto server = StartServer("vexo.test");
  ASSERT_TRUE(server);
  const std::string base = "https://vexo.test:" + std::to_string(server->port());
  for (HttpGeneration g : {HttpGeneration::kV0, HttpGeneration::kV1, HttpGeneration::kV2}) {
    HttpClient client(g, base);
    // The value holds a space, '&', '=', '/' and a non-ASCII letter. These are the characters that
    // would split or corrupt the query if sent raw.
    HttpResult r = client.Get("/ua", {{"id", "a b&c=d/é"}}, {{"X-Test", "1"}});
    ASSERT_TRUE(r.has_response) << r.error_name;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"code\":200}");
  }
  // The server records requests in arrival order, which matches the loop's order v0, v1, v2.
  std::vector<nlohmann::json> seen = server->Requests();
  ASSERT_EQ(seen.size(), 3u);
  const char* agents[] = {"cpp-httplib/0.10.3", "cpp-httplib/0.17.3", "cpp-httplib/0.19.0"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i]["headers"]["user-agent"], agents[i]);
    EXPECT_EQ(seen[i]["headers"]["x-test"], "1");
    EXPECT_EQ(seen[i]["query"]["id"], "a b&c=d/é");
    // The raw query starts with "id=", three characters, so searching from index 3 checks only the
    // encoded value. Any space, '&' or '/' found there would mean the value was not
    // percent-encoded.
    EXPECT_EQ(seen[i]["raw_query"].get<std::string>().find_first_of(" &/", 3), std::string::npos)
        << seen[i]["raw_query"];
  }
}

// The server answers after 6 s: past the 5 s read time-out of v0 and v1,
// within v2's 300 s. The three requests run side by side.
TEST_F(HttpClientTest, EachGenerationKeepsItsDefaultReadTimeOut) {
  // The client's host name is used only for resolution here, since the server is plain HTTP (empty
  // cert name).
  auto server = StartServer("", {{"/late", {{"delay", 6}, {"body", "late"}}}});
  ASSERT_TRUE(server);
  const std::string base = "http://vexo.test:" + std::to_string(server->port());
  const HttpGeneration generations[] = {HttpGeneration::kV0, HttpGeneration::kV1,
                                        HttpGeneration::kV2};
  HttpResult results[3];
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    // Running the three requests on threads keeps the test near 6 s instead of 5 + 5 + 6. Each
    // thread writes only its own results slot, and all threads are joined before the slots are
    // read.
    threads.emplace_back([&, i] {
      HttpClient client(generations[i], base);
      results[i] = client.Get("/late", {}, {});
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(results[0].has_response);
  // The same read time-out carries a different name in v0 and in v1.
  EXPECT_EQ(results[0].error_name, "Read");
  EXPECT_FALSE(results[1].has_response);
  EXPECT_EQ(results[1].error_name, "Failed to read connection");
  ASSERT_TRUE(results[2].has_response) << results[2].error_name;
  EXPECT_EQ(results[2].body, "late");
}

// Only the certificate named vexo.test matches the host. v0 reports the host-name mismatch and the
// "self" certificate under one name, while v1 and v2 use their own texts.
TEST_F(HttpClientTest, ServerCertificateAndHostNameAreVerified) {
  struct Case {
    const char* cert;
    HttpGeneration generation;
    bool ok;
    const char* error;
  } cases[] = {
      {"vexo.test", HttpGeneration::kV0, true, "Success"},
      {"other.test", HttpGeneration::kV0, false, "SSLServerVerification"},
      {"other.test", HttpGeneration::kV2, false, "SSL server hostname verification failed"},
      {"self", HttpGeneration::kV0, false, "SSLServerVerification"},
      {"self", HttpGeneration::kV1, false, "SSL server verification failed"},
  };
  for (const Case& c : cases) {
    auto server = StartServer(c.cert);
    ASSERT_TRUE(server);
    HttpClient client(c.generation, "https://vexo.test:" + std::to_string(server->port()));
    HttpResult r = client.Get("/", {}, {});
    EXPECT_EQ(r.has_response, c.ok) << c.cert;
    EXPECT_EQ(r.error_name, c.error) << c.cert;
    if (!c.ok) {
      // A refused handshake ends before any HTTP request, so the server records nothing.
      EXPECT_TRUE(server->Requests().empty()) << "no request reaches a refused server";
    }
  }
  // Without the test CA even the right certificate is refused.
  rtc::ClearSSLRootCertificatesForTesting();
  auto server = StartServer("vexo.test");
  ASSERT_TRUE(server);
  HttpClient client(HttpGeneration::kV0, "https://vexo.test:" + std::to_string(server->port()));
  EXPECT_EQ(client.Get("/", {}, {}).error_name, "SSLServerVerification");
}

// openssl s_server pinned to one protocol version answers with its status page.
TEST_F(HttpClientTest, TlsVersionBoundsAndStateLog) {
  // Each case pins s_server to one protocol version. "@SECLEVEL=0" lets OpenSSL offer ciphers for
  // the old TLS 1.1 case. With "-www", s_server answers a GET with a status page, which gives the
  // 200 status.
  const http_test::TestPki& pki = http_test::GetTestPki();
  struct Case {
    const char* version_flag;
    bool tls13_switch;
    bool ok;
    const char* negotiated;
  } cases[] = {
      {"-tls1_1", true, false, ""},
      {"-tls1_1", false, false, ""},  // TLS 1.2 stays the minimum without the switch
      {"-tls1_2", true, true, "TLSv1.2"},
      {"-tls1_3", true, true, "TLSv1.3"},
  };
  SetConfig("enable_httplib_debug", "true");
  for (const Case& c : cases) {
    // The second -tls1_1 case writes "1", which its table comment treats as the switch being off.
    // TLS 1.1 is refused either way.
    SetConfig("enable_httplib_tls13", c.tls13_switch ? "true" : "1");
    test::TempDir dir;
    // The free port is picked first and then handed to s_server to bind.
    int port = test::PickFreeTcpPort();
    test::ChildProcess server(
        dir.path() + "/s_server.log",
        {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
         pki.dir + "/vexo.test.pem", "-key", pki.dir + "/vexo.test.key", c.version_flag,
         "-cipher", "DEFAULT:@SECLEVEL=0", "-www"});
    ASSERT_TRUE(server.started());
    // Waiting for s_server's "ACCEPT" line keeps the client from connecting before the port
    // listens.
    ASSERT_TRUE(test::WaitUntil([&] { return server.Printed("ACCEPT"); }, test::kLongWaitMs))
        << server.Output();
    // Capture starts after the server is ready, so the checked lines come from this client's
    // request alone.
    test::ScopedLogCapture log(rtc::LS_INFO);
    HttpClient client(HttpGeneration::kV2, "https://vexo.test:" + std::to_string(port));
    HttpResult r = client.Get("/", {}, {});
    EXPECT_EQ(r.has_response, c.ok) << c.version_flag << " " << r.error_name;
    EXPECT_TRUE(log.Contains("on_ssl_callback: : handshake start")) << c.version_flag;
    if (c.ok) {
      EXPECT_EQ(r.status, 200);
      EXPECT_TRUE(log.Contains(std::string("on_ssl_callback: : handshake done, negotiated tls "
                                           "version:") +
                               c.negotiated + " cipher suite:"))
          << c.version_flag;
    } else {
      EXPECT_EQ(r.error_name, "SSL connection failed");
      // Either line is accepted, because a failed handshake may be logged from a received alert or
      // from the client's own handshake error.
      EXPECT_TRUE(log.Contains("on_ssl_callback: read: SSL3 alert : fatal: ") ||
                  log.Contains("on_ssl_callback: SSL_client: error in "))
          << c.version_flag;
    }
  }
  // Without the debug switch the state is not logged.
  SetConfig("enable_httplib_debug", "false");
  auto server = StartServer("vexo.test");
  ASSERT_TRUE(server);
  test::ScopedLogCapture log(rtc::LS_INFO);
  HttpClient client(HttpGeneration::kV2, "https://vexo.test:" + std::to_string(server->port()));
  EXPECT_TRUE(client.Get("/", {}, {}).has_response);
  EXPECT_FALSE(log.Contains("on_ssl_callback"));
}

TEST_F(HttpClientTest, FailureEventsPerGeneration) {
  auto plain_server = StartServer("");
  ASSERT_TRUE(plain_server);
  const std::string plain_port = std::to_string(plain_server->port());
  const int closed_port = test::PickFreeTcpPort();
  Resolve("closed.test", {"127.0.0.3"});
  // 127.0.0.2 has no listener on the server's port: the first address refuses.
  Resolve("two.test", {"127.0.0.2", "127.0.0.1"});
  Resolve("plain.test", {"127.0.0.1"});

  // `errors` lists the fields of each rtcError event in order, and `sock_events` counts httpSock
  // events. In the table, only v2 with the debug switch raises rtcError: 31001016 for DNS,
  // 31001018 per refused address, and 31001019 for a failed TLS handshake. v1 raises one httpSock
  // event per address tried. v0 raises neither.
  struct Case {
    const char* name;
    HttpGeneration generation;
    bool debug;
    std::string base;
    bool ok;
    std::vector<std::vector<std::string>> errors;  // rtcError fields
    size_t sock_events;
  } cases[] = {
      {"unresolved v2", HttpGeneration::kV2, true, "https://nowhere.test:443", false,
       {{"31001016", "dns_resolve_failed:nowhere.test", "", "1004"}}, 0},
      {"unresolved v2 quiet", HttpGeneration::kV2, false, "https://nowhere.test:443", false, {}, 0},
      {"unresolved v1", HttpGeneration::kV1, true, "https://nowhere.test:443", false, {}, 0},
      {"closed v2", HttpGeneration::kV2, true, "http://closed.test:" + std::to_string(closed_port),
       false,
       {{"31001018",
         "connect_failed:closed.test:" + std::to_string(closed_port) + " ip:127.0.0.3", "",
         "1004"}},
       0},
      {"closed v1", HttpGeneration::kV1, true, "http://closed.test:" + std::to_string(closed_port),
       false, {}, 1},
      {"second address v2", HttpGeneration::kV2, true, "http://two.test:" + plain_port, true,
       {{"31001018", "connect_failed:two.test:" + plain_port + " ip:127.0.0.2", "", "1004"}}, 0},
      {"second address v1", HttpGeneration::kV1, true, "http://two.test:" + plain_port, true, {},
       2},
      {"not tls v2", HttpGeneration::kV2, true, "https://plain.test:" + plain_port, false,
       {{"31001019", "ssl_connect_failed:plain.test:" + plain_port + " error:SSL connection failed",
         "", "1004"}},
       0},
      {"not tls v0", HttpGeneration::kV0, true, "https://plain.test:" + plain_port, false, {}, 0},
  };
  for (const Case& c : cases) {
    // Empty text counts as the debug switch being off.
    SetConfig("enable_httplib_debug", c.debug ? "true" : "");
    {
      // Clearing before each case leaves only that case's events to compare.
      std::lock_guard<std::mutex> lock(mutex_);
      events_.clear();
    }
    HttpClient client(c.generation, c.base);
    HttpResult r = client.Get("/", {}, {});
    EXPECT_EQ(r.has_response, c.ok) << c.name << " " << r.error_name;
    std::vector<std::vector<std::string>> errors;
    for (const Event& e : EventsOfType("rtcError")) errors.push_back(e.fields);
    EXPECT_EQ(errors, c.errors) << c.name;
    std::vector<Event> sockets = EventsOfType("httpSock");
    EXPECT_EQ(sockets.size(), c.sock_events) << c.name;
    // Every httpSock event carries "1001" and a positive number.
    for (const Event& e : sockets) {
      ASSERT_EQ(e.fields.size(), 2u);
      EXPECT_EQ(e.fields[0], "1001");
      EXPECT_GT(std::stoi(e.fields[1]), 0);
    }
    // This selects the failed cases with a single DNS or connect error ("unresolved v2" and
    // "closed v2"). Both end with the generic connection error name.
    if (!c.ok && c.errors.size() == 1 && c.errors[0][0] != "31001019") {
      EXPECT_EQ(r.error_name, "Could not establish connection") << c.name;
    }
  }
}

// A listener whose accept queue is full drops further connection attempts, so
// they time out rather than being refused.
TEST_F(HttpClientTest, ConnectTimeOutEndsTheAddressLoop) {
  // A backlog of 0 plus four non-blocking connects fills the accept queue. Further handshakes are
  // then dropped, so connect waits until its time-out instead of being refused.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t length = sizeof(address);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // The return value is not checked; a non-blocking connect normally reports that it is still in
    // progress.
    connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    fillers.push_back(s);
  }
  const std::string port = std::to_string(ntohs(address.sin_port));
  // Two copies of the same address. A second connect attempt would show as a second "create socket
  // succ" line.
  Resolve("full.test", {"127.0.0.1", "127.0.0.1"});
  SetConfig("enable_httplib_debug", "true");
  test::ScopedLogCapture log(rtc::LS_INFO);
  HttpClient client(HttpGeneration::kV2, "http://full.test:" + port);
  // A 300 ms connect time-out keeps the test short.
  client.set_connection_timeout(0, 300000);
  HttpResult r = client.Get("/", {}, {});
  EXPECT_FALSE(r.has_response);
  EXPECT_EQ(r.error_name, "Connection timed out");
  // Exactly one socket line shows that the time-out ended the address loop at the first address.
  EXPECT_EQ(log.LinesWith("httplib create socket succ, host=full.test").size(), 1u)
      << "no second address after a time-out";
  std::vector<Event> errors = EventsOfType("rtcError");
  ASSERT_EQ(errors.size(), 1u);
  // The time-out still raises a connect_failed event naming the address tried.
  EXPECT_EQ(errors[0].fields[1], "connect_failed:full.test:" + port + " ip:127.0.0.1");
  for (int s : fillers) close(s);
  close(listener);
}

TEST_F(HttpClientTest, SocketLogLinesAndNoRealNameResolution) {
  auto server = StartServer("");
  ASSERT_TRUE(server);
  SetConfig("enable_httplib_debug", "true");
  // Lists an IPv4 and an IPv6 address. The getaddrinfo log line joins them with '|' in resolver
  // order.
  Resolve("vexo.test", {"127.0.0.1", "::1"});
  test::ScopedLogCapture log(rtc::LS_INFO);
  HttpClient client(HttpGeneration::kV2, "http://vexo.test:" + std::to_string(server->port()));
  ASSERT_TRUE(client.Get("/", {}, {}).has_response);
  EXPECT_TRUE(log.Contains("httplib create_socket: host=vexo.test ip: port:" +
                           std::to_string(server->port())));
  EXPECT_TRUE(log.Contains("httplib getaddrinfo ok: host=vexo.test dns_results:127.0.0.1|::1"));
  EXPECT_TRUE(log.Contains("httplib create socket succ, host=vexo.test sock:"));
  EXPECT_TRUE(log.Contains("httplib create client socket connect succ!"));
  // One request made exactly one resolver call.
  EXPECT_EQ(resolutions_, 1);
}

TEST_F(HttpClientTest, StopFromAnotherThreadEndsASlowRequest) {
  auto server = StartServer("vexo.test", {{"/slow", {{"delay", 120}, {"body", "late"}}}});
  ASSERT_TRUE(server);
  HttpClient client(HttpGeneration::kV2, "https://vexo.test:" + std::to_string(server->port()));
  std::atomic<bool> done{false};
  HttpResult result;
  std::thread requester([&] {
    result = client.Get("/slow", {}, {});
    done = true;
  });
  // Waiting until the server has the request makes stop() hit a request in progress rather than
  // one not yet sent.
  ASSERT_TRUE(server->WaitForRequests(1, test::kLongWaitMs));
  EXPECT_FALSE(done.load());
  // Called from the test thread while the requester thread is blocked reading.
  client.stop();
  // Far below the server's delay and the client's 300 s read time-out.
  EXPECT_TRUE(test::WaitUntil([&] { return done.load(); }, test::kLongWaitMs));
  requester.join();
  EXPECT_FALSE(result.has_response);
  // After stop(), a new request fails with a detail text and reaches no server.
  EXPECT_EQ(client.Get("/", {}, {}).detail, "client stopped");
}

TEST_F(HttpClientTest, DecompressesGzipAndBrotliWithinTheCap) {
  // Probes whether the server's Python has brotli. The /br route is added only then.
  const bool brotli = test::RunCommand("/usr/bin/python3 -c 'import brotli'").exit_status == 0;
  // /small is 1 MiB of zeros, gzipped. /big decompresses to one byte past the cap, 16777217 bytes.
  nlohmann::json routes = {{"/small", {{"gzip_zero_bytes", 1 << 20}}},
                           {"/big", {{"gzip_zero_bytes", kMaxResponseBodyBytes + 1}}}};
  if (brotli) routes["/br"] = {{"brotli", true}, {"body", std::string(5000, 'b') + "end"}};
  auto server = StartServer("", routes);
  ASSERT_TRUE(server);
  HttpClient client(HttpGeneration::kV0, "http://vexo.test:" + std::to_string(server->port()));
  HttpResult small = client.Get("/small", {}, {});
  ASSERT_TRUE(small.has_response);
  EXPECT_EQ(small.body, std::string(1 << 20, '\0'));
  HttpResult big = client.Get("/big", {}, {});
  EXPECT_FALSE(big.has_response);
  // The detail text names the cap in bytes, since the error name alone does not.
  EXPECT_EQ(big.detail, "response body larger than 16777216 bytes") << big.error_name;
  // The skip comes after the gzip checks, so those still run when brotli is missing.
  if (!brotli) NORVANE_SKIP_WITHOUT_TOOL("python3-brotli is missing (scripts/install-deps.sh installs it)");
  HttpResult br = client.Get("/br", {}, {});
  ASSERT_TRUE(br.has_response);
  EXPECT_EQ(br.body, std::string(5000, 'b') + "end");
}

TEST_F(HttpClientTest, CompressedPostArrivesIntact) {
  auto server = StartServer("");
  ASSERT_TRUE(server);
  HttpClient client(HttpGeneration::kV1, "http://vexo.test:" + std::to_string(server->port()));
  client.set_compress(true);
  std::string body;
  // The bytes are i * 7 truncated to char. Since 7 is odd, every 256 consecutive bytes cover all
  // values 0..255, zero included, so the check covers binary data.
  for (int i = 0; i < 5000; ++i) body += static_cast<char>(i * 7);
  test::ScopedLogCapture log(rtc::LS_INFO);
  ASSERT_TRUE(client.Post("/up", HttpHeaders(), body, "application/octet-stream").has_response);
  // The log records the length before compression, 5000 here.
  EXPECT_TRUE(log.Contains("HttpLib before compress data_length = 5000"));
  std::vector<nlohmann::json> seen = server->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["headers"]["content-encoding"], "gzip");
  // The body the server recorded, compared as hex, matches the original bytes.
  EXPECT_EQ(seen[0]["body_hex"], http_test::ToHex(body));
}

}  // namespace
}  // namespace http
}  // namespace client
}  // namespace vexo
