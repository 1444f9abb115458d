// Reads and writes a settings struct as "key:value,key:value" text, one key
// per member, without declaring a parameter object per member.
//
//   struct Config { bool enabled = false; double factor = 1.0; absl::optional<int> limit; };
//   Config config;
//   auto parser = vrtc::StructParametersParser::Create(
//       "enabled", &config.enabled, "factor", &config.factor, "limit", &config.limit);
//   parser->Parse("enabled:true,factor:0.5");
//   std::string text = parser->Encode();  // "enabled:true,factor:0.5,limit:"
//
// Member types: bool, double, unsigned, absl::optional<double>,
// absl::optional<int>, DataRate and absl::optional<DataRate>.
#ifndef RTC_BASE_EXPERIMENTS_STRUCT_PARAMETERS_PARSER_H_
#define RTC_BASE_EXPERIMENTS_STRUCT_PARAMETERS_PARSER_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/string_view.h"
#include "absl/types/optional.h"
#include "api/units/data_rate.h"

namespace vrtc {
namespace struct_parser_impl {

struct TypedMemberParser {
  bool (*parse)(absl::string_view src, void* target);
  void (*encode)(const void* src, std::string* target);
};

struct MemberParameter {
  const char* key;
  void* member_ptr;
  TypedMemberParser parser;
};

template <typename T>
class TypedParser {
 public:
  static bool Parse(absl::string_view src, void* target);
  static void Encode(const void* src, std::string* target);
};

// Defined in the .cc for exactly the member types listed above.
#define VRTC_STRUCT_PARSER_TYPE(T)                                   \
  template <>                                                        \
  bool TypedParser<T>::Parse(absl::string_view src, void* target);   \
  template <>                                                        \
  void TypedParser<T>::Encode(const void* src, std::string* target);
VRTC_STRUCT_PARSER_TYPE(bool)
VRTC_STRUCT_PARSER_TYPE(double)
VRTC_STRUCT_PARSER_TYPE(unsigned)
VRTC_STRUCT_PARSER_TYPE(absl::optional<double>)
VRTC_STRUCT_PARSER_TYPE(absl::optional<int>)
VRTC_STRUCT_PARSER_TYPE(DataRate)
VRTC_STRUCT_PARSER_TYPE(absl::optional<DataRate>)
#undef VRTC_STRUCT_PARSER_TYPE

template <typename T>
void AddMembers(MemberParameter* out, const char* key, T* member) {
  *out = MemberParameter{key, member, TypedMemberParser{&TypedParser<T>::Parse, &TypedParser<T>::Encode}};
}

template <typename T, typename... Args>
void AddMembers(MemberParameter* out, const char* key, T* member, Args... args) {
  AddMembers(out, key, member);
  AddMembers(++out, args...);
}

}  // namespace struct_parser_impl

class StructParametersParser {
 public:
  template <typename T, typename... Args>
  static std::unique_ptr<StructParametersParser> Create(const char* first_key, T* first_member,
                                                        Args... args) {
    std::vector<struct_parser_impl::MemberParameter> members(sizeof...(args) / 2 + 1);
    struct_parser_impl::AddMembers(&members.front(), first_key, first_member, args...);
    return std::unique_ptr<StructParametersParser>(new StructParametersParser(std::move(members)));
  }

  // Parses `src` into the members; bad values and unknown keys are logged and
  // change nothing.
  void Parse(absl::string_view src);
  std::string Encode() const;

 private:
  explicit StructParametersParser(std::vector<struct_parser_impl::MemberParameter> members);

  std::vector<struct_parser_impl::MemberParameter> members_;
};

}  // namespace vrtc

#endif  // RTC_BASE_EXPERIMENTS_STRUCT_PARAMETERS_PARSER_H_
