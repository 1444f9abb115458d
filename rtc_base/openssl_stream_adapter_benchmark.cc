// DTLS handshake time by identity type, and application-data throughput,
// between two adapters over in-memory datagram streams on one thread.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "benchmark/benchmark.h"
#include "rtc_base/buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/openssl_stream_adapter.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/thread.h"
#include "test/memory_datagram_stream.h"

namespace rtc {
namespace {

// Hashes the identity's certificate with sha-256 into a 64-byte scratch array; ComputeDigest
// reports the real length (32 bytes for sha-256), and only that many bytes go into the Buffer.
Buffer Sha256Of(const SSLIdentity& identity) {
  unsigned char digest[64];
  size_t length = 0;
  RTC_CHECK(identity.certificate().ComputeDigest("sha-256", digest, sizeof(digest), &length));
  return Buffer(digest, length);
}

struct Connection {
  std::unique_ptr<OpenSSLStreamAdapter> client;
  std::unique_ptr<OpenSSLStreamAdapter> server;
};

// Two adapters with DTLS-SRTP and the peer digests known, up to open.
Connection Connect(const SSLIdentity& client_identity, const SSLIdentity& server_identity) {
  auto ends = testing::MemoryDatagramStream::CreatePair();
  Connection c{std::make_unique<OpenSSLStreamAdapter>(std::move(ends.first)),
               std::make_unique<OpenSSLStreamAdapter>(std::move(ends.second))};
  // Index 0 is the client and 1 the server, so `1 - i` picks the other side: the client (i = 0) is
  // given the digest of the server's identity, and the server the client's.
  const SSLIdentity* identities[2] = {&client_identity, &server_identity};
  OpenSSLStreamAdapter* adapters[2] = {c.client.get(), c.server.get()};
  for (int i = 0; i < 2; ++i) {
    // SetIdentity takes ownership of what GetReference returns, so the caller's identities stay
    // usable for the next Connect.
    adapters[i]->SetIdentity(identities[i]->GetReference());
    adapters[i]->SetMode(SSL_MODE_DTLS);
    adapters[i]->SetRole(i == 0 ? SSL_CLIENT : SSL_SERVER);
    // Both sides offer the same profiles, so the adapter's check for a common DTLS-SRTP profile
    // passes after the handshake.
    adapters[i]->SetDtlsSrtpCryptoSuites({kSrtpAeadAes128Gcm, kSrtpAes128CmSha1_80});
    Buffer digest = Sha256Of(*identities[1 - i]);
    // Giving the digests before StartSSL lets the certificate check run inside the handshake, so
    // open is not held back waiting for them.
    adapters[i]->SetPeerCertificateDigest("sha-256", digest.data(), digest.size());
  }
  c.server->StartSSL();
  c.client->StartSSL();
  // Runs the thread's messages, which carry the datagrams and the DTLS timers, until both sides
  // report SS_OPEN, for at most 10000 ms; otherwise the run aborts.
  RTC_CHECK(testing::ProcessMessagesUntil(
      [&] { return c.client->GetState() == SS_OPEN && c.server->GetState() == SS_OPEN; }, 10000));
  return c;
}

void BM_DtlsHandshake(benchmark::State& state, KeyParams key_params) {
  std::unique_ptr<SSLIdentity> client = SSLIdentity::Create("client", key_params);
  std::unique_ptr<SSLIdentity> server = SSLIdentity::Create("server", key_params);
  for (auto _ : state) {
    Connection c = Connect(*client, *server);
    benchmark::DoNotOptimize(c.client.get());
    // Teardown and the draining of what the adapters left queued are timed too, and each iteration
    // starts with an empty queue.
    c.client.reset();
    c.server.reset();
    testing::ProcessPendingMessages();
  }
}
BENCHMARK_CAPTURE(BM_DtlsHandshake, ECDSA_P256, KeyParams::ECDSA(EC_NIST_P256))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DtlsHandshake, RSA_2048, KeyParams::RSA(2048))
    ->Unit(benchmark::kMillisecond);

// One record of the given size from client to server per iteration.
void BM_DtlsApplicationData(benchmark::State& state) {
  std::unique_ptr<SSLIdentity> client = SSLIdentity::Create("client", KT_ECDSA);
  std::unique_ptr<SSLIdentity> server = SSLIdentity::Create("server", KT_ECDSA);
  Connection c = Connect(*client, *server);
  const size_t size = static_cast<size_t>(state.range(0));
  std::vector<char> payload(size, 'p');
  std::vector<char> received(size);
  for (auto _ : state) {
    size_t written = 0, read = 0;
    // The connection is already open, so Write must succeed at once; ProcessPendingMessages hands
    // the record to the server, whose single Read must return all `size` bytes.
    RTC_CHECK_EQ(c.client->Write(payload.data(), size, &written, nullptr), SR_SUCCESS);
    testing::ProcessPendingMessages();
    RTC_CHECK_EQ(c.server->Read(received.data(), received.size(), &read, nullptr), SR_SUCCESS);
    RTC_CHECK_EQ(read, size);
  }
  // Bytes counted are iterations times payload size, e.g. 1000 iterations at Arg(1200) report
  // 1,200,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DtlsApplicationData)->Arg(100)->Arg(1200)->Arg(16000);

}  // namespace
}  // namespace rtc
