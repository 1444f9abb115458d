// The shared, immutable list of vrtc::RtpPacketInfo that a frame carries.
//
// Copying the holder shares the list (one reference more) instead of copying
// the records, so frames can be copied freely along the media path.
//
//   vrtc::RtpPacketInfos infos({info_a, info_b});
//   frame.packet_infos_ = infos;          // shares, no copy of the records
//   for (const vrtc::RtpPacketInfo& info : frame.packet_infos_) ...
#ifndef API_RTP_PACKET_INFOS_H_
#define API_RTP_PACKET_INFOS_H_

#include <stddef.h>

#include <memory>
#include <utility>
#include <vector>

#include "api/rtp_packet_info.h"

namespace vrtc {

class RtpPacketInfos {
 public:
  using vector_type = std::vector<RtpPacketInfo>;
  using value_type = RtpPacketInfo;
  using const_iterator = vector_type::const_iterator;
  using const_reference = const RtpPacketInfo&;
  using size_type = size_t;

  // The list itself; never changed once built.
  class Data {
   public:
    explicit Data(vector_type entries) : entries_(std::move(entries)) {}
    const vector_type& entries() const { return entries_; }

   private:
    const vector_type entries_;
  };

  // Empty: holds no list.
  RtpPacketInfos() = default;
  explicit RtpPacketInfos(const vector_type& entries)
      : data_(MakeData(vector_type(entries))) {}
  explicit RtpPacketInfos(vector_type&& entries) : data_(MakeData(std::move(entries))) {}

  RtpPacketInfos(const RtpPacketInfos&) = default;
  RtpPacketInfos(RtpPacketInfos&&) = default;
  RtpPacketInfos& operator=(const RtpPacketInfos&) = default;
  RtpPacketInfos& operator=(RtpPacketInfos&&) = default;

  const_iterator begin() const { return entries().begin(); }
  const_iterator end() const { return entries().end(); }
  const_reference operator[](size_type pos) const { return entries()[pos]; }
  const_reference at(size_type pos) const { return entries().at(pos); }
  const_reference front() const { return entries().front(); }
  const_reference back() const { return entries().back(); }
  size_type size() const { return entries().size(); }
  bool empty() const { return entries().empty(); }

  // Whether two holders share one list (for tests and diagnostics).
  bool SharesDataWith(const RtpPacketInfos& other) const {
    return data_ != nullptr && data_ == other.data_;
  }

 private:
  static std::shared_ptr<const Data> MakeData(vector_type&& entries) {
    if (entries.empty()) return nullptr;
    return std::make_shared<const Data>(std::move(entries));
  }
  const vector_type& entries() const {
    static const vector_type* const kEmpty = new vector_type();
    return data_ ? data_->entries() : *kEmpty;
  }

  // Reference-counted; the last holder to go frees the records.
  std::shared_ptr<const Data> data_;
};

}  // namespace vrtc

#endif  // API_RTP_PACKET_INFOS_H_
