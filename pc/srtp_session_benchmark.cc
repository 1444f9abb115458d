// Protecting and unprotecting 1200-byte RTP packets through the session
// wrapper against bare libsrtp calls with the same policy, for suites 1, 7
// and 8. The wrapper's cost over the bare calls should stay within 20 %.
#include <string.h>

#include <map>
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "pc/srtp_session.h"
#include "rtc_base/srtp_crypto_suites.h"
#include "srtp2/srtp.h"

namespace {

// Every packet is 1200 bytes before protection: a 12-byte header and 1188 payload bytes. Buffers
// add 16 bytes, the longest tag the benchmarked suites write.
constexpr int kPacketSize = 1200;
// Packets per protected batch and per receiving session. The unprotect runs re-key after this
// many, so sequence numbers 0 to 4095 are never replayed to the same session.
constexpr int kBatch = 4096;

// Master key plus salt: 32+12=44 for AES-256-GCM, 16+12=28 for AES-128-GCM, and 16+14=30 for every
// other suite id.
size_t KeyLength(int suite) {
  return suite == rtc::kSrtpAeadAes256Gcm ? 44 : suite == rtc::kSrtpAeadAes128Gcm ? 28 : 30;
}

std::vector<uint8_t> Key(int suite) {
  std::vector<uint8_t> key(KeyLength(suite));
  // A fixed pattern, so wrapper and bare sessions derive identical keys and every run is
  // repeatable.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 11 + 5);
  return key;
}

void WriteRtp(uint8_t* p, uint16_t seq) {
  // A fixed 12-byte header whose bytes 2 and 3 carry the sequence number big-endian; the SSRC
  // bytes never change, so all packets belong to one stream.
  const uint8_t header[12] = {0x80, 96, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                              0, 0, 0x10, 0, 0x11, 0x22, 0x33, 0x44};
  memcpy(p, header, 12);
  // Payload bytes depend only on their offset, so packets differ only in their sequence number.
  for (int i = 12; i < kPacketSize; ++i) p[i] = static_cast<uint8_t>(i);
}

// Keeps libsrtp initialised for the bare calls.
rtcmedia::SrtpSession* LibraryHolder() {
  // Built once and never released. The wrapper keeps libsrtp initialised while a keyed session
  // lives, and the bare benchmarks call srtp_create, which needs the library initialised.
  static rtcmedia::SrtpSession* holder = [] {
    auto* s = new rtcmedia::SrtpSession();
    std::vector<uint8_t> key = Key(1);
    s->SetSendKey(1, key.data(), key.size(), {});
    return s;
  }();
  return holder;
}

srtp_t BareSession(int suite, bool send) {
  LibraryHolder();
  std::vector<uint8_t> key = Key(suite);
  srtp_policy_t policy;
  // Zeroed so that every policy field not set below stays empty.
  memset(&policy, 0, sizeof(policy));
  switch (suite) {
    case rtc::kSrtpAes128CmSha1_80:
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
      break;
    case rtc::kSrtpAeadAes128Gcm:
      srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
      srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
      break;
    default:
      srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy.rtp);
      srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy.rtcp);
      break;
  }
  // Any outbound or inbound SSRC, as for the wrapper's send and receive sessions.
  policy.ssrc.type = send ? ssrc_any_outbound : ssrc_any_inbound;
  policy.key = key.data();
  policy.window_size = 1024;
  // Lets the sender protect a sequence number it has used before, which happens in the protect
  // benchmark once seq wraps after 65536 iterations.
  policy.allow_repeat_tx = 1;
  srtp_t session = nullptr;
  srtp_create(&session, &policy);
  return session;
}

// Protected packets with consecutive sequence numbers, made by a wrapper
// send session (both receivers read the same bytes).
std::vector<std::vector<uint8_t>> MakeProtectedBatch(int suite) {
  rtcmedia::SrtpSession send;
  std::vector<uint8_t> key = Key(suite);
  send.SetSendKey(suite, key.data(), key.size(), {});
  // Each packet gets 16 bytes of room for the tag, then is shrunk to its protected length.
  std::vector<std::vector<uint8_t>> batch(kBatch, std::vector<uint8_t>(kPacketSize + 16));
  for (int i = 0; i < kBatch; ++i) {
    WriteRtp(batch[i].data(), static_cast<uint16_t>(i));
    int len = 0;
    send.ProtectRtp(batch[i].data(), kPacketSize, kPacketSize + 16, &len);
    batch[i].resize(len);
  }
  return batch;
}

// The batch of each suite, made once: protecting 4,096 packets costs more
// than the unprotect runs that read it, and the library runs each case
// several times.
const std::vector<std::vector<uint8_t>>& ProtectedBatch(int suite) {
  // Lives for the whole process. Each suite's batch is built on first use, and the same bytes then
  // serve both unprotect benchmarks.
  static auto* const batches = new std::map<int, std::vector<std::vector<uint8_t>>>();
  auto it = batches->find(suite);
  if (it == batches->end()) it = batches->emplace(suite, MakeProtectedBatch(suite)).first;
  return it->second;
}

