#include "rtc_base/unique_id_generator.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "rtc_base/helpers.h"

namespace rtc {
namespace {

// The strict unsigned rule of the text-to-number conversions: the first
// character is "-" or a digit, the whole text is consumed, no range error, and
// a minus sign only for zero; the value must also fit in 32 bits.
bool ParseUnsigned32(const std::string& text, uint32_t* value) {
  if (text.empty() || (text[0] != '-' && (text[0] < '0' || text[0] > '9'))) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = strtoull(text.c_str(), &end, 10);
  if (errno == ERANGE || end != text.c_str() + text.size()) return false;
  if (text[0] == '-' && parsed != 0) return false;
  if (parsed > std::numeric_limits<uint32_t>::max()) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

}  // namespace

uint32_t UniqueRandomIdGenerator::GenerateId() {
  RTC_CHECK(known_ids_.size() < std::numeric_limits<uint32_t>::max() - 1);
  while (true) {
    const uint32_t id = CreateRandomNonZeroId();
    if (known_ids_.insert(id).second) return id;
  }
}

bool UniqueRandomIdGenerator::AddKnownId(uint32_t value) {
  return known_ids_.insert(value).second;
}

std::string UniqueStringGenerator::GenerateString() {
  char text[16];
  snprintf(text, sizeof(text), "%u", unique_number_generator_.GenerateNumber());
  return text;
}

bool UniqueStringGenerator::AddKnownId(const std::string& value) {
  uint32_t number = 0;
  if (!ParseUnsigned32(value, &number)) return false;
  return unique_number_generator_.AddKnownId(number);
}

}  // namespace rtc
