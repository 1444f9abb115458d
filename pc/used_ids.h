// Id allocators shared by all sections of one offer or answer: payload types
// (96..127, handed out downward from 127) and RTP header-extension ids (1..14
// downward from 14, then, when two-byte ids are allowed, 15..255 upward), so
// that sections sharing a BUNDLE transport never disagree about an id.
//
//   rtcmedia::UsedPayloadTypes used;
//   rtcmedia::AudioCodec opus(111, "opus", 48000, 0, 2);
//   used.ReserveId(&opus);          // keeps 111
//   rtcmedia::AudioCodec other(111, "ISAC", 16000, 0, 1);
//   used.ReserveId(&other);         // 111 is taken: becomes 127
//
// An exhausted range never yields an id outside it: `ReserveId` returns false
// and the caller leaves the item out.
#ifndef PC_USED_IDS_H_
#define PC_USED_IDS_H_

#include <set>
#include <string>

#include "api/rtp_parameters.h"
#include "media/base/codec.h"
#include "rtc_base/logging.h"

namespace rtcmedia {

template <typename IdStruct>
class UsedIds {
 public:
  UsedIds(int min_allowed_id, int max_allowed_id)
      : min_allowed_id_(min_allowed_id), max_allowed_id_(max_allowed_id), next_id_(max_allowed_id) {}
  virtual ~UsedIds() = default;

  bool IsTaken(int id) const { return taken_ids_.count(id) != 0; }
  void MarkTaken(int id) { taken_ids_.insert(id); }

  // Gives `item` a free id when its own one is taken and marks the result
  // taken. Ids outside the range (static payload types) are left alone and
  // not marked. False, leaving `item` unchanged, when the range is used up.
  bool ReserveId(IdStruct* item) {
    const int id = item->id;
    if (id > max_allowed_id_ || id < min_allowed_id_) return true;
    if (IsTaken(id)) {
      const int new_id = NextFreeId();
      if (new_id < min_allowed_id_ || new_id > max_allowed_id_ || IsTaken(new_id)) {
        RTC_LOG(LS_WARNING) << "No free id left in " << min_allowed_id_ << "-" << max_allowed_id_
                            << " for " << item->ToString();
        return false;
      }
      RTC_LOG(LS_SENSITIVE) << "Duplicate id found. Reassigning from " << id << " to " << new_id
                            << " Codec:" << item->ToString();
      item->id = new_id;
    }
    MarkTaken(item->id);
    return true;
  }

  int min_allowed_id() const { return min_allowed_id_; }
  int max_allowed_id() const { return max_allowed_id_; }

 protected:
  // Searches downward from the last place; ends one below the minimum when
  // every id is taken.
  virtual int NextFreeId() {
    while (IsTaken(next_id_) && next_id_ >= min_allowed_id_) --next_id_;
    return next_id_;
  }

  const int min_allowed_id_;
  const int max_allowed_id_;
  int next_id_;
  std::set<int> taken_ids_;
};

class UsedPayloadTypes : public UsedIds<Codec> {
 public:
  static constexpr int kFirstDynamicPayloadType = 96;
  static constexpr int kLastDynamicPayloadType = 127;
  UsedPayloadTypes() : UsedIds<Codec>(kFirstDynamicPayloadType, kLastDynamicPayloadType) {}
  ~UsedPayloadTypes() override = default;
};

class UsedRtpHeaderExtensionIds : public UsedIds<vrtc::RtpExtension> {
 public:
  enum class IdDomain : int32_t { kOneByteOnly = 0, kTwoByteAllowed = 1 };
  static constexpr int kOneByteMaxId = 14;
  static constexpr int kTwoByteMaxId = 255;

  explicit UsedRtpHeaderExtensionIds(IdDomain id_domain)
      : UsedIds<vrtc::RtpExtension>(
            1, id_domain == IdDomain::kTwoByteAllowed ? kTwoByteMaxId : kOneByteMaxId),
        id_domain_(id_domain) {}
  ~UsedRtpHeaderExtensionIds() override = default;

 protected:
  // One-byte ids downward from 14 first; then (two-byte only) upward from 15.
  int NextFreeId() override {
    if (next_one_byte_id_ <= kOneByteMaxId) {
      while (IsTaken(next_one_byte_id_) && next_one_byte_id_ >= min_allowed_id_) --next_one_byte_id_;
    }
    if (id_domain_ == IdDomain::kTwoByteAllowed) {
      if (next_one_byte_id_ < min_allowed_id_) next_one_byte_id_ = kOneByteMaxId + 1;
      if (next_one_byte_id_ <= kOneByteMaxId) return next_one_byte_id_;
      while (IsTaken(next_one_byte_id_) && next_one_byte_id_ <= max_allowed_id_) ++next_one_byte_id_;
    }
    return next_one_byte_id_;
  }

 private:
  const IdDomain id_domain_;
  int next_one_byte_id_ = kOneByteMaxId;
};

}  // namespace rtcmedia

#endif  // PC_USED_IDS_H_
