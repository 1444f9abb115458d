/*
 * Helpers for room notification handlers: ParseNotification turns the text into a JSON object, and
 * the member readers then extract strings or clamped integers without throwing. RequireString logs
 * a malformed message for a missing field; the other readers fall back silently. PeerIdNumber and
 * DecimalInt32 accept only plain decimal text within 32 bits.
 */
#include "vexo_native/vexo/client/room/internal/room_client_notify_json.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "rtc_base/logging.h"
#include "vexo_native/vexo/common/bounded_json.h"

namespace vexo {
namespace client {
namespace room {
namespace internal {

using nlohmann::json;

bool ParseNotification(const std::string& data, const char* handler, json* message) {
  try {
    // ReadBoundedJson may throw, so both its false result and any exception count as malformed.
    if (!common::ReadBoundedJson(data, message)) {
      RTC_LOG(LS_ERROR) << handler << " malformed: not JSON within bounds";
      return false;
    }
  } catch (const std::exception& error) {
    RTC_LOG(LS_ERROR) << handler << " malformed: " << error.what();
    return false;
  }
  if (!message->is_object()) {
    RTC_LOG(LS_ERROR) << handler << " malformed: not a JSON object";
    return false;
  }
  return true;
}

const json* FindMember(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool RequireString(const json& object, const char* key, const char* handler, std::string* value) {
  const json* member = FindMember(object, key);
  if (member == nullptr || !member->is_string()) {
    RTC_LOG(LS_ERROR) << handler << " malformed: \"" << key << "\" is " << (member ? "not a string" : "missing");
    return false;
  }
  *value = member->get<std::string>();
  return true;
}

std::string OptionalString(const json& object, const char* key) {
  const json* member = FindMember(object, key);
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

std::string FlexibleMember(const json& object, const char* key) {
  const json* member = FindMember(object, key);
  if (member == nullptr) return "";
  if (member->is_string()) return member->get<std::string>();
  // Integers keep their JSON text. Floats below are printed as "%.6f", so 1.5 becomes "1.500000";
  // booleans, null, arrays and objects give "".
  if (member->is_number_integer() || member->is_number_unsigned()) return member->dump();
  if (member->is_number_float()) {
    char text[512];
    snprintf(text, sizeof(text), "%.6f", member->get<double>());
    return text;
  }
  return "";
}

int32_t IntegerMember(const json& object, const char* key, int32_t fallback) {
  const json* member = FindMember(object, key);
  if (member == nullptr) return fallback;
  // Unsigned values above INT32_MAX are capped: 5000000000 becomes 2147483647. Floating-point
  // members return `fallback`.
  if (member->is_number_unsigned()) {
    return static_cast<int32_t>(std::min<uint64_t>(INT32_MAX, member->get<uint64_t>()));
  }
  if (member->is_number_integer()) {
    const int64_t v = member->get<int64_t>();
    return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v)));
  }
  return fallback;
}

uint32_t PeerIdNumber(const std::string& peerId, const char* what) {
  // At most 10 digits, so strtoull cannot overflow. "4294967296" still passes this check and is
  // rejected by the UINT32_MAX test.
  bool ok = !peerId.empty() && peerId.size() <= 10 &&
            std::all_of(peerId.begin(), peerId.end(), [](char c) { return c >= '0' && c <= '9'; });
  unsigned long long number = ok ? strtoull(peerId.c_str(), nullptr, 10) : 0;
  if (number > UINT32_MAX) ok = false;
  if (!ok) {
    RTC_LOG(LS_INFO) << what << " Invalid string to uint32_t conversion peerId: " << peerId;
    return 0;
  }
  return static_cast<uint32_t>(number);
}

bool DecimalInt32(const std::string& text, int32_t* value) {
  // 11 characters allow "-2147483648".
  if (text.empty() || text.size() > 11) return false;
  char* end = nullptr;
  errno = 0;
  const long long number = strtoll(text.c_str(), &end, 10);
  // The first-character check rejects the leading spaces and '+' that strtoll would skip or
  // accept. A lone "-" fails because no digits are consumed.
  if (errno != 0 || *end != '\0' || end == text.c_str() || (text[0] != '-' && (text[0] < '0' || text[0] > '9'))) {
    return false;
  }
  if (number < INT32_MIN || number > INT32_MAX) return false;
  *value = static_cast<int32_t>(number);
  return true;
}

void TraceSubscribe(const std::string& streamId, int32_t code, const std::string& message) {
  rtc::LastTraceRegistry::Record("subscribe-" + streamId, code, message, __FILE__, __LINE__);
}

}  // namespace internal
}  // namespace room
}  // namespace client
}  // namespace vexo
