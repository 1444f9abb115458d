/*
 * Runs the DTLS/TLS stream adapter against itself by pairing two Endpoint objects over an
 * in-memory datagram or byte stream, all driven on the current thread's message queue. A test
 * builds the endpoints with MakeEndpoints or Connect, optionally sets SRTP suites and peer
 * certificate digests, calls Start (server first, then client), and then pumps messages until a
 * condition holds or kTimeoutMs passes. Each Endpoint records every event bitmask and handshake
 * error it is signalled, so tests check exact order and counts afterwards. DtlsRetransmissionTest
 * installs one manual clock in both the thread and the adapter so retransmission timers can be
 * stepped to the millisecond. TearDown clears send filters before destroying endpoints because
 * filter lambdas capture test locals.
 */
#include "rtc_base/openssl_stream_adapter.h"

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/buffer.h"
#include "rtc_base/message_queue.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/ssl_certificate.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/ssl_stream_adapter.h"
#include "rtc_base/thread.h"
#include "test/scoped_log_capture.h"
#include "test/memory_datagram_stream.h"

namespace rtc {
namespace {

using ::testing::ElementsAre;
using testing::MemoryDatagramStream;
using testing::ProcessMessagesUntil;
using testing::ProcessPendingMessages;
using ::test::ScopedLogCapture;

// Exporter label passed to ExportKeyingMaterial; both sides must use the same label for their
// exported bytes to match.
constexpr char kSrtpLabel[] = "EXTRACTOR-dtls_srtp";
// Bound for every ProcessMessagesUntil wait; a wait that reaches it returns false, which the tests
// assert on.
constexpr int kTimeoutMs = 5000;

// Identities are costly to make; every test borrows references to these.
const SSLIdentity& EcdsaIdentity(int which) {
  // Built on the first call and never freed, so the references handed out stay valid for every
  // later test; index 0 is the client identity and index 1 the server's.
  static const SSLIdentity* const identities[2] = {
      SSLIdentity::Create("client", KT_ECDSA).release(),
      SSLIdentity::Create("server", KT_ECDSA).release()};
  // which must be 0 or 1; nothing checks the index.
  return *identities[which];
}

// 64 bytes covers sha-512, the largest algorithm these tests ask for; length receives the real
// size, e.g. 32 for sha-256 or 20 for sha-1, and only that many bytes go into the Buffer.
Buffer DigestOf(const SSLIdentity& identity, const std::string& algorithm = "sha-256") {
  unsigned char digest[64];
  size_t length = 0;
  EXPECT_TRUE(identity.certificate().ComputeDigest(algorithm, digest, sizeof(digest), &length));
  return Buffer(digest, length);
}

// Gives the certificate's DER encoding as a string so two certificates can be compared by value
// with EXPECT_EQ.
std::string DerOf(const SSLCertificate& certificate) {
  Buffer der;
  certificate.ToDER(&der);
  return std::string(der.data<char>(), der.size());
}

// One side of a connection: the adapter, its wrapped stream and what it
// signalled.
class Endpoint : public sigslot::has_slots<> {
 public:
  // wire is read before the stream is moved into the adapter, so it is a non-owning pointer to a
  // stream the adapter owns and stays valid only as long as adapter. A null identity leaves the
  // adapter with none, which PeerWithoutCertificateIsRefused relies on.
  Endpoint(std::unique_ptr<MemoryDatagramStream> stream, SSLRole role, SSLMode mode,
           const SSLIdentity* identity)
      : wire(stream.get()),
        adapter(std::make_unique<OpenSSLStreamAdapter>(std::move(stream))),
        identity(identity) {
    if (identity != nullptr) adapter->SetIdentity(identity->GetReference());
    adapter->SetMode(mode);
    adapter->SetRole(role);
    adapter->SignalEvent.connect(this, &Endpoint::OnEvent);
    adapter->SignalHandshakeError.connect(this, &Endpoint::OnHandshakeError);
  }

  // The raw bitmask is kept, so tests can demand a single combined event such as SE_OPEN | SE_READ
  // | SE_WRITE rather than three separate ones; close_error holds the error of the most recent
  // close.
  void OnEvent(StreamInterface* stream, int events, int error) {
    EXPECT_EQ(stream, adapter.get());
    this->events.push_back(events);
    if (events & SE_OPEN) ++opened;
    if (events & SE_CLOSE) {
      closed = true;
      close_error = error;
    }
  }
  // Errors are kept in arrival order so tests can assert both which errors came and how many.
  void OnHandshakeError(HandshakeError error) { handshake_errors.push_back(error); }

  // Expects the peer to present exactly its own identity's sha-256 digest; peer.identity must be
  // non-null. Returns whatever the adapter answers, so a refused digest shows up as false.
  bool SetDigestOf(const Endpoint& peer) {
    Buffer digest = DigestOf(*peer.identity);
    return adapter->SetPeerCertificateDigest("sha-256", digest.data(), digest.size());
  }

  // SS_OPEN needs both a finished handshake and a verified peer, so this can lag IsConnected when
  // the digest is set late.
  bool Open() const { return adapter->GetState() == SS_OPEN; }

  // No context is used; 60 bytes by default. On failure the result is empty rather than a
  // zero-filled vector, so callers test empty() and a non-empty result always has exactly length
  // bytes.
  std::vector<uint8_t> Export(size_t length = 60) {
    std::vector<uint8_t> keys(length);
    if (!adapter->ExportKeyingMaterial(kSrtpLabel, nullptr, 0, false, keys.data(), keys.size())) {
      return {};
    }
    return keys;
  }

  // Owned by adapter; use it for test controls such as send filters, opening, blocking and
  // counters on the raw side.
  MemoryDatagramStream* wire;
  std::unique_ptr<OpenSSLStreamAdapter> adapter;
  // May be null; not owned.
  const SSLIdentity* identity;
  // One entry per signalled event, in order.
  std::vector<int> events;
  // Counts events carrying SE_OPEN; the tests expect exactly one per connection.
  int opened = 0;
  bool closed = false;
  int close_error = 0;
  std::vector<HandshakeError> handshake_errors;
};

class OpenSSLStreamAdapterTest : public ::testing::Test {
 protected:
  // The adapters and memory streams post their work to the current thread, so the fixture cannot
  // run without one.
  void SetUp() override { ASSERT_NE(Thread::Current(), nullptr); }
  // Client is destroyed before server, and the pending messages they post while closing are
  // drained so none leak into the next test.
  void TearDown() override {
    // Filters may refer to the test's locals; the adapters still send their
    // goodbyes on destruction.
    for (Endpoint* side : {client_.get(), server_.get()}) {
      // A null filter removes any filter set by the test.
      if (side != nullptr) side->wire->SetSendFilter(nullptr);
    }
    client_.reset();
    server_.reset();
    ProcessPendingMessages();
  }

