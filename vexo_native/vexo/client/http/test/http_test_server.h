// Real HTTP(S) servers on 127.0.0.1 for the HTTP client's tests: Python's
// http.server (run with /usr/bin/python3 as a child process, TLS through its
// ssl module) with certificates of a test CA made by the openssl tool.
//
//   const http_test::TestPki& pki = http_test::GetTestPki();   // once per process
//   rtc::AddSSLRootCertificateForTesting(pki.ca_pem);
//   http_test::PythonHttpServer server({pki.dir + "/vexo.test.pem", pki.dir + "/vexo.test.key"});
//   ASSERT_TRUE(server.Start()) << server.Output();
//   ... requests to https://vexo.test:<server.port()> (resolved by a test resolver) ...
//   std::vector<nlohmann::json> seen = server.Requests();
//
// Every request is recorded as one JSON object: "method", "path", "raw_query",
// "query" (decoded), "query_keys" (in order), "headers" (lower-case names),
// "body_hex" (after undoing a gzip Content-Encoding), and with a signing key
// "sign_expected": Python's own HMAC-SHA256 over the values of the other
// parameters in ascending key order.
#ifndef VEXO_CLIENT_HTTP_TEST_HTTP_TEST_SERVER_H_
#define VEXO_CLIENT_HTTP_TEST_HTTP_TEST_SERVER_H_

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test/child_process.h"
#include "test/temp_dir.h"

namespace http_test {

// <dir>/ca.pem signs vexo.test.pem and other.test.pem (each with its .key);
// self.pem names vexo.test but is self-signed.
struct TestPki {
  bool ok = false;
  std::string dir;
  std::string ca_pem;  // the CA certificate's PEM text
};
const TestPki& GetTestPki();

bool HavePython();

class PythonHttpServer {
 public:
  struct Options {
    std::string cert;  // empty: plain HTTP
    std::string key;
    // Path (without query) → {"status", "body", "delay" (seconds),
    // "gzip_zero_bytes" (answer that many zero bytes, gzip-coded),
    // "brotli" (true: the body brotli-coded; needs python3-brotli),
    // "body_file" (the body read from that file at every request, so a
    // test can change the answer while the server runs)}.
    nlohmann::json routes = nlohmann::json::object();
    std::string sign_key;
  };
  explicit PythonHttpServer(Options options);
  ~PythonHttpServer();

  // Starts the server and waits (with a deadline) for its port.
  bool Start();
  int port() const { return port_; }
  std::vector<nlohmann::json> Requests() const;
  // Waits until `count` requests were recorded.
  bool WaitForRequests(size_t count, int timeout_ms) const;
  std::string Output() const;

 private:
  Options options_;
  test::TempDir dir_;
  std::unique_ptr<test::ChildProcess> process_;
  int port_ = 0;
};

// Hex text of `bytes`, as the server records bodies.
std::string ToHex(const std::string& bytes);

}  // namespace http_test

#endif  // VEXO_CLIENT_HTTP_TEST_HTTP_TEST_SERVER_H_
