// Generators of identifiers that are unique within their owner: RTP SSRCs,
// media-section ids and the like.
//
// Each generator remembers every id it handed out or was told about, so a
// later id never repeats one of them. They are not locked: each belongs to one
// owner, used from one thread at a time.
//
//   rtc::UniqueRandomIdGenerator ssrcs;
//   ssrcs.AddKnownId(remote_ssrc);
//   uint32_t ssrc = ssrcs.GenerateId();        // random, not 0, not remote_ssrc
//
//   rtc::UniqueStringGenerator mids;
//   mids.AddKnownId("0");
//   std::string mid = mids.GenerateString();   // "1"
#ifndef RTC_BASE_UNIQUE_ID_GENERATOR_H_
#define RTC_BASE_UNIQUE_ID_GENERATOR_H_

#include <stdint.h>

#include <limits>
#include <set>
#include <string>

#include "rtc_base/checks.h"

namespace rtc {

// Random non-zero 32-bit ids.
class UniqueRandomIdGenerator {
 public:
  UniqueRandomIdGenerator() = default;

  // A random id that is neither 0 nor known; records it.
  uint32_t GenerateId();
  // Records `value`; true when it was not known before.
  bool AddKnownId(uint32_t value);

 private:
  std::set<uint32_t> known_ids_;
};

// Ascending unsigned numbers from a starting value, skipping known ones. The
// largest value of the type is never handed out: reaching it stops the
// program.
template <typename TIntegral>
class UniqueNumberGenerator {
 public:
  static_assert(std::numeric_limits<TIntegral>::is_integer &&
                    !std::numeric_limits<TIntegral>::is_signed,
                "unsigned integers only");

  explicit UniqueNumberGenerator(TIntegral first = 0) : counter_(first) {}

  TIntegral GenerateNumber() {
    while (true) {
      RTC_CHECK(counter_ < std::numeric_limits<TIntegral>::max());
      const TIntegral taken = counter_++;
      if (known_ids_.insert(taken).second) return taken;
    }
  }
  TIntegral operator()() { return GenerateNumber(); }

  // Records `value`; true when it was not known before.
  bool AddKnownId(TIntegral value) { return known_ids_.insert(value).second; }

 private:
  TIntegral counter_;
  std::set<TIntegral> known_ids_;
};

// Unique numbers in their decimal text form.
class UniqueStringGenerator {
 public:
  explicit UniqueStringGenerator(uint32_t first = 0) : unique_number_generator_(first) {}

  std::string GenerateString();
  // False, recording nothing, when `value` is not an unsigned 32-bit decimal
  // number; otherwise records it and returns whether it was new.
  bool AddKnownId(const std::string& value);

 private:
  UniqueNumberGenerator<uint32_t> unique_number_generator_;
};

}  // namespace rtc

#endif  // RTC_BASE_UNIQUE_ID_GENERATOR_H_