  // DTLS mode gets a datagram pair and TLS a byte-stream pair. Calling it again replaces, and so
  // destroys, any endpoints already held.
  void MakeEndpoints(SSLMode mode = SSL_MODE_DTLS,
                     const SSLIdentity* client_identity = &EcdsaIdentity(0),
                     const SSLIdentity* server_identity = &EcdsaIdentity(1)) {
    auto ends = MemoryDatagramStream::CreatePair(mode == SSL_MODE_DTLS
                                                     ? MemoryDatagramStream::Mode::kDatagram
                                                     : MemoryDatagramStream::Mode::kByteStream);
    client_ = std::make_unique<Endpoint>(std::move(ends.first), SSL_CLIENT, mode, client_identity);
    server_ = std::make_unique<Endpoint>(std::move(ends.second), SSL_SERVER, mode, server_identity);
  }

  // ASSERT_* in a helper only returns from the helper; the calling test keeps running, so later
  // calls must cope with endpoints left unconfigured.
  void SetSrtp(const std::vector<int>& client_suites, const std::vector<int>& server_suites) {
    ASSERT_TRUE(client_->adapter->SetDtlsSrtpCryptoSuites(client_suites));
    ASSERT_TRUE(server_->adapter->SetDtlsSrtpCryptoSuites(server_suites));
  }

  // StartSSL answers 0 when started; both calls must succeed, and the server is always started
  // before the client.
  void Start() {
    ASSERT_EQ(server_->adapter->StartSSL(), 0);
    ASSERT_EQ(client_->adapter->StartSSL(), 0);
  }

  // BothOpen needs SS_OPEN on both sides (handshake done and peer accepted); BothConnected below
  // only needs the handshake done, which is all the late-digest tests can wait for.
  bool BothOpen() {
    return ProcessMessagesUntil([&] { return client_->Open() && server_->Open(); }, kTimeoutMs);
  }
  bool BothConnected() {
    return ProcessMessagesUntil(
        [&] { return client_->adapter->IsConnected() && server_->adapter->IsConnected(); },
        kTimeoutMs);
  }
  // closed is set only by an SE_CLOSE event, so this waits for both sides to be told.
  bool BothClosed() {
    return ProcessMessagesUntil([&] { return client_->closed && server_->closed; }, kTimeoutMs);
  }

  // Digests set before the handshake, SRTP as given; runs until open.
  void Connect(const std::vector<int>& client_suites = {kSrtpAes128CmSha1_80},
               const std::vector<int>& server_suites = {kSrtpAes128CmSha1_80}) {
    // Uses the shared ECDSA identities, so each side's digest can be taken from the other's
    // identity before anything is sent.
    MakeEndpoints();
    SetSrtp(client_suites, server_suites);
    ASSERT_TRUE(client_->SetDigestOf(*server_));
    ASSERT_TRUE(server_->SetDigestOf(*client_));
    Start();
    ASSERT_TRUE(BothOpen());
  }

  // On SR_SUCCESS the whole text must have been written in one call; other results are returned
  // unchanged so tests can expect SR_BLOCK or SR_ERROR.
  static StreamResult WriteText(Endpoint* endpoint, const std::string& text, int* error = nullptr) {
    size_t written = 0;
    StreamResult result = endpoint->adapter->Write(text.data(), text.size(), &written, error);
    if (result == SR_SUCCESS) {
      EXPECT_EQ(written, text.size());
    }
    return result;
  }

  // Reads one record once it has arrived.
  static std::string ReadText(Endpoint* endpoint, size_t buffer_size = 4096) {
    std::string text;
    ProcessMessagesUntil(
        [&] {
          // A fresh buffer per attempt, so a failed attempt leaves nothing behind.
          std::vector<char> buffer(buffer_size);
          size_t read = 0;
          int error = 0;
          // Any result but SR_SUCCESS, blocking or error, just means try again after more
          // messages.
          if (endpoint->adapter->Read(buffer.data(), buffer.size(), &read, &error) != SR_SUCCESS) {
            return false;
          }
          text.assign(buffer.data(), read);
          return true;
        },
        kTimeoutMs);
    return text;
  }

