// A session description that keeps its SDP text after a line-syntax check,
// until the peer connection's SDP reader gives parsed descriptions.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/jsep.h"

namespace vrtc {
namespace {

// Keeps the accepted text and its type without parsing it, so description() and candidates_at()
// return null, media_section_count() is 0 and candidate edits do nothing; the two flags are only
// stored.
class TextSessionDescription final : public SessionDescriptionInterface {
 public:
  TextSessionDescription(SdpType type, std::string sdp) : type_(type), sdp_(std::move(sdp)) {}
  rtcmedia::SessionDescription* description() override { return nullptr; }
  const rtcmedia::SessionDescription* description() const override { return nullptr; }
  SdpType sdp_type() const override { return type_; }
  std::string type_name() const override { return SdpTypeToString(type_); }
  std::string session_id() const override { return OriginField(1); }
  std::string session_version() const override { return OriginField(2); }
  // Returns the text exactly as given, CRs included; a null out gives false.
  bool ToString(std::string* out) const override {
    if (out == nullptr) return false;
    *out = sdp_;
    return true;
  }
  // No parsed sections: nothing to add candidates to.
  bool InsertCandidate(const IceCandidateInterface*) override { return false; }
  size_t DropCandidates(const std::vector<rtcmedia::Candidate>&) override { return 0; }
  size_t media_section_count() const override { return 0; }
  const IceCandidateCollection* candidates_at(size_t) const override { return nullptr; }
  void set_transport_flag(bool flag) override { transport_flag_ = flag; }
  bool transport_flag() const override { return transport_flag_; }
  void set_sync_enabled(bool sync_enabled) override { sync_enabled_ = sync_enabled; }
  bool sync_enabled() const override { return sync_enabled_; }

 private:
  std::string OriginField(int index) const {
    std::istringstream lines(sdp_);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("o=", 0) != 0) continue;
      std::istringstream fields(line.substr(2));
      std::string field;
      for (int i = 0; i <= index && fields >> field; ++i) {
      }
      return field;
    }
    return "";
  }

  const SdpType type_;
  const std::string sdp_;
  bool transport_flag_ = true;
  bool sync_enabled_ = false;
};

// Fills the error only when one is given and always returns false, so callers can write return
// Fail(...) directly.
bool Fail(SdpParseError* error, const std::string& line, const std::string& description) {
  if (error != nullptr) {
    error->line = line;
    error->description = description;
  }
  return false;
}

// Every line is "<letter>=<value>", the first is "v=0", and o=, s= and t=
// are present; enough to refuse text that is not SDP at all.
bool CheckSyntax(const std::string& sdp, SdpParseError* error) {
  std::istringstream lines(sdp);
  std::string line;
  bool first = true;
  bool has_origin = false, has_session = false, has_timing = false;
  while (std::getline(lines, line)) {
    // Dropping a trailing CR accepts CRLF and LF endings alike; blank lines are skipped anywhere,
    // even before v=0.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (first && line != "v=0") return Fail(error, line, "Expect line: v=0");
    first = false;
    // Each line needs a lowercase letter then '='; "broken" and "A=b" fail, while an empty value
    // such as "x=" passes.
    if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z') {
      return Fail(error, line, "Invalid SDP line.");
    }
    has_origin |= line[0] == 'o';
    has_session |= line[0] == 's';
    has_timing |= line[0] == 't';
  }
  // `first` still set means no non-blank line was seen, e.g. "" or "\r\n". Missing lines are
  // checked o=, s=, t= in that order, so a text lacking all three reports "o=".
  if (first) return Fail(error, "", "Empty SDP.");
  if (!has_origin) return Fail(error, "o=", "Missing origin line.");
  if (!has_session) return Fail(error, "s=", "Missing session name line.");
  if (!has_timing) return Fail(error, "t=", "Missing timing line.");
  return true;
}

}  // namespace

SessionDescriptionInterface* CreateSessionDescription(const std::string& type, const std::string& sdp,
                                                      SdpParseError* error) {
  absl::optional<SdpType> sdp_type = SdpTypeFromString(type);
  // Rollback names a known type but is refused as well, with an empty error line.
  if (!sdp_type || *sdp_type == SdpType::kRollback) {
    Fail(error, "", "Invalid session description type: " + type);
    return nullptr;
  }
  if (!CheckSyntax(sdp, error)) return nullptr;
  // The caller takes ownership of this new object; the tests hold it in unique_ptr.
  return new TextSessionDescription(*sdp_type, sdp);
}

}  // namespace vrtc
