/*
 * Runs a real HTTP or HTTPS server for tests. Start writes a JSON config and an embedded Python
 * script into a private temporary directory, launches /usr/bin/python3 on them as a child process,
 * and reads the bound port from the script's "PORT <n>" output line. The script appends one JSON
 * line per request to requests.jsonl in that same directory, and Requests and WaitForRequests
 * re-read that file from disk, so the file is the only state the two processes share. GetTestPki
 * makes the test certificates once per process with the openssl tool. ToHex renders expected
 * bodies in the same lowercase hex the script records.
 */
#include "vexo_native/vexo/client/http/test/http_test_server.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "test/run_command.h"
#include "test/wait_until.h"

namespace http_test {
namespace {

constexpr char kServerScript[] = R"PY(
import gzip, hashlib, hmac, json, ssl, sys, threading, time
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler
from urllib.parse import urlsplit, parse_qsl

cfg = json.load(open(sys.argv[1]))
routes = cfg.get("routes") or {}
lock = threading.Lock()
# Compressed before the port is announced: compressing 16 MB on request, on a
# loaded machine, outlasted the client's read time-out.
gzipped = {path: gzip.compress(b"\0" * route["gzip_zero_bytes"])
           for path, route in routes.items() if route.get("gzip_zero_bytes")}

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def handle_any(self):
        url = urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        body = gzip.decompress(raw) if self.headers.get("Content-Encoding") == "gzip" else raw
        pairs = parse_qsl(url.query, keep_blank_values=True)
        record = {"method": self.command, "path": url.path, "raw_query": url.query,
                  "query": dict(pairs), "query_keys": [k for k, _ in pairs],
                  "headers": {k.lower(): v for k, v in self.headers.items()},
                  "body_hex": body.hex(), "time": time.time()}
        key = cfg.get("sign_key")
        if key and "sign" in record["query"]:
            params = {k: v for k, v in pairs if k != "sign"}
            text = "&".join(params[k] for k in sorted(params))
            record["sign_expected"] = hmac.new(key.encode(), text.encode(), hashlib.sha256).hexdigest()
        with lock:
            with open(cfg["log"], "a") as f:
                f.write(json.dumps(record) + "\n")
        route = routes.get(url.path, {"status": 200, "body": "{\"code\":200}"})
        if route.get("delay"):
            time.sleep(route["delay"])
        data = route.get("body", "").encode()
        if route.get("body_file"):
            with open(route["body_file"], "rb") as f:
                data = f.read()
        self.send_response(route.get("status", 200))
        if route.get("gzip_zero_bytes"):
            data = gzipped[url.path]
            self.send_header("Content-Encoding", "gzip")
        if route.get("brotli"):
            import brotli
            data = brotli.compress(data)
            self.send_header("Content-Encoding", "br")
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
    do_GET = handle_any
    do_POST = handle_any
    do_DELETE = handle_any

server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if cfg.get("cert"):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cfg["cert"], cfg["key"])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("PORT", server.server_address[1], flush=True)
server.serve_forever()
)PY";

// Runs `command` inside `dir` through the shell with all output discarded; only the exit status
// comes back, so a failing openssl step shows up as false with no message.
bool Run(const std::string& dir, const std::string& command) {
  return test::RunCommand("cd '" + dir + "' && " + command + " >/dev/null 2>&1").exit_status == 0;
}

