// Checks the STUN codec against outside implementations: tshark decodes what
// the codec writes, and a real TURN server (turnserver) answers binding and
// allocate requests that the codec builds, parses and authenticates.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "openssl/rand.h"
#include "p2p/base/stun.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/socket_address.h"
#include "test/pcap_tshark.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"
#include "test/tool_check.h"

// posix_spawn passes this environment on, so turnserver starts with the test's own variables.
extern char** environ;

namespace rtcmedia {
namespace {

// ---------------------------------------------------------------------------
// Helpers

// A private folder under $TMPDIR for the tools' files, removed with them.
class ToolDir {
 public:
  // Empty when the folder could not be made; each test asserts on that before writing files.
  const std::string& path() const { return dir_.path(); }
  std::string File(const std::string& name) const { return dir_.path() + "/" + name; }

 private:
  // The TempDir member owns the folder, so the tools' files go away with this object.
  const test::TempDir dir_{"stun_interop"};
};

// EXPECT_TRUE marks the test failed if Write refuses, for example on a body over 0xFFFF bytes.
// Whatever bytes were written are still returned.
std::string Serialized(const StunMessage& message) {
  rtc::ByteBufferWriter writer;
  EXPECT_TRUE(message.Write(&writer));
  return std::string(writer.Data(), writer.Length());
}

// Two lowercase digits per byte, the form tshark prints for stun.id and stun.att.hmac; a byte 0x3C
// becomes "3c".
std::string HexOf(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out.push_back(kDigits[(static_cast<uint8_t>(c) >> 4) & 0xF]);
    out.push_back(kDigits[static_cast<uint8_t>(c) & 0xF]);
  }
  return out;
}

// Twelve bytes, so every message built here is the RFC 5389 form with the magic cookie, not the
// 16-byte legacy form.
std::string RandomTransactionId() {
  uint8_t id[kStunTransactionIdLength];
  RAND_bytes(id, sizeof(id));
  return std::string(reinterpret_cast<const char*>(id), sizeof(id));
}

// ---------------------------------------------------------------------------
// tshark

// The fields tshark reports per frame, in this order.
const char* const kTsharkFields[] = {
    "stun.type",
    "stun.length",
    "stun.id",
    "stun.att.type",
    "stun.att.username",
    "stun.att.priority",
    "stun.att.tie-breaker",
    "stun.att.family",
    "stun.att.ipv4",
    "stun.att.ipv6",
    "stun.att.port",
    "stun.att.software",
    "stun.att.hmac",
    "stun.att.crc32",
    "stun.att.crc32.status",
    "stun.att.error.class",
    "stun.att.error",
    "stun.att.error.reason",
    "stun.att.realm",
    "stun.att.nonce",
    "stun.att.unknown",
    "stun.att.lifetime",
    "stun.att.transp",
    "stun.value",
    "stun.att.length",
};

using test::FindTool;
using test::TsharkFrame;

// Wraps each message in a UDP datagram from port 40000 to 3478 in a pcap file. The
// "udp.port==3478,stun" rule makes tshark dissect that port as STUN, and the result is one
// TsharkFrame per decoded datagram.
std::vector<TsharkFrame> DecodeWithTshark(const std::string& tshark, ToolDir* dir,
                                          const std::vector<std::string>& messages) {
  const std::string pcap = dir->File("messages.pcap");
  {
    // The scope closes the stream, so the file is flushed before tshark opens it.
    std::ofstream out(pcap, std::ios::binary);
    const std::string bytes = test::MakeUdpPcap(messages, 40000, 3478);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  return test::DecodeWithTshark(
      tshark, pcap, "udp.port==3478,stun",
      std::vector<std::string>(std::begin(kTsharkFields), std::end(kTsharkFields)));
}

// tshark prints stun.length in decimal.
std::string Dec(uint64_t value) { return std::to_string(value); }

TEST(StunTsharkTest, WrittenMessagesDecodeWithTheSameFields) {
  const std::string tshark = FindTool("tshark");
  if (tshark.empty()) NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
  ToolDir dir;
  ASSERT_FALSE(dir.path().empty());

  // A distinct random id per message lets each frame's stun.id be matched to the message it came
  // from.
  const std::string id1 = RandomTransactionId();
  const std::string id2 = RandomTransactionId();
  const std::string id3 = RandomTransactionId();
  const std::string id4 = RandomTransactionId();

  // 1: an ICE connectivity check with short-term integrity and fingerprint.
  IceMessage check;
  check.SetType(STUN_BINDING_REQUEST);
  ASSERT_TRUE(check.SetTransactionID(id1));
  check.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_USERNAME, "abcd:efg"));
  check.AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_PRIORITY, 1853824767));
  check.AddAttribute(
      std::make_unique<StunUInt64Attribute>(STUN_ATTR_ICE_CONTROLLING, 0x0102030405060708ull));
  // USE-CANDIDATE carries no value: a zero-length byte string that adds only its 4-byte header to
  // the length.
  check.AddAttribute(StunAttribute::CreateByteString(STUN_ATTR_USE_CANDIDATE));
  // Integrity before fingerprint: the expected type list below ends with 0x0008 then 0x8028 in
  // this order.
  ASSERT_TRUE(check.AddMessageIntegrity("password-of-the-peer"));
  ASSERT_TRUE(check.AddFingerprint());

  // 2: a success response with both mapped-address forms (IPv4) and SOFTWARE.
  StunMessage response;
  response.SetType(STUN_BINDING_RESPONSE);
  ASSERT_TRUE(response.SetTransactionID(id2));
  response.AddAttribute(std::make_unique<StunXorAddressAttribute>(
      STUN_ATTR_XOR_MAPPED_ADDRESS, rtc::SocketAddress("192.0.2.33", 61000)));
  response.AddAttribute(std::make_unique<StunAddressAttribute>(
      STUN_ATTR_MAPPED_ADDRESS, rtc::SocketAddress("198.51.100.4", 1234)));
  response.AddAttribute(
      std::make_unique<StunByteStringAttribute>(STUN_ATTR_SOFTWARE, "norvane test agent"));
  // No MESSAGE-INTEGRITY here, only FINGERPRINT, so tshark's CRC status checks the fingerprint
  // alone.
  ASSERT_TRUE(response.AddFingerprint());

  // 3: an IPv6 XOR-MAPPED-ADDRESS (masked with the transaction id).
  StunMessage response6;
  response6.SetType(STUN_BINDING_RESPONSE);
  ASSERT_TRUE(response6.SetTransactionID(id3));
  // The IPv6 mask uses the cookie and all 12 id bytes. tshark showing the unmasked address proves
  // both parts of the mask are right.
  response6.AddAttribute(std::make_unique<StunXorAddressAttribute>(
      STUN_ATTR_XOR_MAPPED_ADDRESS, rtc::SocketAddress("2001:db8:85a3::8a2e:370:7334", 443)));

  // 4: a TURN error response with realm, nonce, unknown attributes; a
  // LIFETIME and REQUESTED-TRANSPORT of an allocate request ride along.
  TurnMessage error;
  error.SetType(TURN_ALLOCATE_ERROR_RESPONSE);
  ASSERT_TRUE(error.SetTransactionID(id4));
  error.AddAttribute(
      std::make_unique<StunErrorCodeAttribute>(STUN_ATTR_ERROR_CODE, 401, "Unauthorized"));
  error.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_REALM, "norvane.test"));
  error.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_NONCE, "0123abcd"));
  auto unknown = StunAttribute::CreateUnknownAttributes();
  unknown->AddType(0x0031);
  unknown->AddType(0x0033);
  unknown->AddType(0x0035);
  error.AddAttribute(std::move(unknown));
  error.AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_TURN_LIFETIME, 600));
  // The protocol number sits in the top byte and the other three bytes are zero; tshark reports it
  // as 0x11, UDP.
  error.AddAttribute(
      std::make_unique<StunUInt32Attribute>(STUN_ATTR_REQUESTED_TRANSPORT, 17u << 24));

  // Frame order in the pcap follows this vector, so frames[i] decodes messages[i].
  const std::vector<std::string> messages = {Serialized(check), Serialized(response),
                                             Serialized(response6), Serialized(error)};
  const std::vector<TsharkFrame> frames = DecodeWithTshark(tshark, &dir, messages);
  // Guards the frames[] indexing below.
  ASSERT_EQ(frames.size(), messages.size()) << "tshark produced no decode";

  // 1
  {
    const TsharkFrame& f = frames[0];
    EXPECT_EQ(f.Value("stun.type"), "0x0001");
    // Compared with the codec's own header length, which every AddAttribute grew by the
    // attribute's padded size.
    EXPECT_EQ(f.Value("stun.length"), Dec(check.length()));
    EXPECT_EQ(f.Value("stun.id"), HexOf(id1));
    // Attribute order on the wire is the AddAttribute order. tshark prints the hex types in
    // lowercase.
    EXPECT_EQ(f.Values("stun.att.type"), (std::vector<std::string>{"0x0006", "0x0024", "0x802a",
                                                                   "0x0025", "0x0008", "0x8028"}));
    EXPECT_EQ(f.Value("stun.att.username"), "abcd:efg");
    EXPECT_EQ(f.Value("stun.att.priority"), "1853824767");
    EXPECT_EQ(f.Value("stun.att.tie-breaker"), "0102030405060708");
    // tshark has no password and does not verify the HMAC; this only checks that it finds the same
    // 20 bytes the codec stored.
    EXPECT_EQ(f.Value("stun.att.hmac"),
              HexOf(check.GetByteString(STUN_ATTR_MESSAGE_INTEGRITY)->GetString()));
    char crc[16];
    // Formatted as 0x plus eight lowercase hex digits to match tshark's crc32 field.
    snprintf(crc, sizeof(crc), "0x%08x", check.GetUInt32(STUN_ATTR_FINGERPRINT)->value());
    EXPECT_EQ(f.Value("stun.att.crc32"), crc);
    // Unlike the HMAC, tshark recomputes the CRC itself, so this is an independent check of
    // AddFingerprint.
    EXPECT_EQ(f.Value("stun.att.crc32.status"), "1");  // good
  }
  // 2
  {
    const TsharkFrame& f = frames[1];
    EXPECT_EQ(f.Value("stun.type"), "0x0101");
    EXPECT_EQ(f.Value("stun.id"), HexOf(id2));
    // In attribute order: the XOR-MAPPED value, which tshark unmasks, then the plain
    // MAPPED-ADDRESS.
    EXPECT_EQ(f.Values("stun.att.ipv4"), (std::vector<std::string>{"192.0.2.33", "198.51.100.4"}));
    EXPECT_EQ(f.Values("stun.att.port"), (std::vector<std::string>{"61000", "1234"}));
    EXPECT_EQ(f.Value("stun.att.software"), "norvane test agent");
    EXPECT_EQ(f.Value("stun.att.crc32.status"), "1");
  }
  // 3
  {
    const TsharkFrame& f = frames[2];
    // Family code 2 is STUN_ADDRESS_IPV6.
    EXPECT_EQ(f.Value("stun.att.family"), "0x02");
    EXPECT_EQ(f.Value("stun.att.ipv6"), "2001:db8:85a3::8a2e:370:7334");
    EXPECT_EQ(f.Value("stun.att.port"), "443");
  }
  // 4
  {
    const TsharkFrame& f = frames[3];
    EXPECT_EQ(f.Value("stun.type"), "0x0113");
    EXPECT_EQ(f.Value("stun.length"), Dec(error.length()));
    // Class 4 and number 1 together encode 401 as class * 100 + number.
    EXPECT_EQ(f.Value("stun.att.error.class"), "4");
    EXPECT_EQ(f.Value("stun.att.error"), "1");
    EXPECT_EQ(f.Value("stun.att.error.reason"), "Unauthorized");
    EXPECT_EQ(f.Value("stun.att.realm"), "norvane.test");
    EXPECT_EQ(f.Value("stun.att.nonce"), "0123abcd");
    EXPECT_EQ(f.Values("stun.att.unknown"),
              (std::vector<std::string>{"0x0031", "0x0033", "0x0035"}));
    EXPECT_EQ(f.Value("stun.att.lifetime"), "600");
    EXPECT_EQ(f.Value("stun.att.transp"), "0x11");  // UDP
  }
}

