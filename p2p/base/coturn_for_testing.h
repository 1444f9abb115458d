// test::CoturnServer: coturn's turnserver on 127.0.0.1 for tests, with a
// plain (UDP and TCP) listener and a TLS listener whose certificate the
// openssl CLI makes; long-term or REST-style credentials. The files go to a
// folder the test owns.
//
//   if (!test::CoturnServer::MissingTool().empty()) NORVANE_SKIP_WITHOUT_TOOL(...);
//   test::TempDir dir("turn");
//   test::CoturnServer server(dir.path(), test::CoturnServer::Options());
//   ASSERT_TRUE(server.ok()) << server.error();
//   rtc::SocketAddress turn("127.0.0.1", server.port());
//
// The server is stopped when the object goes.
#ifndef P2P_BASE_COTURN_FOR_TESTING_H_
#define P2P_BASE_COTURN_FOR_TESTING_H_

#include <memory>
#include <string>

#include "test/child_process.h"

namespace test {

class CoturnServer {
 public:
  struct Options {
    // "use-auth-secret" with `secret` instead of `user`:`password`.
    bool rest_credentials = false;
    std::string user = "alice";
    std::string password = "wonderland";
    std::string secret = "rest-shared-secret";
    std::string realm = "norvane.test";
  };

  // The first of the tools the server needs that is not installed, or "".
  static std::string MissingTool();

  CoturnServer(const std::string& dir, const Options& options);
  ~CoturnServer();
  CoturnServer(const CoturnServer&) = delete;
  CoturnServer& operator=(const CoturnServer&) = delete;

  bool ok() const { return port_ != 0; }
  const std::string& error() const { return error_; }
  // The plain listener (UDP and TCP) and the TLS listener.
  int port() const { return port_; }
  int tls_port() const { return tls_port_; }
  // Where the server logs.
  std::string log_path() const { return dir_ + "/turn.log"; }

 private:
  void Start(const Options& options);

  const std::string dir_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
  int tls_port_ = 0;
  std::string error_;
};

}  // namespace test

#endif  // P2P_BASE_COTURN_FOR_TESTING_H_