TestPki MakePki() {
  // Allocated and never freed, so the certificate files stay on disk until the process exits.
  static test::TempDir* const dir = new test::TempDir();  // kept for the whole test run
  TestPki pki;
  pki.dir = dir->path();
  // These are P-256 keys written without a passphrase (-nodes), so Python's ssl module loads them
  // with no password.
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // `ok` is chained with && below, so no command runs after the first failing step.
  bool ok = Run(pki.dir, "openssl req -x509 " + ec +
                             " -keyout ca.key -out ca.pem -days 30 -subj '/CN=Vexo Test CA'"
                             " -addext basicConstraints=critical,CA:TRUE"
                             " -addext keyUsage=critical,keyCertSign,cRLSign");
  // Each name gets its own key, a CSR, and a certificate signed by ca.key that carries the name as
  // a DNS subjectAltName read from a one-line .ext file.
  for (const char* name : {"vexo.test", "other.test"}) {
    std::string n(name);
    ok = ok && Run(pki.dir, "printf 'subjectAltName=DNS:" + n + "\\n' > " + n + ".ext") &&
         Run(pki.dir, "openssl req " + ec + " -keyout " + n + ".key -out " + n + ".csr -subj /CN=" +
                          n) &&
         Run(pki.dir, "openssl x509 -req -in " + n + ".csr -CA ca.pem -CAkey ca.key "
                      "-CAcreateserial -days 30 -extfile " + n + ".ext -out " + n + ".pem");
  }
  // This certificate has the same subject name as vexo.test.pem but is signed by its own key
  // rather than ca.key.
  ok = ok && Run(pki.dir, "openssl req -x509 " + ec +
                              " -keyout self.key -out self.pem -days 30 -subj /CN=vexo.test"
                              " -addext subjectAltName=DNS:vexo.test");
  std::ifstream in(pki.dir + "/ca.pem");
  std::stringstream text;
  text << in.rdbuf();
  pki.ca_pem = text.str();
  // Success also needs ca.pem to be readable and non-empty; a missing file reads as empty text.
  pki.ok = ok && !pki.ca_pem.empty();
  return pki;
}

}  // namespace

const TestPki& GetTestPki() {
  // Built on the first call only; later calls return the same result, so after a failed build
  // every caller sees ok false.
  static const TestPki pki = MakePki();
  return pki;
}

// Checks the same interpreter path that Start launches.
bool HavePython() { return access("/usr/bin/python3", X_OK) == 0; }

// Writes two lowercase digits per byte, like Python's bytes.hex(). For example, byte 0xA7 gives
// kHex[10] = 'a' and then kHex[7] = '7', which is "a7".
std::string ToHex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kHex[c >> 4];
    hex += kHex[c & 0xf];
  }
  return hex;
}

PythonHttpServer::PythonHttpServer(Options options) : options_(std::move(options)) {}

PythonHttpServer::~PythonHttpServer() {
  // process_ is set only by Start, so a server that was never started has nothing to stop.
  if (process_) process_->Stop();
}

bool PythonHttpServer::Start() {
  // sign_key is always written; the script treats an empty key as absent and adds no
  // sign_expected.
  nlohmann::json config = {{"routes", options_.routes},
                           {"log", dir_.path() + "/requests.jsonl"},
                           {"sign_key", options_.sign_key}};
  if (!options_.cert.empty()) {
    config["cert"] = options_.cert;
    config["key"] = options_.key;
  }
  // Both files must exist before the child starts, because the script loads config.json as its
  // first step.
  std::ofstream(dir_.path() + "/config.json") << config.dump();
  std::ofstream(dir_.path() + "/server.py") << kServerScript;
  process_ = std::make_unique<test::ChildProcess>(
      dir_.path() + "/server.log",
      std::vector<std::string>{"/usr/bin/python3", dir_.path() + "/server.py",
                               dir_.path() + "/config.json"});
  if (!process_->started()) return false;
  // Filled inside the wait lambda; it stays empty unless the child printed "PORT " followed by a
  // word.
  std::string port;
  // A server that died on start-up has said why; no need to wait it out.
  if (!test::WaitUntil(
          [&] { return !(port = process_->WordAfter("PORT ")).empty() || process_->Exited(); },
          test::kLongWaitMs) ||
      port.empty()) {
    // Reached on time-out, or when the child exited without printing a port; Output() then shows
    // why.
    return false;
  }
  // port_ stays 0 on every failed path above.
  port_ = std::stoi(port);
  return true;
}

// Re-reads the whole log on each call, so the result holds every request recorded so far, in the
// order the lines were written.
std::vector<nlohmann::json> PythonHttpServer::Requests() const {
  std::vector<nlohmann::json> requests;
  std::ifstream in(dir_.path() + "/requests.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    // Parsing without exceptions marks an unreadable line as discarded, so a line the server is
    // still writing is skipped instead of thrown on.
    nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_discarded()) requests.push_back(record);
  }
  return requests;
}

bool PythonHttpServer::WaitForRequests(size_t count, int timeout_ms) const {
  // Polls Requests() until at least `count` records exist; each poll re-reads the file.
  return test::WaitUntil([&] { return Requests().size() >= count; }, timeout_ms);
}

// Returns empty before Start has created the child process.
std::string PythonHttpServer::Output() const { return process_ ? process_->Output() : ""; }

}  // namespace http_test
