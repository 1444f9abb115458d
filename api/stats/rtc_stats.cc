/*
 * Formats, compares and serialises statistics member values, and writes whole statistics objects
 * as JSON. Typed Text and Json overloads turn each stored value into its plain or JSON form,
 * Sequence wraps vectors of them, and the RTCStatsMember methods pick an overload through the
 * member's value type. The explicit instantiations compile those methods once per value type.
 * RTCStats::AppendJson writes the object header and then every defined member from Members() in
 * order, escaping names and texts through AppendJsonEscaped.
 */
#include "api/stats/rtc_stats.h"

#include <inttypes.h>
#include <stdio.h>

#include <cmath>
#include <string_view>

namespace vrtc {


namespace {

// Every conversion below fits in 32 bytes ("%.6g" of any double is at most 13).
template <typename... Args>
std::string Format(const char* format, Args... args) {
  // snprintf returns the length it wanted, so an n of 32 or more means the text was cut and only
  // the 31 bytes written are kept; a negative n gives an empty text.
  char buffer[32];
  int n = snprintf(buffer, sizeof(buffer), format, args...);
  if (n < 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n) < sizeof(buffer) ? n : sizeof(buffer) - 1);
}

std::string Text(bool v) { return v ? "true" : "false"; }
std::string Text(int32_t v) { return Format("%" PRId32, v); }
std::string Text(uint32_t v) { return Format("%" PRIu32, v); }
std::string Text(int64_t v) { return Format("%" PRId64, v); }
std::string Text(uint64_t v) { return Format("%" PRIu64, v); }
std::string Text(double v) { return Format("%.6g", v); }
std::string Text(const std::string& v) { return v; }

std::string Json(bool v) { return Text(v); }
std::string Json(int32_t v) { return Text(v); }
std::string Json(uint32_t v) { return Text(v); }
// A JSON reader holds numbers as doubles, so 64-bit counters print as one.
std::string Json(int64_t v) { return Format("%.6g", static_cast<double>(v)); }
std::string Json(uint64_t v) { return Format("%.6g", static_cast<double>(v)); }
// JSON has no token for infinities or not-a-number.
std::string Json(double v) { return std::isfinite(v) ? Text(v) : std::string("null"); }
std::string Json(const std::string& v) { return JsonEscape(v); }

// Sequences: elements in their own form, texts quoted (escaped in JSON).
template <typename T>
std::string Sequence(const std::vector<T>& values, bool json) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    // Copying into T turns the proxy returned by std::vector<bool> into a plain bool, so
    // Text(bool) or Json(bool) is the overload chosen.
    T v = values[i];
    out += json ? Json(v) : Text(v);
  }
  out += ']';
  return out;
}

// Text items are quoted in both forms but escaped only in JSON, so the plain form of {"a","b\""}
// is ["a","b""].
std::string Sequence(const std::vector<std::string>& values, bool json) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += json ? JsonEscape(values[i]) : values[i];
    out += '"';
  }
  out += ']';
  return out;
}

template <typename T>
std::string Text(const std::vector<T>& v) {
  return Sequence(v, false);
}
template <typename T>
std::string Json(const std::vector<T>& v) {
  return Sequence(v, true);
}

// Doubles compare by IEEE rules (NaN unequal to itself, -0.0 == 0.0); the
// defaulted comparisons of every other type already do what is wanted.
template <typename T>
bool ValuesEqual(const T& a, const T& b) {
  return a == b;
}
// Element-wise == keeps the IEEE rule inside sequences: one NaN element makes the two vectors
// unequal.
bool ValuesEqual(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

}  // namespace

void AppendJsonEscaped(const std::string& text, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // The switch uses c but the control test uses u, so bytes from 0x80 up, negative as a signed
    // char, are never taken for control characters and are copied unchanged.
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\b': *out += "\\b"; break;
      case '\f': *out += "\\f"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (u < 0x20) {
          *out += "\\u00";
          *out += kHex[u >> 4];
          *out += kHex[u & 0xf];
        } else {
          *out += c;
        }
    }
  }
}

std::string JsonEscape(const std::string& text) {
  std::string out;
  // Escaping never shortens the text, so the input size is a lower bound on the result.
  out.reserve(text.size());
  AppendJsonEscaped(text, &out);
  return out;
}

template <typename T>
bool RTCStatsMember<T>::Equals(const RTCStatsMemberInterface& other) const {
  // Equal type codes are what make the cast below name the right type; a standard and a
  // non-standard member never compare equal.
  if (other.TypeCode() != TypeCode() || other.IsStandardized() != IsStandardized()) return false;
  // When either side is undefined the stored values are ignored: two undefined members are equal
  // whatever they hold.
  if (!is_defined() || !other.is_defined()) return is_defined() == other.is_defined();
  return ValuesEqual(value_, static_cast<const RTCStatsMember<T>&>(other).value_);
}

template <typename T>
std::string RTCStatsMember<T>::ValueAsText() const {
  return Text(value_);
}

template <typename T>
std::string RTCStatsMember<T>::ValueAsJson() const {
  return Json(value_);
}

// One instantiation for each type the header declares extern, so other files link to these
// definitions.
template class RTCStatsMember<bool>;
template class RTCStatsMember<int32_t>;
template class RTCStatsMember<uint32_t>;
template class RTCStatsMember<int64_t>;
template class RTCStatsMember<uint64_t>;
template class RTCStatsMember<double>;
template class RTCStatsMember<std::string>;
template class RTCStatsMember<std::vector<bool>>;
template class RTCStatsMember<std::vector<int32_t>>;
template class RTCStatsMember<std::vector<uint32_t>>;
template class RTCStatsMember<std::vector<int64_t>>;
template class RTCStatsMember<std::vector<uint64_t>>;
template class RTCStatsMember<std::vector<double>>;
template class RTCStatsMember<std::vector<std::string>>;

const RTCStatsMemberInterface* RTCStats::FindMember(const char* name) const {
  auto it = member_index_.find(std::string_view(name));
  return it == member_index_.end() ? nullptr : it->second;
}

// The base has no members of its own and returns an empty list with room reserved for extra
// entries; a concrete type's list comes from its override.
std::vector<const RTCStatsMemberInterface*> RTCStats::Members(size_t extra) const {
  std::vector<const RTCStatsMemberInterface*> members;
  members.reserve(extra);
  return members;
}

void RTCStats::AppendJson(std::string* out) const {
  *out += "{\"type\":\"";
  AppendJsonEscaped(Type(), out);
  *out += "\",\"id\":\"";
  AppendJsonEscaped(id_, out);
  *out += "\",\"timestamp\":";
  *out += Text(timestamp_us_);
  // Only defined members are written, in Members() order; the timestamp above went through Text,
  // so it prints as a full integer rather than through %.6g.
  for (const RTCStatsMemberInterface* member : Members(0)) {
    if (!member->is_defined()) continue;
    *out += ",\"";
    AppendJsonEscaped(member->name(), out);
    *out += "\":";
    // For a string, ValueAsJson gives only the escaped text, so the quotes are added here;
    // sequences already carry their brackets and quotes.
    if (member->IsString()) {
      *out += '"';
      *out += member->ValueAsJson();
      *out += '"';
    } else {
      *out += member->ValueAsJson();
    }
  }
  *out += '}';
}

std::string RTCStats::ToJson() const {
  std::string out;
  AppendJson(&out);
  return out;
}

}  // namespace vrtc