void BM_WrapperProtect(benchmark::State& state) {
  const int suite = static_cast<int>(state.range(0));
  rtcmedia::SrtpSession session;
  std::vector<uint8_t> key = Key(suite);
  // The result is not checked here; a refused key shows up as a failed ProtectRtp and
  // SkipWithError.
  session.SetSendKey(suite, key.data(), key.size(), {});
  std::vector<uint8_t> buffer(kPacketSize + 16);
  uint16_t seq = 0;
  for (auto _ : state) {
    // The whole packet is rewritten each iteration because the previous protect encrypted it in
    // place; the uint16_t seq wraps after 65536 iterations.
    WriteRtp(buffer.data(), seq++);
    int len = 0;
    if (!session.ProtectRtp(buffer.data(), kPacketSize, static_cast<int>(buffer.size()), &len))
      state.SkipWithError("protect failed");
    benchmark::DoNotOptimize(len);
  }
  // Throughput counts unprotected packet bytes, the same figure in all four benchmarks, so wrapper
  // and bare results compare directly.
  state.SetBytesProcessed(state.iterations() * kPacketSize);
}

void BM_BareProtect(benchmark::State& state) {
  const int suite = static_cast<int>(state.range(0));
  srtp_t session = BareSession(suite, true);
  std::vector<uint8_t> buffer(kPacketSize + 16);
  uint16_t seq = 0;
  for (auto _ : state) {
    WriteRtp(buffer.data(), seq++);
    // srtp_protect reads the plain length from len and writes the protected length back into it.
    int len = kPacketSize;
    if (srtp_protect(session, buffer.data(), &len) != srtp_err_status_ok)
      state.SkipWithError("protect failed");
    benchmark::DoNotOptimize(len);
  }
  srtp_dealloc(session);
  state.SetBytesProcessed(state.iterations() * kPacketSize);
}

void BM_WrapperUnprotect(benchmark::State& state) {
  const int suite = static_cast<int>(state.range(0));
  const std::vector<std::vector<uint8_t>>& batch = ProtectedBatch(suite);
  std::vector<uint8_t> key = Key(suite);
  auto session = std::make_unique<rtcmedia::SrtpSession>();
  session->SetRecvKey(suite, key.data(), key.size(), {});
  std::vector<uint8_t> buffer(kPacketSize + 16);
  int i = 0;
  for (auto _ : state) {
    // After 4096 packets the receiver has seen every sequence number in the batch, so a fresh
    // session is keyed. Timing is paused so the re-key is not counted.
    if (i == kBatch) {
      state.PauseTiming();
      session = std::make_unique<rtcmedia::SrtpSession>();
      session->SetRecvKey(suite, key.data(), key.size(), {});
      i = 0;
      state.ResumeTiming();
    }
    const std::vector<uint8_t>& p = batch[i++];
    // Copied into a scratch buffer because unprotect decrypts in place, and the batch must stay
    // protected for later iterations.
    memcpy(buffer.data(), p.data(), p.size());
    int len = 0;
    if (!session->UnprotectRtp(buffer.data(), static_cast<int>(p.size()), &len))
      state.SkipWithError("unprotect failed");
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(state.iterations() * kPacketSize);
}

void BM_BareUnprotect(benchmark::State& state) {
  const int suite = static_cast<int>(state.range(0));
  const std::vector<std::vector<uint8_t>>& batch = ProtectedBatch(suite);
  srtp_t session = BareSession(suite, false);
  std::vector<uint8_t> buffer(kPacketSize + 16);
  int i = 0;
  for (auto _ : state) {
    // Same re-key as in the wrapper benchmark, through a new bare session.
    if (i == kBatch) {
      state.PauseTiming();
      srtp_dealloc(session);
      session = BareSession(suite, false);
      i = 0;
      state.ResumeTiming();
    }
    const std::vector<uint8_t>& p = batch[i++];
    memcpy(buffer.data(), p.data(), p.size());
    int len = static_cast<int>(p.size());
    if (srtp_unprotect(session, buffer.data(), &len) != srtp_err_status_ok)
      state.SkipWithError("unprotect failed");
    benchmark::DoNotOptimize(len);
  }
  srtp_dealloc(session);
  state.SetBytesProcessed(state.iterations() * kPacketSize);
}

// Each benchmark runs once for each suite id, read back through state.range(0).
BENCHMARK(BM_WrapperProtect)->Arg(1)->Arg(7)->Arg(8);
BENCHMARK(BM_BareProtect)->Arg(1)->Arg(7)->Arg(8);
BENCHMARK(BM_WrapperUnprotect)->Arg(1)->Arg(7)->Arg(8);
BENCHMARK(BM_BareUnprotect)->Arg(1)->Arg(7)->Arg(8);

}  // namespace
