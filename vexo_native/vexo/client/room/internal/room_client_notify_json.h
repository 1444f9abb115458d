// Reading the room service's notification texts: every handler parses and
// checks what it needs before it changes any state, and a text that does not
// fit is logged as "<handler> malformed: <what>" and dropped.
//
//   nlohmann::json message;
//   if (!internal::ParseNotification(data, "__OnResponseConsumers", &message)) return;
//   std::string id;
//   if (!internal::RequireString(message, "streamId", "__OnResponseConsumers", &id)) return;
#ifndef VEXO_CLIENT_ROOM_INTERNAL_ROOM_CLIENT_NOTIFY_JSON_H_
#define VEXO_CLIENT_ROOM_INTERNAL_ROOM_CLIENT_NOTIFY_JSON_H_

#include <stdint.h>

#include <string>

#include <nlohmann/json.hpp>

namespace vexo {
namespace client {
namespace room {
namespace internal {

// Parses `data` as a JSON object; logs "<handler> malformed: ..." otherwise.
bool ParseNotification(const std::string& data, const char* handler, nlohmann::json* message);

// The member `key` of an object, or null.
const nlohmann::json* FindMember(const nlohmann::json& object, const char* key);

// True when `key` holds a string (copied to `value`); otherwise logs
// "<handler> malformed: ..." and returns false.
bool RequireString(const nlohmann::json& object, const char* key, const char* handler, std::string* value);

// The member as a string, or "" when absent or of another type.
std::string OptionalString(const nlohmann::json& object, const char* key);

// A string unchanged, an integer in decimal, a floating value with six
// decimals; "" for any other type or an absent member.
std::string FlexibleMember(const nlohmann::json& object, const char* key);

// An integer member clamped to 32 bits, or `fallback`.
int32_t IntegerMember(const nlohmann::json& object, const char* key, int32_t fallback);

// A peer id text as the multi-stream adaptive subscription wants it: its
// decimal value, or 0 (logged under `what`) when it is not a decimal number
// within 32 bits.
uint32_t PeerIdNumber(const std::string& peerId, const char* what);

// The decimal value of a whole text within 32 bits (signed), false otherwise.
bool DecimalInt32(const std::string& text, int32_t* value);

// "subscribe-" followed by the stream id: the key of the subscription trace.
void TraceSubscribe(const std::string& streamId, int32_t code, const std::string& message);

}  // namespace internal
}  // namespace room
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_ROOM_INTERNAL_ROOM_CLIENT_NOTIFY_JSON_H_
