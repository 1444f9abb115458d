// A reference-counted set of statistics objects keyed by id, kept in the
// byte order of the ids; every walk, filter and JSON text follows that order.
//
//   rtc::scoped_refptr<vrtc::RTCStatsReport> report = vrtc::RTCStatsReport::Create(now_us);
//   report->Add(std::make_unique<vrtc::RTCTransportStats>("T01", now_us));
//   for (const vrtc::RTCStats* s : report->StatsOfType("transport")) { ... }
//   for (const vrtc::RTCStats& s : *report) { ... }
//   std::string json = report->ToJson();   // "" when empty, else [{...},{...}]
//
// A report is built by one thread at a time; once handed out it is only read.
// The reference count is atomic.
#ifndef API_STATS_RTC_STATS_REPORT_H_
#define API_STATS_RTC_STATS_REPORT_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/scoped_refptr.h"
#include "api/stats/rtc_stats.h"
#include "rtc_base/ref_count.h"

namespace vrtc {

class RTCStatsReport : public rtc::RefCountInterface {
 public:
  using StatsMap = std::map<std::string, std::unique_ptr<const RTCStats>>;

  class ConstIterator {
   public:
    ConstIterator(const ConstIterator&) = default;
    ConstIterator& operator++() {
      ++it_;
      return *this;
    }
    const RTCStats& operator*() const { return *it_->second; }
    const RTCStats* operator->() const { return it_->second.get(); }
    bool operator==(const ConstIterator& other) const { return it_ == other.it_; }
    bool operator!=(const ConstIterator& other) const { return it_ != other.it_; }

   private:
    friend class RTCStatsReport;
    ConstIterator(const rtc::scoped_refptr<const RTCStatsReport>& report,
                  StatsMap::const_iterator it)
        : report_(report), it_(it) {}

    rtc::scoped_refptr<const RTCStatsReport> report_;  // keeps the report alive
    StatsMap::const_iterator it_;
  };

  // A new, empty report holding one reference.
  static rtc::scoped_refptr<RTCStatsReport> Create(int64_t timestamp_us);

  int64_t timestamp_us() const { return timestamp_us_; }

  // A report with the same timestamp and a copy of every object.
  rtc::scoped_refptr<RTCStatsReport> Copy() const;

  // Files `stats` under its id; when the id is taken the newcomer is dropped.
  void Add(std::unique_ptr<const RTCStats> stats);
  // Null when absent; the report keeps ownership.
  const RTCStats* Get(const std::string& id) const;
  // Removes and hands over the object; null when absent.
  std::unique_ptr<const RTCStats> Take(const std::string& id);
  // Adds every object of `other` in its order, then empties `other`.
  void TakeAllFrom(rtc::scoped_refptr<RTCStatsReport> other);

  // Every object whose Type() equals `type`, in id order.
  std::vector<const RTCStats*> StatsOfType(const std::string& type) const;

  template <typename T>
  std::vector<const T*> GetStatsOfType() const {
    std::vector<const T*> out;
    for (const auto& entry : stats_) {
      if (entry.second->Type() == std::string(T::kType)) out.push_back(static_cast<const T*>(entry.second.get()));
    }
    return out;
  }

  size_t size() const { return stats_.size(); }
  ConstIterator begin() const;
  ConstIterator end() const;

  // "" for an empty report; otherwise "[" the objects' JSON joined by "," "]".
  std::string ToJson() const;

  // True when exactly one reference is held.
  virtual bool HasOneRef() const = 0;

 protected:
  explicit RTCStatsReport(int64_t timestamp_us) : timestamp_us_(timestamp_us) {}
  ~RTCStatsReport() override = default;

 private:
  const int64_t timestamp_us_;
  StatsMap stats_;
};

}  // namespace vrtc

#endif  // API_STATS_RTC_STATS_REPORT_H_
