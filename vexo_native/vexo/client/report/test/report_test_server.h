// A report server on 127.0.0.1 for the event queue's tests: Python's
// http.server (/usr/bin/python3, run as a child process) that undoes a gzip
// Content-Encoding, records every request and answers from a script the test
// can change while the server runs.
//
//   ReportTestServer server;
//   ASSERT_TRUE(server.Start()) << server.Output();
//   server.SetScript({{{"status", 500}, {"body", "busy"}}},   // first request
//                    {{"status", 200}, {"body", "{\"code\":200}"}});  // then
//   ... config.host = server.host(); ...
//   ASSERT_TRUE(server.WaitForRequests(2, test::kLongWaitMs));
//   std::vector<nlohmann::json> seen = server.Requests();
//
// Answers: {"status", "body"}, {"delay": seconds} before answering, and
// {"reset": true} (the connection is reset without an answer). Each recorded
// request holds "path", "headers" (lower-case names), "content_encoding",
// "body" (after gunzip), "gzip_ok", "time" and "answer" (the answer's index,
// -1 for the default).
#ifndef VEXO_CLIENT_REPORT_TEST_REPORT_TEST_SERVER_H_
#define VEXO_CLIENT_REPORT_TEST_REPORT_TEST_SERVER_H_

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test/child_process.h"
#include "test/temp_dir.h"

namespace report_test {

bool HavePython();

class ReportTestServer {
 public:
  ReportTestServer();
  ~ReportTestServer();

  bool Start();
  int port() const { return port_; }
  std::string host() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Later requests take `answers` in order, then `fallback` for ever.
  void SetScript(const std::vector<nlohmann::json>& answers, const nlohmann::json& fallback);
  std::vector<nlohmann::json> Requests() const;
  bool WaitForRequests(size_t count, int timeout_ms) const;
  std::string Output() const;

 private:
  test::TempDir dir_;
  std::unique_ptr<test::ChildProcess> process_;
  int port_ = 0;
  int epoch_ = 0;
};

nlohmann::json Accept();                       // 200 {"code":200}
nlohmann::json Answer(int status, const std::string& body);

}  // namespace report_test

#endif  // VEXO_CLIENT_REPORT_TEST_REPORT_TEST_SERVER_H_
