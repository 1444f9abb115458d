// Unpredictable bytes and the identifiers made from them.
//
// Every helper draws from one process-wide generator backed by BoringSSL's
// RAND_bytes, which needs no seeding and keeps no state here, so all of them
// may be called from any thread.
//
//   std::string ufrag = rtc::CreateRandomString(16);  // ICE credentials
//   std::string id = rtc::CreateRandomUuid();         // "1b4e28ba-2fa1-4d2a-..."
//   uint32_t ssrc = rtc::CreateRandomNonZeroId();
#ifndef RTC_BASE_HELPERS_H_
#define RTC_BASE_HELPERS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace rtc {

// A source of random bytes.
class RandomGenerator {
 public:
  virtual ~RandomGenerator() = default;
  virtual bool Init(const void* seed, size_t len) = 0;
  virtual bool Generate(void* buf, size_t len) = 0;
};

// The cryptographically secure generator: BoringSSL's RAND_bytes.
class SecureRandomGenerator : public RandomGenerator {
 public:
  // BoringSSL seeds itself; the seed is ignored.
  bool Init(const void* seed, size_t len) override;
  bool Generate(void* buf, size_t len) override;
};

// Initialises the process-wide generator; logs and returns false on failure.
bool InitRandom(int seed);
bool InitRandom(const char* seed, size_t len);

// `length` characters drawn from the 64 characters A-Z, a-z, 0-9, "+" and "/"
// (each random byte picks character byte % 64). The first form clears
// `output`, and returns false with an error log when no bytes could be drawn;
// the second stops the program instead.
bool CreateRandomString(size_t length, std::string* output);
std::string CreateRandomString(size_t length);

// Resizes `data` to `length` random bytes; false when the generator failed.
bool CreateRandomData(size_t length, std::string* data);

// A version-4 UUID in its 36-character lower-case text form.
std::string CreateRandomUuid();

// Random 32- and 64-bit identifiers.
uint32_t CreateRandomId();
uint64_t CreateRandomId64();
// Never 0.
uint32_t CreateRandomNonZeroId();

// Makes every helper draw from `generator` (not owned) until called again
// with nullptr, which restores the secure generator. Tests only: the switch is
// not synchronised with helpers running on other threads.
void SetRandomGeneratorForTesting(RandomGenerator* generator);

}  // namespace rtc

#endif  // RTC_BASE_HELPERS_H_
