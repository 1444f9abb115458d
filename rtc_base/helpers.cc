/*
 * Supplies random strings, bytes, UUIDs and ids, all drawn from one process-wide generator. By
 * default that generator is SecureRandomGenerator, which takes its bytes from OpenSSL's
 * RAND_bytes. A test can swap in its own generator through SetRandomGeneratorForTesting, and each
 * helper picks the swap up on its next call. Helpers that return their value directly abort
 * through RTC_CHECK when generation fails, while the bool-returning ones report the failure to the
 * caller.
 */
#include "rtc_base/helpers.h"

#include <atomic>
#include <memory>

// clang-format off
#include "rtc_base/openssl.h"
#include <openssl/rand.h>
// clang-format on

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace rtc {
namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789abcdef";

// Stored with release and loaded with acquire, so a generator set on one thread is seen fully
// built on the others.
std::atomic<RandomGenerator*> g_test_generator{nullptr};

// The process-wide generator: built once, never destroyed, so helpers stay
// usable from static destructors and threads that outlive main().
RandomGenerator& Rng() {
  RandomGenerator* test_generator = g_test_generator.load(std::memory_order_acquire);
  if (test_generator != nullptr) return *test_generator;
  static RandomGenerator* const secure_generator = new SecureRandomGenerator();
  return *secure_generator;
}

}  // namespace

// The seed is ignored, so InitRandom always succeeds while the default generator is in use.
bool SecureRandomGenerator::Init(const void* /*seed*/, size_t /*len*/) { return true; }

bool SecureRandomGenerator::Generate(void* buf, size_t len) {
  // RAND_bytes returns 1 on success.
  return RAND_bytes(static_cast<uint8_t*>(buf), len) > 0;
}

bool InitRandom(int seed) { return InitRandom(reinterpret_cast<const char*>(&seed), sizeof(seed)); }

bool InitRandom(const char* seed, size_t len) {
  if (!Rng().Init(seed, len)) {
    RTC_LOG(LS_ERROR) << "Failed to init random generator!";
    return false;
  }
  return true;
}

bool CreateRandomString(size_t length, std::string* output) {
  output->clear();
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[length]);
  if (!Rng().Generate(bytes.get(), length)) {
    RTC_LOG(LS_ERROR) << "Failed to generate random string!";
    return false;
  }
  output->reserve(length);
  for (size_t i = 0; i < length; ++i) {
    // Each random byte picks one of the 64 characters by its low six bits.
    output->push_back(kBase64Alphabet[bytes[i] % 64]);
  }
  return true;
}

std::string CreateRandomString(size_t len) {
  std::string str;
  RTC_CHECK(CreateRandomString(len, &str));
  return str;
}

bool CreateRandomData(size_t length, std::string* data) {
  data->resize(length);
  return Rng().Generate(data->data(), length);
}

std::string CreateRandomUuid() {
  // One byte per hex digit (31 digits are random) plus the variant byte.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[31]);
  RTC_CHECK(Rng().Generate(bytes.get(), 31));
  std::string uuid;
  uuid.reserve(36);
  size_t next = 0;
  auto append_hex = [&](size_t count) {
    for (size_t i = 0; i < count; ++i) uuid.push_back(kHexDigits[bytes[next++] & 15]);
  };
  append_hex(8);
  uuid.push_back('-');
  append_hex(4);
  uuid.append("-4");
  append_hex(3);
  uuid.push_back('-');
  // The variant digit is one of 8, 9, a or b, and the "-4" above is the version digit, as a
  // version-4 UUID requires; 8 + 4 + 3 + 1 + 3 + 12 uses all 31 bytes.
  uuid.push_back("89ab"[bytes[next++] & 3]);
  append_hex(3);
  uuid.push_back('-');
  append_hex(12);
  return uuid;
}

uint32_t CreateRandomId() {
  uint32_t id;
  RTC_CHECK(Rng().Generate(&id, sizeof(id)));
  return id;
}

uint64_t CreateRandomId64() {
  const uint64_t high = CreateRandomId();
  // high is drawn first, in its own statement, so the first id always lands in the upper 32 bits.
  return high << 32 | CreateRandomId();
}

uint32_t CreateRandomNonZeroId() {
  uint32_t id;
  do {
    id = CreateRandomId();
  } while (id == 0);
  return id;
}

void SetRandomGeneratorForTesting(RandomGenerator* generator) {
  g_test_generator.store(generator, std::memory_order_release);
}

}  // namespace rtc
