/*
 * Turns decode-target indication patterns into indication lists and supplies the chainable setters
 * of the per-frame record. Each pattern character becomes one indication, so the result is always
 * as long as the pattern. The copy, assignment and destructor members are defaulted here rather
 * than in the header.
 */
#include "api/video/generic_frame_info.h"

namespace vrtc {

// Maps 'S', 'D' and 'R' to their indications and every other character, '-' included, to
// kNotPresent. For example, "-SR" gives {kNotPresent, kSwitch, kRequired}, and an empty pattern
// gives an empty list.
absl::InlinedVector<DecodeTargetIndication, 10> ParseDecodeTargetIndications(
    absl::string_view pattern) {
  absl::InlinedVector<DecodeTargetIndication, 10> indications;
  for (char symbol : pattern) {
    switch (symbol) {
      case 'S':
        indications.push_back(DecodeTargetIndication::kSwitch);
        break;
      case 'D':
        indications.push_back(DecodeTargetIndication::kDiscardable);
        break;
      case 'R':
        indications.push_back(DecodeTargetIndication::kRequired);
        break;
      default:
        indications.push_back(DecodeTargetIndication::kNotPresent);
        break;
    }
  }
  return indications;
}

GenericFrameInfoRecord::GenericFrameInfoRecord() = default;
GenericFrameInfoRecord::GenericFrameInfoRecord(const GenericFrameInfoRecord&) = default;
GenericFrameInfoRecord& GenericFrameInfoRecord::operator=(const GenericFrameInfoRecord&) =
    default;
GenericFrameInfoRecord::~GenericFrameInfoRecord() = default;

GenericFrameInfoRecord& GenericFrameInfoRecord::SetDecodeTargetIndications(
    absl::string_view pattern) {
  // Assigns rather than appends, so a second call discards the indications from the first.
  decode_target_indications = ParseDecodeTargetIndications(pattern);
  return *this;
}

GenericFrameInfoRecord& GenericFrameInfoRecord::AddFrameDiffs(std::initializer_list<int> diffs) {
  // Appends, so calls add up: AddFrameDiffs({1}) followed by AddFrameDiffs({2, 3}) leaves {1, 2,
  // 3}. Returning *this lets the setters be chained.
  frame_diffs.insert(frame_diffs.end(), diffs.begin(), diffs.end());
  return *this;
}

FrameDependencyStructure::FrameDependencyStructure() = default;
FrameDependencyStructure::FrameDependencyStructure(const FrameDependencyStructure&) = default;
FrameDependencyStructure& FrameDependencyStructure::operator=(const FrameDependencyStructure&) =
    default;
FrameDependencyStructure::~FrameDependencyStructure() = default;

}  // namespace vrtc
