// The frame-dependency model: per-frame records of which decode targets a
// frame serves and which frames it depends on, and the template structure
// sent on key frames (the model of the AV1 RTP dependency descriptor, used
// here for every codec that produces it).
//
//   vrtc::GenericFrameInfoRecord info;
//   info.temporal_id = 1;
//   info.SetDecodeTargetIndications("-S");   // {kNotPresent, kSwitch}
//   info.AddFrameDiffs({1});
#ifndef API_VIDEO_GENERIC_FRAME_INFO_H_
#define API_VIDEO_GENERIC_FRAME_INFO_H_

#include <stdint.h>

#include <initializer_list>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "absl/strings/string_view.h"

namespace vrtc {

// How a frame matters to one decode target; written "-", "D", "S" and "R" in
// patterns.
enum class DecodeTargetIndication : int32_t {
  kNotPresent = 0,
  kDiscardable = 1,
  kSwitch = 2,
  kRequired = 3,
};

// One indication per character: "-" 0, "D" 1, "S" 2, "R" 3. Any other
// character is taken as kNotPresent, so a typo never invents a dependency.
absl::InlinedVector<DecodeTargetIndication, 10> ParseDecodeTargetIndications(
    absl::string_view pattern);

// Which encoder buffer a frame uses and how.
struct CodecBufferUsage {
  constexpr CodecBufferUsage(int id, bool referenced, bool updated)
      : id(id), referenced(referenced), updated(updated) {}
  bool operator==(const CodecBufferUsage& o) const {
    return id == o.id && referenced == o.referenced && updated == o.updated;
  }
  int id = 0;
  bool referenced = false;
  bool updated = false;
};

// One template of the structure: the per-frame fields without frame id and
// buffers.
struct FrameDependencyTemplate {
  bool operator==(const FrameDependencyTemplate& o) const {
    return spatial_id == o.spatial_id && temporal_id == o.temporal_id &&
           decode_target_indications == o.decode_target_indications &&
           frame_diffs == o.frame_diffs && chain_diffs == o.chain_diffs;
  }
  int spatial_id = 0;
  int temporal_id = 0;
  absl::InlinedVector<DecodeTargetIndication, 10> decode_target_indications;
  absl::InlinedVector<int, 4> frame_diffs;
  absl::InlinedVector<int, 4> chain_diffs;
};

// The per-frame record.
struct GenericFrameInfoRecord {
  GenericFrameInfoRecord();
  GenericFrameInfoRecord(const GenericFrameInfoRecord&);
  GenericFrameInfoRecord& operator=(const GenericFrameInfoRecord&);
  ~GenericFrameInfoRecord();

  // Replaces the indications with the parsed `pattern`.
  GenericFrameInfoRecord& SetDecodeTargetIndications(absl::string_view pattern);
  // Appends to the frame differences.
  GenericFrameInfoRecord& AddFrameDiffs(std::initializer_list<int> diffs);

  int spatial_id = 0;
  int temporal_id = 0;
  absl::InlinedVector<DecodeTargetIndication, 10> decode_target_indications;
  absl::InlinedVector<int, 4> frame_diffs;
  absl::InlinedVector<int, 4> chain_diffs;
  int64_t frame_id = 0;
  absl::InlinedVector<CodecBufferUsage, 8> encoder_buffers;
};

// The template structure sent on key frames.
struct FrameDependencyStructure {
  struct Resolution {
    bool operator==(const Resolution& o) const { return width == o.width && height == o.height; }
    int width = 0;
    int height = 0;
  };

  FrameDependencyStructure();
  FrameDependencyStructure(const FrameDependencyStructure&);
  FrameDependencyStructure& operator=(const FrameDependencyStructure&);
  ~FrameDependencyStructure();

  bool operator==(const FrameDependencyStructure& o) const {
    return structure_id == o.structure_id && num_decode_targets == o.num_decode_targets &&
           num_chains == o.num_chains &&
           decode_target_protected_by_chain == o.decode_target_protected_by_chain &&
           resolutions == o.resolutions && templates == o.templates;
  }

  int structure_id = 0;
  int num_decode_targets = 0;
  int num_chains = 0;
  absl::InlinedVector<int, 10> decode_target_protected_by_chain;
  absl::InlinedVector<Resolution, 4> resolutions;
  std::vector<FrameDependencyTemplate> templates;
};

}  // namespace vrtc

#endif  // API_VIDEO_GENERIC_FRAME_INFO_H_
