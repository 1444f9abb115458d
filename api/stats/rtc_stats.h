// One statistics object: an id, a timestamp and a fixed, per-type list of
// named, typed members that are either defined or undefined.
//
// Concrete types (api/stats/rtcstats_objects.h) declare their members as
// fields; readers find them by name or walk them in the type's order:
//
//   vrtc::RTCTransportStats transport("T01", /*timestamp_us=*/1000);
//   transport.bytesSent = 1234567;
//   const vrtc::RTCStatsMemberInterface* m = transport.FindMember("bytesSent");
//   m->ValueAsText();        // "1234567"
//   m->ValueAsJson();        // "1.23457e+06"
//   transport.ToJson();      // {"type":"transport","id":"T01","timestamp":1000,"bytesSent":1.23457e+06}
//
// The JSON text is always valid JSON: texts are escaped as RFC 8259 asks
// (quotes, backslashes, control characters) and numbers that are not finite
// print as null. Everything else prints exactly as the number formats below
// say, with no spaces.
#ifndef API_STATS_RTC_STATS_H_
#define API_STATS_RTC_STATS_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vrtc {

class RTCStatsMemberInterface {
 public:
  // The value-type codes; the Java bridge switches on these numbers.
  enum Type {
    kBool = 0,
    kInt32 = 1,
    kUint32 = 2,
    kInt64 = 3,
    kUint64 = 4,
    kDouble = 5,
    kString = 6,
    kSequenceBool = 7,
    kSequenceInt32 = 8,
    kSequenceUint32 = 9,
    kSequenceInt64 = 10,
    kSequenceUint64 = 11,
    kSequenceDouble = 12,
    kSequenceString = 13,
  };

  virtual ~RTCStatsMemberInterface() = default;

  const char* name() const { return name_; }
  bool is_defined() const { return defined_; }

  virtual Type TypeCode() const = 0;
  virtual bool IsSequence() const = 0;
  virtual bool IsString() const = 0;
  virtual bool IsStandardized() const { return true; }
  virtual std::vector<int32_t> GroupIds() const { return {}; }
  // Same type code and standardisation; both undefined, or both defined with
  // equal values (doubles by IEEE comparison).
  virtual bool Equals(const RTCStatsMemberInterface& other) const = 0;
  // "%d", "%u", "%ld", "%lu", "%.6g", "true"/"false", the text itself;
  // sequences of texts as ["a","b"]. Formats the stored value even when the
  // member is undefined.
  virtual std::string ValueAsText() const = 0;
  // As ValueAsText, except that 64-bit integers print as doubles ("%.6g"),
  // texts are escaped for a JSON string (without the quotes) and a double
  // that is not finite prints as null.
  virtual std::string ValueAsJson() const = 0;

 protected:
  RTCStatsMemberInterface(const char* name, bool defined) : name_(name), defined_(defined) {}
  RTCStatsMemberInterface(const RTCStatsMemberInterface&) = default;
  RTCStatsMemberInterface& operator=(const RTCStatsMemberInterface&) = default;

  const char* name_;  // points at a text of the program, never owned
  bool defined_;
};

namespace stats_internal {
template <typename T>
struct MemberTraits;
#define VRTC_STATS_MEMBER_TRAITS(T, code) \
  template <>                             \
  struct MemberTraits<T> {                \
    static constexpr RTCStatsMemberInterface::Type kType = RTCStatsMemberInterface::code; \
  };
VRTC_STATS_MEMBER_TRAITS(bool, kBool)
VRTC_STATS_MEMBER_TRAITS(int32_t, kInt32)
VRTC_STATS_MEMBER_TRAITS(uint32_t, kUint32)
VRTC_STATS_MEMBER_TRAITS(int64_t, kInt64)
VRTC_STATS_MEMBER_TRAITS(uint64_t, kUint64)
VRTC_STATS_MEMBER_TRAITS(double, kDouble)
VRTC_STATS_MEMBER_TRAITS(std::string, kString)
VRTC_STATS_MEMBER_TRAITS(std::vector<bool>, kSequenceBool)
VRTC_STATS_MEMBER_TRAITS(std::vector<int32_t>, kSequenceInt32)
VRTC_STATS_MEMBER_TRAITS(std::vector<uint32_t>, kSequenceUint32)
VRTC_STATS_MEMBER_TRAITS(std::vector<int64_t>, kSequenceInt64)
VRTC_STATS_MEMBER_TRAITS(std::vector<uint64_t>, kSequenceUint64)
VRTC_STATS_MEMBER_TRAITS(std::vector<double>, kSequenceDouble)
VRTC_STATS_MEMBER_TRAITS(std::vector<std::string>, kSequenceString)
#undef VRTC_STATS_MEMBER_TRAITS
}  // namespace stats_internal

