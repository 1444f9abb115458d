/*
 * Runs coturn's turnserver as a child process for tests. Start has openssl write a self-signed key
 * and certificate into dir_, then writes a config file and launches the server, retrying with
 * fresh ports. Only a confirmed start sets port_ and tls_port_, so ok() stays false and error_
 * holds the reason on every failure path.
 */
#include "p2p/base/coturn_for_testing.h"

#include <fstream>
#include <vector>

#include "test/run_command.h"
#include "test/wait_until.h"

namespace test {

// Returns the first of turnserver, then openssl, that FindTool cannot locate, or an empty string
// when both are found.
std::string CoturnServer::MissingTool() {
  for (const char* tool : {"turnserver", "openssl"}) {
    if (FindTool(tool).empty()) return tool;
  }
  return "";
}

CoturnServer::CoturnServer(const std::string& dir, const Options& options) : dir_(dir) {
  Start(options);
}

CoturnServer::~CoturnServer() = default;

void CoturnServer::Start(const Options& options) {
  const std::string key = dir_ + "/key.pem";
  const std::string cert = dir_ + "/cert.pem";
  // stderr is merged into the captured output, so the error message below carries openssl's own
  // complaint.
  const CommandResult made = RunCommand(
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=DNS:127.0.0.1,IP:127.0.0.1 -keyout " +
      ShellQuoted(key) + " -out " + ShellQuoted(cert) + " 2>&1");
  if (made.exit_status != 0) {
    error_ = "openssl could not make a certificate: " + made.output;
    return;
  }
  // A picked port may be taken by someone else before the server binds it.
  for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
    const int plain = PickFreeTcpPort();
    const int tls = PickFreeTcpPort();
    // The relay range starts just above the plain port: 40000 gives 40001 to 40201, and any plain
    // port from 60000 up falls back to 50001 to 50201.
    const int relay = plain < 60000 ? plain + 1 : 50001;
    const std::string config = dir_ + "/turnserver.conf";
    {
      // The inner scope closes the stream, so the config is flushed before turnserver reads it.
      std::ofstream out(config);
      out << "listening-ip=127.0.0.1\nrelay-ip=127.0.0.1\nlistening-port=" << plain << "\n"
          << "tls-listening-port=" << tls << "\ncert=" << cert << "\npkey=" << key << "\n"
          << "no-cli\nno-dtls\nsimple-log\nno-stdout-log\nallow-loopback-peers\n"
          << "realm=" << options.realm << "\nfingerprint\n"
          << "min-port=" << relay << "\nmax-port=" << relay + 200 << "\n"
          << "log-file=" << log_path() << "\n"
          << "pidfile=" << dir_ << "/turn.pid\n"
          << "userdb=" << dir_ << "/turndb\n";
      if (options.rest_credentials) {
        out << "use-auth-secret\nstatic-auth-secret=" << options.secret << "\n";
      } else {
        out << "lt-cred-mech\nuser=" << options.user << ":" << options.password << "\n";
      }
    }
    process_ = std::make_unique<ChildProcess>(dir_ + "/turnserver.out",
                                              std::vector<std::string>{"turnserver", "-c", config});
    if (!process_->started()) {
      error_ = "turnserver could not be started";
      return;
    }
    // Waits until both listeners accept or the process dies. A process that has exited counts as a
    // failed attempt even if its ports answered.
    if (WaitUntil([&] { return (TcpPortAccepts(plain) && TcpPortAccepts(tls)) || process_->Exited(); },
                  kLongWaitMs) &&
        !process_->Exited()) {
      port_ = plain;
      tls_port_ = tls;
    }
  }
  if (port_ == 0) error_ = "turnserver did not start: " + process_->Output();
}

}  // namespace test