// ---------------------------------------------------------------------------
// A real TURN server

int64_t SteadyMillis() {
  // A monotonic clock, so a wall-clock change cannot stretch or cut the Exchange deadlines.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class UdpClient {
 public:
  UdpClient() {
    // Binding loopback port 0 lets the kernel choose the port, and getsockname reads it back.
    // port_ stays 0 if socket or bind fails.
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0) {
      socklen_t size = sizeof(local);
      getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
      port_ = ntohs(local.sin_port);
    }
  }
  ~UdpClient() {
    if (fd_ >= 0) close(fd_);
  }
  uint16_t port() const { return port_; }

  // Sends `request` to 127.0.0.1:`server_port` and returns the first answer
  // carrying its transaction id within `timeout_ms`, or "". Like any STUN
  // client it retransmits (every 250 ms, doubling up to 1 s): a loaded
  // machine's server may miss the first datagram, and an answer to an
  // earlier exchange's retransmission is not this one's.
  std::string Exchange(const std::string& request, uint16_t server_port, int timeout_ms) {
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(server_port);
    // Bytes 8..19 follow the type, length and cookie fields. A request shorter than 20 bytes gives
    // an empty id, and then any answer of at least 20 bytes is accepted.
    const std::string transaction_id = request.size() >= 20 ? request.substr(8, 12) : "";
    const int64_t deadline = SteadyMillis() + timeout_ms;
    int retransmit_ms = 250;
    while (SteadyMillis() < deadline) {
      if (sendto(fd_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&server),
                 sizeof(server)) < 0) {
        return "";
      }
      // The waits run 250, 500, then 1000 ms, so sends happen at about 0, 250, 750, 1750 and 2750
      // ms. Each wait is cut short at the deadline.
      const int64_t resend_at = std::min<int64_t>(SteadyMillis() + retransmit_ms, deadline);
      retransmit_ms = std::min(retransmit_ms * 2, 1000);
      for (int64_t now = SteadyMillis(); now < resend_at; now = SteadyMillis()) {
        pollfd p = {fd_, POLLIN, 0};
        // A timeout or poll error ends this round, and the outer loop sends again.
        if (poll(&p, 1, static_cast<int>(resend_at - now)) <= 0) break;
        char buffer[2048];
        const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
        // Too short to hold a transaction id, so the datagram is dropped.
        if (n < 20) continue;
        std::string answer(buffer, static_cast<size_t>(n));
        // compare(8, 12, ...) stays in range because the answer has at least 20 bytes.
        if (transaction_id.empty() || answer.compare(8, 12, transaction_id) == 0) return answer;
      }
    }
    return "";
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A UDP port nobody holds right now.
uint16_t FreeUdpPort() {
  // The socket closes when probe goes out of scope, which leaves its port unheld. The result is 0
  // if binding failed.
  UdpClient probe;
  return probe.port();
}

