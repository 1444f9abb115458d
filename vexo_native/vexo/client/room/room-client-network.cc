/*
 * Rates network paths and decides about reconnection. A score is built from RTT and loss percent,
 * and SignalStrength maps it to a strength of 1 to 5 against four ascending thresholds.
 * ParseNetworkScoreThresholds reads those thresholds from a comma-separated setting.
 * ReconnectsOnAdapterChange decides whether an adapter change reconnects the signalling. The
 * functions share no state.
 */
#include "vexo_native/vexo/client/room/room-client-network.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vexo {
namespace client {
namespace room {

float ScoreNetworkSample(uint32_t avgRttMs, float lossPercent) {
  const float rtt = static_cast<float>(avgRttMs);
  if (std::isnan(lossPercent) || lossPercent <= 0.0f) return rtt;
  const float share = lossPercent / 100.0f;
  if (share >= 1.0f) return std::numeric_limits<float>::infinity();
  // With 50 % loss the share is 0.5 and log10 is about -0.301, so the factor is about 13.29; 100
  // ms then scores about 1328.8.
  return static_cast<float>(-1.0 / std::log10(static_cast<double>(share)) * 4.0 * rtt);
}

int SignalStrength(float score, const std::vector<int32_t>& thresholds) {
  if (thresholds.size() < 4 || std::isnan(score)) return 0;
  for (int i = 0; i < 4; ++i) {
    // The comparison is strict, so a score equal to a threshold falls to the next step: 500
    // against {143, 500, ...} gives 3, not 4.
    if (score < static_cast<float>(thresholds[i])) return 5 - i;
  }
  return 1;
}

bool ParseNetworkScoreThresholds(const std::string& text, std::vector<int32_t>* thresholds, std::string* why) {
  if (text.empty() || text.size() >= 512) {
    if (why) *why = "network_signal_score length: " + std::to_string(text.size());
    return false;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // Empty parts are kept, so "1,,2,3" has four parts and its empty one reads as 0 below.
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (parts.size() < 4) {
    if (why) *why = "network_score.size() < 4 ";
    return false;
  }
  std::vector<int32_t> values;
  for (size_t i = 0; i < 4; ++i) {
    const long long value = strtoll(parts[i].c_str(), nullptr, 10);
    // Clamped before narrowing, so "99999999999" becomes INT32_MAX instead of wrapping.
    values.push_back(static_cast<int32_t>(std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, value))));
  }
  std::sort(values.begin(), values.end());
  *thresholds = values;
  return true;
}

bool ReconnectsOnAdapterChange(int32_t lastType, const std::string& lastIp, int32_t type, const std::string& ip,
                               bool forced, int32_t udpSignal) {
  if (!forced && (lastType == 0 || lastIp.empty())) return false;
  // An unforced change within one type reconnects only on a new address and only in mode 0.
  if (!forced && lastType == type) return lastIp != ip && udpSignal == 0;
  return udpSignal == 0;
}

}  // namespace room
}  // namespace client
}  // namespace vexo