  std::unique_ptr<Endpoint> client_;
  std::unique_ptr<Endpoint> server_;
};

TEST_F(OpenSSLStreamAdapterTest, DtlsHandshakeWithDigestsKnownFirst) {
  // Default suites on both sides, digests known before StartSSL.
  Connect();

  for (Endpoint* side : {client_.get(), server_.get()}) {
    EXPECT_TRUE(side->adapter->IsConnected());
    EXPECT_EQ(side->adapter->GetProtocolVersion(), SSL_PROTOCOL_DTLS_12);
    // Readiness comes once, with open, read and write together.
    EXPECT_EQ(side->opened, 1);
    EXPECT_THAT(side->events, ElementsAre(SE_OPEN | SE_READ | SE_WRITE));
    EXPECT_TRUE(side->handshake_errors.empty());
  }

  int client_cipher = 0, server_cipher = 0;
  ASSERT_TRUE(client_->adapter->GetCipherSuite(&client_cipher));
  ASSERT_TRUE(server_->adapter->GetCipherSuite(&server_cipher));
  // Both sides must report the same negotiated cipher.
  EXPECT_EQ(client_cipher, server_cipher);
  // ECDHE with ECDSA and AES-128-GCM or ChaCha20-Poly1305; the cipher list
  // leaves out AES-256-GCM and the SHA-2 CBC suites.
  EXPECT_TRUE(client_cipher == 0xC02B || client_cipher == 0xCCA9) << std::hex << client_cipher;

  // Each side holds the other's certificate.
  std::unique_ptr<SSLCertChain> chain = client_->adapter->GetPeerCertChain();
  // Exactly one certificate, since each identity here is self-signed with no chain.
  ASSERT_TRUE(chain);
  ASSERT_EQ(chain->GetSize(), 1u);
  EXPECT_EQ(DerOf(chain->Get(0)), DerOf(server_->identity->certificate()));
  chain = server_->adapter->GetPeerCertChain();
  ASSERT_TRUE(chain);
  ASSERT_EQ(chain->GetSize(), 1u);
  EXPECT_EQ(DerOf(chain->Get(0)), DerOf(client_->identity->certificate()));

  // Application data both ways, one record per write.
  EXPECT_EQ(WriteText(client_.get(), "from the client"), SR_SUCCESS);
  EXPECT_EQ(ReadText(server_.get()), "from the client");
  EXPECT_EQ(WriteText(server_.get(), "from the server"), SR_SUCCESS);
  EXPECT_EQ(ReadText(client_.get()), "from the server");
}

// Exported keying material must be identical on both sides, non-trivial, and specific to the
// context and to the connection.
TEST_F(OpenSSLStreamAdapterTest, BothSidesExportTheSameKeyingMaterial) {
  Connect();
  std::vector<uint8_t> client_keys = client_->Export();
  std::vector<uint8_t> server_keys = server_->Export();
  ASSERT_EQ(client_keys.size(), 60u);
  EXPECT_EQ(client_keys, server_keys);
  // Rules out a buffer the export never wrote to.
  EXPECT_NE(client_keys, std::vector<uint8_t>(60, 0));

  // With a context the material differs, and again both sides agree.
  const uint8_t context[] = {1, 2, 3};
  uint8_t client_ctx[32], server_ctx[32];
  // The true argument turns on use of the context; 32 bytes per side.
  ASSERT_TRUE(client_->adapter->ExportKeyingMaterial(kSrtpLabel, context, sizeof(context), true,
                                                     client_ctx, sizeof(client_ctx)));
  ASSERT_TRUE(server_->adapter->ExportKeyingMaterial(kSrtpLabel, context, sizeof(context), true,
                                                     server_ctx, sizeof(server_ctx)));
  EXPECT_EQ(0, memcmp(client_ctx, server_ctx, sizeof(client_ctx)));
  // The context changes the output, so the first 32 bytes differ from the context-free export.
  EXPECT_NE(0, memcmp(client_ctx, client_keys.data(), sizeof(client_ctx)));

  // Another connection has other keys.
  std::vector<uint8_t> first = client_keys;
  // Same identities, new handshake, so only the per-handshake secrets can make the keys differ.
  client_.reset();
  server_.reset();
  Connect();
  EXPECT_NE(client_->Export(), first);
}

// One negotiation case: each side's offered suites in preference order and the suite both must end
// up with.
struct SrtpCase {
  std::vector<int> client;
  std::vector<int> server;
  int expected;
};

TEST_F(OpenSSLStreamAdapterTest, NegotiatesTheServersMostPreferredCommonProfile) {
  // The server's order decides. In the third case the client puts SHA1_80 first but the server
  // lists GCM first, so GCM wins; the fourth swaps the lists and SHA1_80 wins. In the last case
  // the common suites are 256-GCM and SHA1_80, and the server lists 256-GCM first.
  const SrtpCase cases[] = {
      {{kSrtpAes128CmSha1_80}, {kSrtpAes128CmSha1_80}, kSrtpAes128CmSha1_80},
      {{kSrtpAes128CmSha1_32, kSrtpAes128CmSha1_80}, {kSrtpAes128CmSha1_32}, kSrtpAes128CmSha1_32},
      {{kSrtpAes128CmSha1_80, kSrtpAeadAes128Gcm},
       {kSrtpAeadAes128Gcm, kSrtpAes128CmSha1_80},
       kSrtpAeadAes128Gcm},
      {{kSrtpAeadAes128Gcm, kSrtpAes128CmSha1_80},
       {kSrtpAes128CmSha1_80, kSrtpAeadAes128Gcm},
       kSrtpAes128CmSha1_80},
      {{kSrtpAeadAes256Gcm, kSrtpAeadAes128Gcm, kSrtpAes128CmSha1_80},
       {kSrtpAeadAes256Gcm, kSrtpAes128CmSha1_80},
       kSrtpAeadAes256Gcm},
  };
  for (const SrtpCase& c : cases) {
    // Labels failures with the expected suite, since several cases share one body.
    SCOPED_TRACE(c.expected);
    Connect(c.client, c.server);
    int client_suite = 0, server_suite = 0;
    ASSERT_TRUE(client_->adapter->GetSelectedSrtpSuite(&client_suite));
    ASSERT_TRUE(server_->adapter->GetSelectedSrtpSuite(&server_suite));
    EXPECT_EQ(client_suite, c.expected);
    EXPECT_EQ(server_suite, c.expected);

    // Enough material for the suite's two keys and salts.
    int key_length = 0, salt_length = 0;
    ASSERT_TRUE(GetSrtpKeyAndSaltLengths(client_suite, &key_length, &salt_length));
    // Client and server each need a key and a salt; e.g. AES128_CM_SHA1_80 has a 16-byte key and a
    // 14-byte salt, so 2 * (16 + 14) = 60, the Export default.
    size_t length = 2 * static_cast<size_t>(key_length + salt_length);
    EXPECT_EQ(client_->Export(length), server_->Export(length));
    // Endpoints are dropped before Connect builds the next pair.
    client_.reset();
    server_.reset();
  }
}

// The offered suites share nothing, so the handshake must end with both sides closed and no SRTP
// state.
TEST_F(OpenSSLStreamAdapterTest, NoCommonSrtpProfileRefusesTheConnection) {
  MakeEndpoints();
  SetSrtp({kSrtpAes128CmSha1_80}, {kSrtpAeadAes128Gcm});
  ASSERT_TRUE(client_->SetDigestOf(*server_));
  ASSERT_TRUE(server_->SetDigestOf(*client_));
  // Started before Start so the log lines written during the handshake are caught.
  ScopedLogCapture log(LS_INFO);
  Start();
  ASSERT_TRUE(BothClosed());

  for (Endpoint* side : {client_.get(), server_.get()}) {
    EXPECT_FALSE(side->adapter->IsConnected());
    EXPECT_EQ(side->adapter->GetState(), SS_CLOSED);
    EXPECT_EQ(side->opened, 0);
    // A non-zero close error tells the failure apart from an orderly close.
    EXPECT_NE(side->close_error, 0);
    int suite = 0;
    EXPECT_FALSE(side->adapter->GetSelectedSrtpSuite(&suite));
    // No keys may be exported from a refused connection.
    EXPECT_TRUE(side->Export().empty());
  }
  // The server finds out first, once the client's Finished arrives.
  EXPECT_THAT(server_->handshake_errors, ElementsAre(HandshakeError::INCOMPATIBLE_CIPHERSUITE));
  EXPECT_FALSE(log.LinesWith("no DTLS-SRTP profile in common with the peer").empty());
}

// No digest is set before Start, so both handshakes finish but neither peer can be accepted yet.
TEST_F(OpenSSLStreamAdapterTest, DigestLearntAfterTheHandshake) {
  MakeEndpoints();
  SetSrtp({kSrtpAes128CmSha1_80}, {kSrtpAes128CmSha1_80});
  ScopedLogCapture log(LS_INFO);
  Start();
  ASSERT_TRUE(BothConnected());
  // Drains the messages posted as the handshakes finished, so both waiting log lines are written
  // before the count.
  ProcessPendingMessages();
  EXPECT_EQ(log.LinesWith("Waiting to verify certificate until digest is known.").size(), 2u);

  // Connected, yet held back: opening, no events, no data, no keys.
  for (Endpoint* side : {client_.get(), server_.get()}) {
    EXPECT_EQ(side->adapter->GetState(), SS_OPENING);
    EXPECT_TRUE(side->events.empty());
    // Writing is refused with SR_BLOCK, not an error, so callers wait rather than give up.
    EXPECT_EQ(WriteText(side, "too early"), SR_BLOCK);
    char buffer[64];
    size_t read = 0;
    EXPECT_EQ(side->adapter->Read(buffer, sizeof(buffer), &read, nullptr), SR_BLOCK);
    EXPECT_TRUE(side->Export().empty());
    // The SRTP profile is no secret and already known.
    int suite = 0;
    EXPECT_TRUE(side->adapter->GetSelectedSrtpSuite(&suite));
  }

  // Starts at a value other than NONE so the check below proves the call wrote to it.
  SSLPeerCertificateDigestError error = SSLPeerCertificateDigestError::UNKNOWN_ALGORITHM;
  Buffer digest = DigestOf(*server_->identity);
  ASSERT_TRUE(client_->adapter->SetPeerCertificateDigest("sha-256", digest.data(), digest.size(),
                                                         &error));
  EXPECT_EQ(error, SSLPeerCertificateDigestError::NONE);
  // Open now, but the event is posted, not raised inside the call.
  EXPECT_EQ(client_->adapter->GetState(), SS_OPEN);
  EXPECT_TRUE(client_->events.empty());
  ProcessPendingMessages();
  EXPECT_THAT(client_->events, ElementsAre(SE_OPEN | SE_READ | SE_WRITE));
  EXPECT_FALSE(log.LinesWith("Accepted peer certificate.").empty());

  // The server is still waiting until it learns its digest in turn.
  ASSERT_TRUE(server_->SetDigestOf(*client_));
  ASSERT_TRUE(BothOpen());
  ProcessPendingMessages();
  EXPECT_THAT(server_->events, ElementsAre(SE_OPEN | SE_READ | SE_WRITE));
  // Once both are open, exports work and agree.
  EXPECT_EQ(client_->Export(), server_->Export());
  EXPECT_EQ(client_->Export().size(), 60u);
}

// The server accepts its peer and may send at once; the client, with no digest, must hold the
// server's data until it can verify the server.
TEST_F(OpenSSLStreamAdapterTest, NoApplicationDataBeforeThePeerIsVerified) {
  MakeEndpoints();
  SetSrtp({kSrtpAes128CmSha1_80}, {kSrtpAes128CmSha1_80});
  // Only the server knows whom to expect.
  ASSERT_TRUE(server_->SetDigestOf(*client_));
  Start();
  // Waits for the server to be open and the client only to have finished its handshake.
  ASSERT_TRUE(ProcessMessagesUntil(
      [&] { return server_->Open() && client_->adapter->IsConnected(); }, kTimeoutMs));

  // The server sends; the record reaches the client, which keeps it back.
  ASSERT_EQ(WriteText(server_.get(), "secret"), SR_SUCCESS);
  ProcessPendingMessages();
  char buffer[64];
  size_t read = 0;
  EXPECT_EQ(client_->adapter->Read(buffer, sizeof(buffer), &read, nullptr), SR_BLOCK);
  // The record stays queued on the client's wrapped stream: it has not been consumed, only
  // withheld.
  EXPECT_EQ(client_->wire->pending(), 1u);

  // Setting the digest releases the held record to the next Read.
  ASSERT_TRUE(client_->SetDigestOf(*server_));
  EXPECT_EQ(ReadText(client_.get()), "secret");
}

// A digest set after the handshake that does not match closes the client and tells the server.
TEST_F(OpenSSLStreamAdapterTest, WrongDigestAfterTheHandshakeFailsWithBadCertificate) {
  MakeEndpoints();
  Start();
  ASSERT_TRUE(BothConnected());
  // The server is made to accept its peer, so only the client's check can fail.
  ASSERT_TRUE(server_->SetDigestOf(*client_));

  ScopedLogCapture log(LS_INFO);
  Buffer wrong = DigestOf(*client_->identity);  // not the server's
  // Starts at NONE so the check proves the failure code was written.
  SSLPeerCertificateDigestError error = SSLPeerCertificateDigestError::NONE;
  EXPECT_FALSE(
      client_->adapter->SetPeerCertificateDigest("sha-256", wrong.data(), wrong.size(), &error));
  EXPECT_EQ(error, SSLPeerCertificateDigestError::VERIFICATION_FAILED);
  EXPECT_EQ(client_->adapter->GetState(), SS_CLOSED);
  EXPECT_FALSE(client_->adapter->IsConnected());
  int write_error = 0;
  EXPECT_EQ(WriteText(client_.get(), "x", &write_error), SR_ERROR);
  // A write after the failed check reports -1 through the error out-parameter.
  EXPECT_EQ(write_error, -1);
  EXPECT_FALSE(log.LinesWith("Rejected peer certificate due to mismatched digest.").empty());
  std::vector<::test::CapturedLogLine> rejected = log.LinesWith("Rejected data:computed_digest:");
  ASSERT_EQ(rejected.size(), 1u);
  // The rejection line carries both the computed digest and the expected one.
  EXPECT_NE(rejected[0].text.find(" peer_certificate_digest_value:"), std::string::npos);

  // The server hears the bad_certificate alert.
  ASSERT_TRUE(ProcessMessagesUntil(
      [&] {
        char buffer[16];
        size_t read;
        int read_error;
        return server_->adapter->Read(buffer, sizeof(buffer), &read, &read_error) == SR_ERROR;
      },
      kTimeoutMs));
  EXPECT_EQ(server_->adapter->GetState(), SS_CLOSED);
}

// A mismatching digest set before the handshake makes it fail while it runs, and both sides see a
// close and an UNKNOWN handshake error.
TEST_F(OpenSSLStreamAdapterTest, WrongDigestBeforeTheHandshakeFailsIt) {
  MakeEndpoints();
  Buffer wrong = DigestOf(*client_->identity);
  ASSERT_TRUE(client_->adapter->SetPeerCertificateDigest("sha-256", wrong.data(), wrong.size()));
  ASSERT_TRUE(server_->SetDigestOf(*client_));
  Start();
  ASSERT_TRUE(BothClosed());
  for (Endpoint* side : {client_.get(), server_.get()}) {
    EXPECT_FALSE(side->adapter->IsConnected());
    EXPECT_EQ(side->opened, 0);
    EXPECT_NE(side->close_error, 0);
    EXPECT_THAT(side->handshake_errors, ElementsAre(HandshakeError::UNKNOWN));
  }
}

// Each digest length must match its algorithm (md5 16, sha-1 20, sha-256 32, sha-512 64), and
// names must match exactly in lower case. Before any handshake there is no certificate to compare
// with, so an accepted case only passes these checks.
TEST_F(OpenSSLStreamAdapterTest, DigestArgumentErrors) {
  MakeEndpoints();
  const struct {
    const char* algorithm;
    size_t length;
    bool accepted;
    SSLPeerCertificateDigestError error;
  } cases[] = {
      {"sha-256", 20, false, SSLPeerCertificateDigestError::INVALID_LENGTH},
      {"sha-1", 32, false, SSLPeerCertificateDigestError::INVALID_LENGTH},
      {"sha-257", 32, false, SSLPeerCertificateDigestError::UNKNOWN_ALGORITHM},
      {"SHA-256", 32, false, SSLPeerCertificateDigestError::UNKNOWN_ALGORITHM},
      // Readable from SDP, but there is no such digest to compare with.
      {"sm3", 32, false, SSLPeerCertificateDigestError::UNKNOWN_ALGORITHM},
      {"md5", 16, true, SSLPeerCertificateDigestError::NONE},
      {"sha-1", 20, true, SSLPeerCertificateDigestError::NONE},
      {"sha-512", 64, true, SSLPeerCertificateDigestError::NONE},
  };
  const uint8_t bytes[64] = {};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.algorithm);
    // VERIFICATION_FAILED is expected by no case, so each check proves the call overwrote it.
    SSLPeerCertificateDigestError error = SSLPeerCertificateDigestError::VERIFICATION_FAILED;
    EXPECT_EQ(client_->adapter->SetPeerCertificateDigest(c.algorithm, bytes, c.length, &error),
              c.accepted);
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(OpenSSLStreamAdapterTest, DigestWithOtherAlgorithms) {
  // sha-256 is covered by the other tests; these three must connect in the same way.
  for (const char* algorithm : {"sha-1", "sha-384", "sha-512"}) {
    SCOPED_TRACE(algorithm);
    MakeEndpoints();
    Buffer server_digest = DigestOf(*server_->identity, algorithm);
    Buffer client_digest = DigestOf(*client_->identity, algorithm);
    ASSERT_TRUE(client_->adapter->SetPeerCertificateDigest(algorithm, server_digest.data(),
                                                           server_digest.size()));
    ASSERT_TRUE(server_->adapter->SetPeerCertificateDigest(algorithm, client_digest.data(),
                                                           client_digest.size()));
    Start();
    ASSERT_TRUE(BothOpen());
    // Reset so the next algorithm gets fresh endpoints.
    client_.reset();
    server_.reset();
  }
}

// The client has no identity; only the client knows a digest to expect, and the server still
// refuses a peer that presents no certificate.
TEST_F(OpenSSLStreamAdapterTest, PeerWithoutCertificateIsRefused) {
  MakeEndpoints(SSL_MODE_DTLS, /*client_identity=*/nullptr);
  ASSERT_TRUE(client_->SetDigestOf(*server_));
  Start();
  ASSERT_TRUE(BothClosed());
  EXPECT_FALSE(server_->adapter->IsConnected());
  // No chain is kept from a refused peer.
  EXPECT_FALSE(server_->adapter->GetPeerCertChain());
}

TEST_F(OpenSSLStreamAdapterTest, RecordsFitTheDatagramLimit) {
  // A 4096-bit RSA certificate with a long name is alone larger than one
  // datagram may be.
  static const SSLIdentity* const big =
      SSLIdentity::Create(std::string(60, 'n'), KeyParams::RSA(4096)).release();
  // Static so the costly RSA key is made once for the process.
  ASSERT_NE(big, nullptr);
  ASSERT_GT(DerOf(big->certificate()).size(), 1200u);

  // Both sides use the big identity, so both flights exceed a single datagram.
  MakeEndpoints(SSL_MODE_DTLS, big, big);
  ASSERT_TRUE(client_->SetDigestOf(*server_));
  ASSERT_TRUE(server_->SetDigestOf(*client_));
  Start();
  ASSERT_TRUE(BothOpen());

  for (Endpoint* side : {client_.get(), server_.get()}) {
    // Sizes of every datagram this side handed to the wire; a total above 1200 with no single one
    // above 1200 shows the certificate was split across datagrams.
    const std::vector<size_t>& sizes = side->wire->sent_sizes();
    size_t total = std::accumulate(sizes.begin(), sizes.end(), size_t{0});
    EXPECT_GT(total, 1200u);
    EXPECT_LE(*std::max_element(sizes.begin(), sizes.end()), 1200u);
  }
}

// One Read with a buffer smaller than the record returns the start of the record and an error, and
// drops the rest; the next Read starts at the next record.
TEST_F(OpenSSLStreamAdapterTest, ShortReadDiscardsTheRestOfTheRecord) {
  Connect();
  std::string big(1000, 'x');
  // A repeating a-to-z pattern, so the check below proves the bytes came from the record's start
  // and not some other offset.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(WriteText(client_.get(), big), SR_SUCCESS);
  ASSERT_EQ(WriteText(client_.get(), "next record"), SR_SUCCESS);
  ProcessPendingMessages();

  char buffer[100];
  size_t read = 0;
  int error = 0;
  ScopedLogCapture log(LS_INFO);
  // 100 bytes of a 1000-byte record: the first 100 are returned, the other 900 are discarded.
  EXPECT_EQ(server_->adapter->Read(buffer, sizeof(buffer), &read, &error), SR_ERROR);
  EXPECT_EQ(error, kSslErrorMessageTruncated);
  EXPECT_EQ(read, sizeof(buffer));
  EXPECT_EQ(std::string(buffer, read), big.substr(0, sizeof(buffer)));
  EXPECT_FALSE(log.LinesWith(" -- short DTLS read. flushing").empty());

  // The connection carries on with the next record, whole.
  EXPECT_EQ(server_->adapter->GetState(), SS_OPEN);
  EXPECT_EQ(ReadText(server_.get()), "next record");
}

TEST_F(OpenSSLStreamAdapterTest, TruncatedRecordOnTheWireIsDropped) {
  Connect();
  // Only the first datagram sent after the handshake is cut; the filter returns true, so every
  // datagram is still delivered.
  bool truncate_next = true;
  client_->wire->SetSendFilter([&](std::vector<uint8_t>* datagram) {
    // Drops the last 10 bytes of the record, which must make the receiver discard the whole
    // record.
    if (truncate_next) datagram->resize(datagram->size() - 10);
    truncate_next = false;
    return true;
  });
  ASSERT_EQ(WriteText(client_.get(), "this one is cut short"), SR_SUCCESS);
  ASSERT_EQ(WriteText(client_.get(), "this one is whole"), SR_SUCCESS);
  ProcessPendingMessages();
  // The cut record never reaches the reader; the connection survives it.
  EXPECT_EQ(ReadText(server_.get()), "this one is whole");
  EXPECT_EQ(server_->adapter->GetState(), SS_OPEN);
  char buffer[64];
  size_t read = 0;
  // No trace of the cut record is left to read.
  EXPECT_EQ(server_->adapter->Read(buffer, sizeof(buffer), &read, nullptr), SR_BLOCK);
}

TEST_F(OpenSSLStreamAdapterTest, ZeroLengthReadAndWriteSucceedWithoutData) {
  Connect();
  // Preset to 99 so the checks prove each call sets the count to 0.
  size_t count = 99;
  char byte = 0;
  EXPECT_EQ(client_->adapter->Write(&byte, 0, &count, nullptr), SR_SUCCESS);
  EXPECT_EQ(count, 0u);
  count = 99;
  EXPECT_EQ(client_->adapter->Read(&byte, 0, &count, nullptr), SR_SUCCESS);
  EXPECT_EQ(count, 0u);
  ProcessPendingMessages();
  // A zero-length write must put nothing on the wire.
  EXPECT_EQ(server_->wire->pending(), 0u);
}

// A second StartSSL returns -1 and logs the state it found; the first call's start is kept.
TEST_F(OpenSSLStreamAdapterTest, StartSslTwiceFails) {
  MakeEndpoints();
  ScopedLogCapture log(LS_WARNING);
  ASSERT_EQ(client_->adapter->StartSSL(), 0);
  EXPECT_EQ(client_->adapter->StartSSL(), -1);
  EXPECT_EQ(log.LinesWith("StartSSL: state_ is not SSL_NONE, state_=2").size(), 1u);
}

// A refused suite list leaves the earlier list in place; order is kept, and a profile the library
// lacks is dropped with a log line.
TEST_F(OpenSSLStreamAdapterTest, SrtpProfileListRules) {
  MakeEndpoints();
  ScopedLogCapture log(LS_INFO);
  // Suite 3 has no DTLS-SRTP profile: refused, the earlier list is kept.
  ASSERT_TRUE(client_->adapter->SetDtlsSrtpCryptoSuites({kSrtpAes128CmSha1_32}));
  // The valid suite listed first does not save the call: one unknown suite refuses the whole list.
  EXPECT_FALSE(client_->adapter->SetDtlsSrtpCryptoSuites({kSrtpAes128CmSha1_80, 3}));
  EXPECT_EQ(log.LinesWith("Could not find cipher: 3").size(), 1u);
  // An empty list is refused as well.
  EXPECT_FALSE(client_->adapter->SetDtlsSrtpCryptoSuites({}));

  // The order asked for; the SM4 profile is left out where the library has
  // none, with one log line per process.
  ASSERT_TRUE(client_->adapter->SetDtlsSrtpCryptoSuites(
      {kSrtpAeadAes256Gcm, kSrtpAeadAes128Gcm, kSrtpAes128CmSha1_32, kSrtpAes128CmSha1_80,
       kSrtpAeadSm4128Gcm}));
  // The logged list keeps the order asked for and has no SM4 entry.
  EXPECT_EQ(log.LinesWith("[GM_DEBUG] SetDtlsSrtpCryptoSuites: srtp_ciphers="
                          "SRTP_AEAD_AES_256_GCM:SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_32:"
                          "SRTP_AES128_CM_SHA1_80")
                .size(),
            1u);
  // Only the SM4 profile: nothing left to offer.
  EXPECT_FALSE(client_->adapter->SetDtlsSrtpCryptoSuites({kSrtpAeadSm4128Gcm}));
  // At most one line, since another test in the same process may already have logged it.
  EXPECT_LE(log.LinesWith("SRTP_AEAD_SM4_128_GCM left out").size(), 1u);

  // StartSSL logs the list still in force: the four-suite list, showing the refused SM4-only call
  // changed nothing.
  ASSERT_EQ(client_->adapter->StartSSL(), 0);
  EXPECT_FALSE(log.LinesWith("srtp_ciphers_=SRTP_AEAD_AES_256_GCM:SRTP_AEAD_AES_128_GCM:"
                             "SRTP_AES128_CM_SHA1_32:SRTP_AES128_CM_SHA1_80")
                   .empty());
  // Too late once started.
  EXPECT_FALSE(client_->adapter->SetDtlsSrtpCryptoSuites({kSrtpAes128CmSha1_80}));
}

// With both wrapped streams still opening, StartSSL waits and sends nothing; the handshake starts
// only once the streams open.
TEST_F(OpenSSLStreamAdapterTest, WaitsForTheWrappedStreamToOpen) {
  MakeEndpoints();
  client_->wire->SetOpening();
  server_->wire->SetOpening();
  ASSERT_TRUE(client_->SetDigestOf(*server_));
  ASSERT_TRUE(server_->SetDigestOf(*client_));
  ScopedLogCapture log(LS_INFO);
  Start();
  EXPECT_EQ(log.LinesWith("StartSSL: stream not open, waiting (SSL_WAIT). ").size(), 2u);
  EXPECT_EQ(client_->adapter->GetState(), SS_OPENING);
  char byte;
  // Null count and error pointers are accepted here; the write blocks while the handshake has not
  // started.
  EXPECT_EQ(client_->adapter->Write(&byte, 1, nullptr, nullptr), SR_BLOCK);
  ProcessPendingMessages();
  // Nothing at all reaches the wire while the streams are opening.
  EXPECT_EQ(client_->wire->datagrams_sent(), 0u);

  // Opened server first, matching the order used by Start.
  server_->wire->Open();
  client_->wire->Open();
  ASSERT_TRUE(BothOpen());
  // The wrapped stream's own open event is not passed on: readiness is the
  // handshake's.
  EXPECT_THAT(client_->events, ElementsAre(SE_OPEN | SE_READ | SE_WRITE));
}

// A write refused by the wrapped stream reports SR_BLOCK; once the stream can write again, an
// SE_WRITE event tells the user to retry.
TEST_F(OpenSSLStreamAdapterTest, BlockedWritesResumeOnTheWriteEvent) {
  Connect();
  // Clears the handshake's open event so only later events are checked.
  client_->events.clear();
  client_->wire->SetWriteBlocked(true);
  EXPECT_EQ(WriteText(client_.get(), "held"), SR_BLOCK);
  client_->wire->SetWriteBlocked(false);
  ProcessPendingMessages();
  EXPECT_THAT(client_->events, ElementsAre(SE_WRITE));
  EXPECT_EQ(WriteText(client_.get(), "sent"), SR_SUCCESS);
  EXPECT_EQ(ReadText(server_.get()), "sent");
}

// Before any handshake the version is -1 and no cipher is known.
TEST_F(OpenSSLStreamAdapterTest, ProtocolVersions) {
  MakeEndpoints();
  EXPECT_EQ(client_->adapter->GetProtocolVersion(), -1);
  int cipher = 0;
  EXPECT_FALSE(client_->adapter->GetCipherSuite(&cipher));
  client_.reset();
  server_.reset();

  const struct {
    SSLMode mode;
    SSLProtocolVersion client_max;
    SSLProtocolVersion server_max;
    int expected;
  } cases[] = {
      {SSL_MODE_DTLS, SSL_PROTOCOL_DTLS_12, SSL_PROTOCOL_DTLS_12, SSL_PROTOCOL_DTLS_12},
      {SSL_MODE_DTLS, SSL_PROTOCOL_DTLS_10, SSL_PROTOCOL_DTLS_12, SSL_PROTOCOL_DTLS_10},
      {SSL_MODE_DTLS, SSL_PROTOCOL_TLS_10, SSL_PROTOCOL_DTLS_12, SSL_PROTOCOL_DTLS_10},
      {SSL_MODE_TLS, SSL_PROTOCOL_TLS_12, SSL_PROTOCOL_TLS_12, SSL_PROTOCOL_TLS_12},
      {SSL_MODE_TLS, SSL_PROTOCOL_TLS_12, SSL_PROTOCOL_TLS_11, SSL_PROTOCOL_TLS_11},
      {SSL_MODE_TLS, SSL_PROTOCOL_TLS_10, SSL_PROTOCOL_TLS_12, SSL_PROTOCOL_TLS_10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Two traces, so a failure names both the mode and the expected version.
    SCOPED_TRACE(c.mode);
    MakeEndpoints(c.mode);
    client_->adapter->SetMaxProtocolVersion(c.client_max);
    server_->adapter->SetMaxProtocolVersion(c.server_max);
    ASSERT_TRUE(client_->SetDigestOf(*server_));
    ASSERT_TRUE(server_->SetDigestOf(*client_));
    Start();
    ASSERT_TRUE(BothOpen());
    EXPECT_EQ(client_->adapter->GetProtocolVersion(), c.expected);
    EXPECT_EQ(server_->adapter->GetProtocolVersion(), c.expected);
    // Data must flow at every negotiated version.
    EXPECT_EQ(WriteText(client_.get(), "hello"), SR_SUCCESS);
    EXPECT_EQ(ReadText(server_.get()), "hello");
    client_.reset();
    server_.reset();
  }
}

// Close closes the adapter and its wrapped stream at once, and the peer still gets a close_notify
// that reads as end of stream.
TEST_F(OpenSSLStreamAdapterTest, CloseEndsTheStreamForBothSides) {
  Connect();
  client_->adapter->Close();
  EXPECT_EQ(client_->adapter->GetState(), SS_CLOSED);
  char buffer[16];
  size_t read = 0;
  int error = 0;
  // Reads after a local close report end of stream, and writes report an error.
  EXPECT_EQ(client_->adapter->Read(buffer, sizeof(buffer), &read, &error), SR_EOS);
  EXPECT_EQ(client_->adapter->Write(buffer, 1, &read, &error), SR_ERROR);
  // The error out-parameter is 0 here, unlike the -1 seen after a failed verification.
  EXPECT_EQ(error, 0);
  EXPECT_EQ(client_->wire->GetState(), SS_CLOSED);
  // Keys and the peer chain are gone once closed.
  EXPECT_TRUE(client_->Export().empty());
  EXPECT_FALSE(client_->adapter->GetPeerCertChain());

  // The server got the close_notify before the wrapped stream closed.
  ASSERT_TRUE(ProcessMessagesUntil(
      [&] { return server_->adapter->Read(buffer, sizeof(buffer), &read, &error) == SR_EOS; },
      kTimeoutMs));
  EXPECT_EQ(server_->adapter->GetState(), SS_CLOSED);
}

// Closing the server's wrapped stream reaches the client adapter as a plain close with error 0.
TEST_F(OpenSSLStreamAdapterTest, CloseOfTheWrappedStreamIsPassedOn) {
  Connect();
  server_->wire->Close();
  ASSERT_TRUE(ProcessMessagesUntil([&] { return client_->closed; }, kTimeoutMs));
  // The close arrives as its own event, not combined with read or write.
  EXPECT_EQ(client_->events.back(), SE_CLOSE);
  EXPECT_EQ(client_->close_error, 0);
  EXPECT_EQ(client_->adapter->GetState(), SS_CLOSED);
}

// Before StartSSL the adapter passes bytes through unencrypted, and reads on the raw stream are
// signalled as SE_READ.
TEST_F(OpenSSLStreamAdapterTest, PlainStreamBeforeStart) {
  MakeEndpoints();
  // Not started: bytes pass through untouched in both directions.
  EXPECT_EQ(client_->adapter->GetState(), SS_CLOSED);
  ASSERT_EQ(WriteText(client_.get(), "clear"), SR_SUCCESS);
  ProcessPendingMessages();
  EXPECT_THAT(server_->events, ElementsAre(SE_READ));
  EXPECT_EQ(ReadText(server_.get()), "clear");
}

// SetOption goes straight to the wrapped stream and returns its previous value, so the first call
// returns kDefaultOption and the second returns 9.
TEST_F(OpenSSLStreamAdapterTest, OptionGoesToTheWrappedStream) {
  MakeEndpoints();
  EXPECT_EQ(client_->adapter->SetOption(9), StreamInterface::kDefaultOption);
  EXPECT_EQ(client_->wire->last_option(), 9);
  EXPECT_EQ(client_->adapter->SetOption(3), 9);
  EXPECT_EQ(client_->wire->last_option(), 3);
}

// Export fails both before StartSSL and after it while the handshake has not finished.
TEST_F(OpenSSLStreamAdapterTest, ExportFailsBeforeConnecting) {
  MakeEndpoints();
  EXPECT_TRUE(client_->Export().empty());
  ASSERT_EQ(client_->adapter->StartSSL(), 0);
  EXPECT_TRUE(client_->Export().empty());
}

// TLS mode runs over a byte stream, where one record does not match one datagram.
TEST_F(OpenSSLStreamAdapterTest, TlsOverAByteStream) {
  MakeEndpoints(SSL_MODE_TLS);
  ASSERT_TRUE(client_->SetDigestOf(*server_));
  ASSERT_TRUE(server_->SetDigestOf(*client_));
  Start();
  ASSERT_TRUE(BothOpen());
  EXPECT_EQ(client_->adapter->GetProtocolVersion(), SSL_PROTOCOL_TLS_12);
  std::string big(20000, 'z');
  size_t written = 0;
  // WriteAll keeps writing until all 20000 bytes are accepted.
  ASSERT_EQ(client_->adapter->WriteAll(big.data(), big.size(), &written, nullptr), SR_SUCCESS);
  std::string received;
  ASSERT_TRUE(ProcessMessagesUntil(
      [&] {
        char buffer[4096];
        size_t read = 0;
        // Drains everything readable in one pass; several Reads are needed because records and
        // buffer sizes do not line up.
        while (server_->adapter->Read(buffer, sizeof(buffer), &read, nullptr) == SR_SUCCESS) {
          received.append(buffer, read);
        }
        return received.size() == big.size();
      },
      kTimeoutMs));
  EXPECT_EQ(received, big);
}

// The retransmission timer, stepped with a test clock that drives both the
// thread's delayed messages and the TLS library's view of time.
class DtlsRetransmissionTest : public OpenSSLStreamAdapterTest {
 protected:
  // The thread clock is set first and the adapter clock second; TearDown clears them in reverse
  // order.
  void SetUp() override {
    OpenSSLStreamAdapterTest::SetUp();
    Thread::Current()->SetClockForTesting(&clock_);
    OpenSSLStreamAdapter::SetClockForTesting(&clock_);
  }
  void TearDown() override {
    // The base TearDown runs first, so endpoints are destroyed and their messages drained while
    // the test clock is still installed.
    OpenSSLStreamAdapterTest::TearDown();
    OpenSSLStreamAdapter::SetClockForTesting(nullptr);
    Thread::Current()->SetClockForTesting(nullptr);
  }

  // A client whose flights never reach anyone.
  void StartLonelyClient(int initial_timeout_ms = 0) {
    MakeEndpoints();
    client_->wire->SetSendFilter([](std::vector<uint8_t>*) { return false; });
    if (initial_timeout_ms > 0) client_->adapter->SetInitialRetransmissionTimeout(initial_timeout_ms);
    ASSERT_EQ(client_->adapter->StartSSL(), 0);
  }

  // Moves time to the pending timer and lets it fire; returns the delay of
  // the timer that was pending.
  int FireTimer() {
    int delay = Thread::Current()->GetDelay();
    if (delay > 0) clock_.AdvanceMs(delay);
    ProcessPendingMessages();
    return delay;
  }

  // Starts at a large non-zero time rather than zero.
  ManualMonotonicClock clock_{1000000};
};

TEST_F(DtlsRetransmissionTest, FirstTimeoutThenDoublingUpToTheCap) {
  ScopedLogCapture log(LS_INFO);
  StartLonelyClient();
  // The first timer after StartSSL is 50 ms.
  EXPECT_EQ(log.LinesWith(" -- error want read, delay:50").size(), 1u);
  ASSERT_EQ(client_->wire->datagrams_sent(), 0u);  // dropped ones are not counted

  std::vector<int> delays;
  // DTLS record content types: 22 handshake, 21 alert.
  int handshake_datagrams = 0;
  std::vector<uint8_t> alert_datagram;
  // Counts the datagrams by record type but still drops them, so the client never gets a reply.
  client_->wire->SetSendFilter([&](std::vector<uint8_t>* datagram) {
    if ((*datagram)[0] == 22) ++handshake_datagrams;
    if ((*datagram)[0] == 21) alert_datagram = *datagram;
    return false;
  });
  while (!client_->closed && delays.size() < 30) delays.push_back(FireTimer());

  // 50 ms, then doubling, held at 60 s.
  ASSERT_GE(delays.size(), 13u);
  for (size_t i = 0; i + 1 < delays.size(); ++i) {
    int64_t expected = std::min<int64_t>(int64_t{50} << i, 60000);
    EXPECT_EQ(delays[i], expected) << "timeout " << i;
  }
  // The cap is hit exactly twice before the library gives up, the last of those expiries included.
  EXPECT_EQ(std::count(delays.begin(), delays.end(), 60000), 2);
  // Every expiry but the last re-sent the flight (one ClientHello).
  EXPECT_EQ(handshake_datagrams, static_cast<int>(delays.size()) - 1);
  EXPECT_EQ(log.LinesWith("DTLS retransmission").size(), delays.size() - 1);

  // In the end the library gives up: alert 255 and a close event. The alert
  // record is still in the clear: fatal (2), description 255.
  ASSERT_EQ(alert_datagram.size(), 13u + 2u);
  EXPECT_EQ(alert_datagram[13], 2);
  EXPECT_EQ(alert_datagram[14], 255);
  EXPECT_TRUE(client_->closed);
  // The give-up closes with error -1.
  EXPECT_EQ(client_->close_error, -1);
  EXPECT_EQ(log.LinesWith("DTLSv1_handle_timeout() return -1").size(), 1u);
  EXPECT_EQ(log.LinesWith("OpenSSLStreamAdapter::Error(DTLSv1_handle_timeout, -1, 255)").size(),
            1u);
  // No timer is left once the client has closed.
  EXPECT_EQ(Thread::Current()->GetDelay(), MessageQueue::kForever);
}

// A 200 ms start doubles in the same way: 200, 400, then 800 pending.
TEST_F(DtlsRetransmissionTest, InitialTimeoutIsConfigurable) {
  StartLonelyClient(/*initial_timeout_ms=*/200);
  EXPECT_EQ(FireTimer(), 200);
  EXPECT_EQ(FireTimer(), 400);
  EXPECT_EQ(Thread::Current()->GetDelay(), 800);
}

// The first datagram the server sends is dropped and every later one passes, so only a
// retransmission lets the handshake finish.
TEST_F(DtlsRetransmissionTest, LostFlightIsResentAndTheHandshakeCompletes) {
  MakeEndpoints();
  ASSERT_TRUE(client_->SetDigestOf(*server_));
  ASSERT_TRUE(server_->SetDigestOf(*client_));
  // The server's first flight is lost once.
  int server_flights_dropped = 0;
  server_->wire->SetSendFilter([&](std::vector<uint8_t>*) {
    // Once one datagram has been dropped, every later one is delivered.
    if (server_flights_dropped > 0) return true;
    ++server_flights_dropped;
    return false;
  });
  Start();
  // With the reply lost, the client cannot be connected until a timer resends.
  ProcessPendingMessages();
  EXPECT_FALSE(client_->adapter->IsConnected());
  // At most 10 timer steps, stopping as soon as both sides are open.
  for (int i = 0; i < 10 && !(client_->Open() && server_->Open()); ++i) FireTimer();
  EXPECT_TRUE(client_->Open());
  EXPECT_TRUE(server_->Open());
  EXPECT_EQ(client_->Export(), server_->Export());
  // Nothing is left pending once connected.
  EXPECT_EQ(Thread::Current()->GetDelay(), MessageQueue::kForever);
}

// Close cancels the pending 50 ms retransmission timer, leaving no delayed message.
TEST_F(DtlsRetransmissionTest, CloseClearsThePendingTimer) {
  StartLonelyClient();
  EXPECT_EQ(Thread::Current()->GetDelay(), 50);
  client_->adapter->Close();
  ProcessPendingMessages();
  EXPECT_EQ(Thread::Current()->GetDelay(), MessageQueue::kForever);
}

}  // namespace
}  // namespace rtc