template <typename T>
class RTCStatsMember : public RTCStatsMemberInterface {
 public:
  explicit RTCStatsMember(const char* name) : RTCStatsMemberInterface(name, false), value_() {}
  RTCStatsMember(const char* name, const T& value)
      : RTCStatsMemberInterface(name, true), value_(value) {}
  RTCStatsMember(const RTCStatsMember&) = default;
  // Copies the value and the defined flag; the name stays this member's.
  RTCStatsMember& operator=(const RTCStatsMember& other) {
    value_ = other.value_;
    defined_ = other.defined_;
    return *this;
  }

  RTCStatsMember& operator=(const T& value) {
    value_ = value;
    defined_ = true;
    return *this;
  }

  const T& value() const { return value_; }
  const T& operator*() const { return value_; }

  Type TypeCode() const override { return stats_internal::MemberTraits<T>::kType; }
  bool IsSequence() const override { return TypeCode() >= kSequenceBool; }
  bool IsString() const override { return TypeCode() == kString; }
  bool Equals(const RTCStatsMemberInterface& other) const override;
  std::string ValueAsText() const override;
  std::string ValueAsJson() const override;

 private:
  T value_;
};

// A member outside the standard set; `GroupIds` names the groups it belongs to.
template <typename T>
class RTCNonStandardStatsMember : public RTCStatsMember<T> {
 public:
  explicit RTCNonStandardStatsMember(const char* name,
                                     std::initializer_list<int32_t> groups = {})
      : RTCStatsMember<T>(name), groups_(groups) {}
  RTCNonStandardStatsMember(const RTCNonStandardStatsMember&) = default;
  RTCNonStandardStatsMember& operator=(const RTCNonStandardStatsMember& other) {
    RTCStatsMember<T>::operator=(other);
    return *this;
  }
  RTCNonStandardStatsMember& operator=(const T& value) {
    RTCStatsMember<T>::operator=(value);
    return *this;
  }

  bool IsStandardized() const override { return false; }
  std::vector<int32_t> GroupIds() const override { return groups_; }

 private:
  std::vector<int32_t> groups_;
};

extern template class RTCStatsMember<bool>;
extern template class RTCStatsMember<int32_t>;
extern template class RTCStatsMember<uint32_t>;
extern template class RTCStatsMember<int64_t>;
extern template class RTCStatsMember<uint64_t>;
extern template class RTCStatsMember<double>;
extern template class RTCStatsMember<std::string>;
extern template class RTCStatsMember<std::vector<bool>>;
extern template class RTCStatsMember<std::vector<int32_t>>;
extern template class RTCStatsMember<std::vector<uint32_t>>;
extern template class RTCStatsMember<std::vector<int64_t>>;
extern template class RTCStatsMember<std::vector<uint64_t>>;
extern template class RTCStatsMember<std::vector<double>>;
extern template class RTCStatsMember<std::vector<std::string>>;

// Escapes `text` for the inside of a JSON string (RFC 8259): quote,
// backslash and every character below 0x20; other bytes are copied.
std::string JsonEscape(const std::string& text);
void AppendJsonEscaped(const std::string& text, std::string* out);

class RTCStats {
 public:
  RTCStats(std::string id, int64_t timestamp_us) : id_(std::move(id)), timestamp_us_(timestamp_us) {}
  virtual ~RTCStats() = default;

  const std::string& id() const { return id_; }
  int64_t timestamp_us() const { return timestamp_us_; }

  // A new object of the same concrete type with the same id, timestamp and
  // members, whose lookup finds its own members.
  virtual std::unique_ptr<RTCStats> Copy() const = 0;
  virtual const char* Type() const = 0;
  // The member called `name`, or null. Finds the ancestor types' members too.
  virtual const RTCStatsMemberInterface* FindMember(const char* name) const;
  // All members in the type's order (ancestors' first), room reserved for
  // `extra` more.
  virtual std::vector<const RTCStatsMemberInterface*> Members(size_t extra = 0) const;

  // {"type":"…","id":"…","timestamp":N then ,"name":value for every defined
  // member in order}.
  std::string ToJson() const;
  void AppendJson(std::string* out) const;

 protected:
  // The index is not copied: a copy indexes its own members.
  RTCStats(const RTCStats& other) : id_(other.id_), timestamp_us_(other.timestamp_us_) {}
  RTCStats& operator=(const RTCStats&) = delete;

  void IndexMember(const RTCStatsMemberInterface* member) {
    member_index_.emplace(member->name(), member);
  }

 private:
  std::string id_;
  int64_t timestamp_us_;
  // Transparent, so lookups by a C string build no temporary text.
  std::map<std::string, const RTCStatsMemberInterface*, std::less<>> member_index_;
};

}  // namespace vrtc

#endif  // API_STATS_RTC_STATS_H_