constexpr char kRealm[] = "norvane.test";
constexpr char kUser[] = "alice";
constexpr char kPassword[] = "correct-horse";

class TurnServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string turnserver = FindTool("turnserver");
    if (turnserver.empty()) NORVANE_SKIP_WITHOUT_TOOL("turnserver (coturn) is not installed");
    ASSERT_FALSE(dir_.path().empty());
    port_ = FreeUdpPort();
    ASSERT_NE(port_, 0);
    const std::string config = dir_.File("turnserver.conf");
    {
      std::ofstream out(config);
      // lt-cred-mech turns on long-term credentials for the user and realm the tests use. The
      // relay range starts just above the listening port, or at 50001-50200 when the port is 60000
      // or more, so that port_ + 200 cannot pass 65535.
      out << "listening-ip=127.0.0.1\n"
          << "relay-ip=127.0.0.1\n"
          << "listening-port=" << port_ << "\n"
          << "lt-cred-mech\n"
          << "user=" << kUser << ":" << kPassword << "\n"
          << "realm=" << kRealm << "\n"
          << "allow-loopback-peers\n"
          << "no-cli\nno-tls\nno-dtls\nno-tcp-relay\nno-stdout-log\nsimple-log\n"
          << "min-port=" << (port_ < 60000 ? port_ + 1 : 50001) << "\n"
          << "max-port=" << (port_ < 60000 ? port_ + 200 : 50200) << "\n"
          << "userdb=" << dir_.File("turndb") << "\n"
          << "log-file=" << dir_.File("turn.log") << "\n"
          << "pidfile=" << dir_.File("turn.pid") << "\n";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // All three standard streams go to /dev/null; the server logs only to the log file in the
    // ToolDir.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = {const_cast<char*>(turnserver.c_str()), const_cast<char*>("-c"),
                               const_cast<char*>(config.c_str()), nullptr};
    const int rc = posix_spawn(&pid_, turnserver.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0) << "could not start turnserver";

    // Ready when it answers a binding request; it usually takes well under
    // the ~2 s allowed for it.
    UdpClient probe;
    // Polls with short 100 ms exchanges; readiness is the first binding answer.
    const bool answered = test::WaitUntil([&] {
      StunMessage ping;
      ping.SetType(STUN_BINDING_REQUEST);
      // A fresh id per attempt, so a late answer to an earlier ping is ignored rather than
      // counted.
      ping.SetTransactionID(RandomTransactionId());
      return !probe.Exchange(Serialized(ping), port_, 100).empty();
    });
    ASSERT_TRUE(answered) << "turnserver did not answer on port " << port_;
  }

  void TearDown() override {
    // pid_ stays -1 when SetUp skipped or failed before spawning, and then there is nothing to
    // stop.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // A grace period to end on its own, then no more.
    if (test::WaitUntil([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 2000)) return;
    // Forced stop; the blocking waitpid reaps the process so no zombie remains.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  ToolDir dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(TurnServerTest, BindingRequestGetsValidatedSuccessResponse) {
  UdpClient client;
  StunMessage request;
  request.SetType(STUN_BINDING_REQUEST);
  const std::string id = RandomTransactionId();
  ASSERT_TRUE(request.SetTransactionID(id));
  // A binding request needs no credentials; FINGERPRINT alone is enough.
  ASSERT_TRUE(request.AddFingerprint());

  const std::string answer = client.Exchange(Serialized(request), port_, 10000);
  ASSERT_FALSE(answer.empty()) << "no answer";
  // The raw check runs before parsing, in the order a receiver uses.
  ASSERT_TRUE(StunMessage::ValidateFingerprint(answer.data(), answer.size()));

  StunMessage response;
  rtc::ByteBufferReader reader(answer.data(), answer.size());
  ASSERT_TRUE(response.Read(&reader));
  EXPECT_EQ(response.type(), STUN_BINDING_RESPONSE);
  EXPECT_EQ(response.transaction_id(), id);
  const StunAddressAttribute* mapped = response.GetAddress(STUN_ATTR_XOR_MAPPED_ADDRESS);
  ASSERT_NE(mapped, nullptr);
  // The server reflects the client's loopback source port, and the codec unmasks it to the same
  // address.
  EXPECT_EQ(mapped->GetAddress(), rtc::SocketAddress("127.0.0.1", client.port()));
  // The server's SOFTWARE text is read as text, not as a tagged value, and
  // nothing after it is lost.
  const StunByteStringAttribute* software = response.GetByteString(STUN_ATTR_SOFTWARE);
  ASSERT_NE(software, nullptr);
  EXPECT_NE(software->GetString().find("Coturn"), std::string::npos) << software->GetString();
  // FINGERPRINT being last shows that the reader stepped over SOFTWARE's value and padding and
  // kept every later attribute.
  EXPECT_EQ(response.attributes().back()->type(), STUN_ATTR_FINGERPRINT);
}

TEST_F(TurnServerTest, AllocateWithLongTermCredentials) {
  UdpClient client;

  // Without credentials: 401 with the realm and a nonce.
  TurnMessage first;
  first.SetType(TURN_ALLOCATE_REQUEST);
  ASSERT_TRUE(first.SetTransactionID(RandomTransactionId()));
  // No USERNAME or integrity, so the server answers with a 401 challenge that carries its realm
  // and nonce.
  first.AddAttribute(
      std::make_unique<StunUInt32Attribute>(STUN_ATTR_REQUESTED_TRANSPORT, 17u << 24));
  const std::string challenge_bytes = client.Exchange(Serialized(first), port_, 10000);
  ASSERT_FALSE(challenge_bytes.empty());
  TurnMessage challenge;
  rtc::ByteBufferReader challenge_reader(challenge_bytes.data(), challenge_bytes.size());
  ASSERT_TRUE(challenge.Read(&challenge_reader));
  EXPECT_EQ(challenge.type(), TURN_ALLOCATE_ERROR_RESPONSE);
  EXPECT_EQ(challenge.GetErrorCodeValue(), 401);
  ASSERT_NE(challenge.GetByteString(STUN_ATTR_REALM), nullptr);
  EXPECT_EQ(challenge.GetByteString(STUN_ATTR_REALM)->GetString(), kRealm);
  ASSERT_NE(challenge.GetByteString(STUN_ATTR_NONCE), nullptr);
  // The nonce is echoed in each authenticated request below.
  const std::string nonce = challenge.GetByteString(STUN_ATTR_NONCE)->GetString();

  // USERNAME, REALM and NONCE go before MESSAGE-INTEGRITY so the HMAC covers them. The key is the
  // 16-byte MD5 long-term key, not the plain password.
  auto allocate = [&](const std::string& key, const std::string& id) {
    TurnMessage request;
    request.SetType(TURN_ALLOCATE_REQUEST);
    EXPECT_TRUE(request.SetTransactionID(id));
    request.AddAttribute(
        std::make_unique<StunUInt32Attribute>(STUN_ATTR_REQUESTED_TRANSPORT, 17u << 24));
    request.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_USERNAME, kUser));
    request.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_REALM, kRealm));
    request.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_NONCE, nonce));
    EXPECT_TRUE(request.AddMessageIntegrity(key));
    EXPECT_TRUE(request.AddFingerprint());
    return client.Exchange(Serialized(request), port_, 10000);
  };

  // A wrong password: the server checks our integrity value and refuses.
  std::string wrong_key;
  // The wrong key has the same size and form, so only the HMAC comparison on the server tells them
  // apart.
  ASSERT_TRUE(ComputeStunCredentialHash(kUser, kRealm, "wrong", &wrong_key));
  // Its own transaction id keeps Exchange from taking this refusal as the answer to another
  // request, or the reverse.
  const std::string refused_bytes = allocate(wrong_key, RandomTransactionId());
  ASSERT_FALSE(refused_bytes.empty());
  TurnMessage refused;
  rtc::ByteBufferReader refused_reader(refused_bytes.data(), refused_bytes.size());
  ASSERT_TRUE(refused.Read(&refused_reader));
  EXPECT_EQ(refused.GetErrorCodeValue(), 401);

  // The right one: the allocation succeeds, and the server's own integrity
  // value checks out under the same key.
  std::string key;
  ASSERT_TRUE(ComputeStunCredentialHash(kUser, kRealm, kPassword, &key));
  const std::string id = RandomTransactionId();
  const std::string answer = allocate(key, id);
  ASSERT_FALSE(answer.empty());
  TurnMessage response;
  rtc::ByteBufferReader reader(answer.data(), answer.size());
  ASSERT_TRUE(response.Read(&reader));
  ASSERT_EQ(response.type(), TURN_ALLOCATE_RESPONSE) << "error " << response.GetErrorCodeValue();
  EXPECT_EQ(response.transaction_id(), id);
  // Passing with the right key and failing with the wrong one shows that the check depends on the
  // key, not only on the message's structure.
  EXPECT_TRUE(StunMessage::ValidateMessageIntegrity(answer.data(), answer.size(), key));
  EXPECT_FALSE(StunMessage::ValidateMessageIntegrity(answer.data(), answer.size(), wrong_key));
  EXPECT_TRUE(StunMessage::ValidateFingerprint(answer.data(), answer.size()));

  const StunAddressAttribute* relayed = response.GetAddress(STUN_ATTR_XOR_RELAYED_ADDRESS);
  ASSERT_NE(relayed, nullptr);
  EXPECT_EQ(relayed->ipaddr(), rtc::SocketAddress("127.0.0.1", 0).ipaddr());
  EXPECT_NE(relayed->port(), 0);
  const StunAddressAttribute* mapped = response.GetAddress(STUN_ATTR_XOR_MAPPED_ADDRESS);
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(mapped->GetAddress(), rtc::SocketAddress("127.0.0.1", client.port()));
  ASSERT_NE(response.GetUInt32(STUN_ATTR_TURN_LIFETIME), nullptr);
  // The server grants a lifetime; only a value above zero is required.
  EXPECT_GT(response.GetUInt32(STUN_ATTR_TURN_LIFETIME)->value(), 0u);
}

}  // namespace
}  // namespace rtcmedia
