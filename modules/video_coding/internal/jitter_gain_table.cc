/*
 * Keeps one process-wide table, guarded by a mutex, that maps a jitter quantile to a delay. Any
 * estimator may replace the table from configuration text, and every estimator reads it.
 */
#include "modules/video_coding/internal/jitter_gain_table.h"

#include <mutex>
#include <sstream>
#include <vector>

#include "absl/strings/str_split.h"
#include "rtc_base/logging.h"
#include "rtc_base/string_to_number.h"

namespace vrtc {
namespace jitter_internal {
namespace {

// The mutex and the table are heap objects that are never freed, so calls made during static
// destruction still find them.
std::mutex& TableMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

std::map<int, int>& Table() {
  static std::map<int, int>* table = new std::map<int, int>();
  return *table;
}

}  // namespace

absl::optional<std::map<int, int>> ParseGainTable(absl::string_view text) {
  std::map<int, int> table;
  // "50:80,100:150" gives {50:80, 100:150}. A repeated key keeps its last value, and any bad piece
  // rejects the whole text.
  for (absl::string_view piece : absl::StrSplit(text, ',')) {
    const size_t colon = piece.find(':');
    if (colon == absl::string_view::npos) return absl::nullopt;
    const absl::optional<int> key = rtc::StringToNumber<int>(piece.substr(0, colon));
    const absl::optional<int> value = rtc::StringToNumber<int>(piece.substr(colon + 1));
    if (!key || !value) return absl::nullopt;
    table[*key] = *value;
  }
  return table;
}

void UpdateGainTable(const std::string& text) {
  if (text.empty()) return;
  absl::optional<std::map<int, int>> parsed = ParseGainTable(text);
  if (!parsed) return;
  std::lock_guard<std::mutex> lock(TableMutex());
  // Each new estimator passes in the same text, so an unchanged table is neither rewritten nor
  // logged again.
  if (*parsed == Table()) return;
  Table() = std::move(*parsed);
  std::ostringstream entries;
  for (const auto& entry : Table()) entries << " k:" << entry.first << " v:" << entry.second;
  RTC_LOG(LS_INFO) << "[VJitter] Update Gain Param " << text << " Map:" << entries.str();
}

int MapThroughGainTable(int value) {
  std::lock_guard<std::mutex> lock(TableMutex());
  // With {50:80, 100:150}, an input of 50 gives 80, 60 gives 150 and 200 stays 200. An empty table
  // passes every value through.
  const auto it = Table().lower_bound(value);
  return it == Table().end() ? value : it->second;
}

void ClearGainTableForTesting() {
  std::lock_guard<std::mutex> lock(TableMutex());
  Table().clear();
}

}  // namespace jitter_internal
}  // namespace vrtc
