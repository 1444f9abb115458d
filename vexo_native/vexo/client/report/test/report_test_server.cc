/*
 * Writes the embedded Python script into a temporary directory and runs it as a child process. The
 * test and the server talk only through files there: script.json holds the answers, requests.jsonl
 * collects one JSON line per request, and the child prints its port on stdout. Start writes an
 * accept-everything script before launching, then waits for the "PORT " line and keeps the port.
 * The script rereads script.json on every request and restarts its answer index whenever the epoch
 * changes, so each SetScript call starts its answers from the first one.
 */
#include "vexo_native/vexo/client/report/test/report_test_server.h"

#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "test/wait_until.h"

namespace report_test {
namespace {

// The server binds port 0 so the system picks a free port, which it prints. A missing or
// unreadable script.json falls back to 200 with {"code":200}. A body that fails to gunzip is
// recorded with gzip_ok false and its raw bytes. Each request is logged before any delay, so a
// delayed request already counts. A reset uses SO_LINGER with zero timeout before close. GET is
// answered the same way as POST.
constexpr char kServerScript[] = R"PY(
import gzip, json, os, socket, struct, sys, threading, time
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler

base = sys.argv[1]
lock = threading.Lock()
state = {"epoch": None, "index": 0}

def next_answer():
    try:
        with open(os.path.join(base, "script.json")) as f:
            script = json.load(f)
    except Exception:
        script = {"epoch": -1, "answers": [], "default": {"status": 200, "body": "{\"code\":200}"}}
    with lock:
        if script["epoch"] != state["epoch"]:
            state["epoch"] = script["epoch"]
            state["index"] = 0
        i = state["index"]
        state["index"] += 1
    answers = script["answers"]
    if i < len(answers):
        return i, answers[i]
    return -1, script["default"]

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def finish(self):
        try:
            BaseHTTPRequestHandler.finish(self)
        except Exception:
            pass
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        encoding = self.headers.get("Content-Encoding") or ""
        gzip_ok = True
        body = raw
        if encoding == "gzip":
            try:
                body = gzip.decompress(raw)
            except Exception:
                gzip_ok = False
        index, answer = next_answer()
        record = {"method": self.command, "path": self.path,
                  "headers": {k.lower(): v for k, v in self.headers.items()},
                  "content_encoding": encoding, "gzip_ok": gzip_ok,
                  "body": body.decode("utf-8", "replace"), "raw_bytes": len(raw),
                  "time": time.time(), "answer": index}
        with lock:
            with open(os.path.join(base, "requests.jsonl"), "a") as f:
                f.write(json.dumps(record) + "\n")
        if answer.get("delay"):
            time.sleep(answer["delay"])
        if answer.get("reset"):
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
            return
        data = answer.get("body", "").encode()
        self.send_response(answer.get("status", 200))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
    do_GET = do_POST

server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("PORT", server.server_address[1], flush=True)
server.serve_forever()
)PY";

}  // namespace

// Only checks that /usr/bin/python3 exists and is executable.
bool HavePython() { return access("/usr/bin/python3", X_OK) == 0; }

nlohmann::json Accept() { return Answer(200, "{\"code\":200}"); }

nlohmann::json Answer(int status, const std::string& body) {
  return {{"status", status}, {"body", body}};
}

ReportTestServer::ReportTestServer() = default;

ReportTestServer::~ReportTestServer() {
  // Stops the child only if Start created one.
  if (process_) process_->Stop();
}

bool ReportTestServer::Start() {
  // The script is written before the process starts, so the very first request already finds an
  // answer list. This also sets the epoch to 1.
  SetScript({}, Accept());
  std::ofstream(dir_.path() + "/server.py") << kServerScript;
  process_ = std::make_unique<test::ChildProcess>(
      dir_.path() + "/server.log",
      std::vector<std::string>{"/usr/bin/python3", dir_.path() + "/server.py", dir_.path()});
  if (!process_->started()) return false;
  std::string port;
  // Polls the child's output until a word follows "PORT ". If none appears within kLongWaitMs,
  // Start fails but keeps process_, so Output() still shows the log and the destructor still stops
  // the child.
  if (!test::WaitUntil([&] { return !(port = process_->WordAfter("PORT ")).empty(); },
                       test::kLongWaitMs)) {
    return false;
  }
  // std::stoi throws if the word after PORT is not a number.
  port_ = std::stoi(port);
  return true;
}

void ReportTestServer::SetScript(const std::vector<nlohmann::json>& answers,
                                 const nlohmann::json& fallback) {
  // Each call increases the epoch so the server resets its index. After SetScript({A, B}, F), the
  // next requests get A, then B, then F for ever.
  const nlohmann::json script = {{"epoch", ++epoch_}, {"answers", answers}, {"default", fallback}};
  // The script is written under a temporary name and renamed over script.json, so the server never
  // reads a half-written file.
  const std::string tmp = dir_.path() + "/script.json.tmp";
  std::ofstream(tmp) << script.dump();
  rename(tmp.c_str(), (dir_.path() + "/script.json").c_str());
}

std::vector<nlohmann::json> ReportTestServer::Requests() const {
  std::vector<nlohmann::json> requests;
  std::ifstream in(dir_.path() + "/requests.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    // Parsing without exceptions skips any line that does not parse, such as one still being
    // written.
    nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_discarded()) requests.push_back(record);
  }
  return requests;
}

bool ReportTestServer::WaitForRequests(size_t count, int timeout_ms) const {
  // Rereads the whole request file on each poll, and succeeds once at least count requests are
  // logged; more than count also succeeds.
  return test::WaitUntil([&] { return Requests().size() >= count; }, timeout_ms);
}

std::string ReportTestServer::Output() const { return process_ ? process_->Output() : ""; }

}  // namespace report_test
