// Reads a field trial's "key:value,..." text into the members of a
// configuration record, in the audio engine library.
//
//   struct Config { bool enabled = false; int delay_ms = 40; absl::optional<double> gain; };
//   Config config;
//   auto parser = vrtc::ovelo::StructParametersParser::Create(
//       "enabled", &config.enabled, "delay_ms", &config.delay_ms, "gain", &config.gain);
//   parser->Parse(vrtc::ovelo::FindFieldTrialValue("VRTC-Audio-Config"));
//
// A member whose value does not parse keeps its value and a warning is
// logged; every unknown key is logged at info, except keys beginning "_".
// Member kinds: bool, int, double, optional int, optional double (an empty
// value empties an optional).
#ifndef SDK_OVELO_RTC_BASE_EXPERIMENTS_STRUCT_PARAMETERS_PARSER_H_
#define SDK_OVELO_RTC_BASE_EXPERIMENTS_STRUCT_PARAMETERS_PARSER_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/string_view.h"
#include "absl/types/optional.h"

namespace vrtc {
namespace ovelo {

class StructParametersParser {
 public:
  struct MemberParameter {
    const char* key;
    void* member;
    // False when the text does not parse; the member is then unchanged.
    bool (*parse)(const std::string& text, void* member);
    void (*encode)(const void* member, std::string* out);
  };

  template <typename... Rest>
  static std::unique_ptr<StructParametersParser> Create(const char* key, Rest... rest) {
    std::vector<MemberParameter> members;
    Add(&members, key, rest...);
    return std::unique_ptr<StructParametersParser>(new StructParametersParser(std::move(members)));
  }

  void Parse(absl::string_view text);
  // "key:value" items of every member, comma-separated.
  std::string Encode() const;

 private:
  explicit StructParametersParser(std::vector<MemberParameter> members)
      : members_(std::move(members)) {}

  static MemberParameter Make(const char* key, bool* member);
  static MemberParameter Make(const char* key, int* member);
  static MemberParameter Make(const char* key, double* member);
  static MemberParameter Make(const char* key, absl::optional<int>* member);
  static MemberParameter Make(const char* key, absl::optional<double>* member);

  static void Add(std::vector<MemberParameter>*) {}
  template <typename T, typename... Rest>
  static void Add(std::vector<MemberParameter>* members, const char* key, T* member,
                  Rest... rest) {
    members->push_back(Make(key, member));
    Add(members, rest...);
  }

  std::vector<MemberParameter> members_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_RTC_BASE_EXPERIMENTS_STRUCT_PARAMETERS_PARSER_H_
