// How the room client rates network paths: a score per sample (the RTT,
// stretched by the loss rate), the signal strength 1 to 5 that a score gives
// against four ascending thresholds, and the parsing of the thresholds'
// setting "network_signal_score".
//
//   float score = ScoreNetworkSample(120, 10);            // 480
//   int strength = SignalStrength(score, {143, 500, 1068, 3000});   // 4
//   std::vector<int32_t> t;
//   if (ParseNetworkScoreThresholds("3000,10,500,143,9", &t)) { ... }   // 10,143,500,3000
//
// Pure functions; safe on any thread.
#ifndef VEXO_CLIENT_ROOM_ROOM_CLIENT_NETWORK_H_
#define VEXO_CLIENT_ROOM_ROOM_CLIENT_NETWORK_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace vexo {
namespace client {
namespace room {

// One scored network sample, as the listener receives it.
struct NetworkScoreInfo {
  std::string address;
  int32_t networkType = 0;
  uint32_t avgRtt = 0;
  int32_t gatewayRtt = 0;
  float lossRate = 0.0f;
  float score = 0.0f;
  bool selected = false;
};

// The RTT when there is no loss; with a loss of p percent the RTT times
// -4 / log10(p / 100) (1 % doubles it, 10 % gives four times). A loss of
// 100 % or more can carry nothing and scores +infinity (the worst); a
// negative or undefined loss rates the path by its RTT alone.
float ScoreNetworkSample(uint32_t avgRttMs, float lossPercent);

// 5 below t[0], 4 below t[1], 3 below t[2], 2 below t[3], else 1; 0 when the
// score is not a number or fewer than four thresholds are given.
int SignalStrength(float score, const std::vector<int32_t>& thresholds);

// True with the first four parts, as integers (a part that is not a number
// counts as 0), sorted ascending in `thresholds`; false (and `thresholds`
// untouched) for an empty text, one of 512 characters or more, or fewer than
// four parts. `why` gets the log text of a refusal.
bool ParseNetworkScoreThresholds(const std::string& text, std::vector<int32_t>* thresholds, std::string* why);

// Whether a change of the selected adapter from `lastType`/`lastIp` to
// `type`/`ip` reconnects the signalling: never in mode `udpSignal` 1 (the
// default); in mode 0 when forced, on another network type, or on the same
// type with another address, but never from an unknown last adapter
// (type 0 or no address) unless forced.
bool ReconnectsOnAdapterChange(int32_t lastType, const std::string& lastIp, int32_t type, const std::string& ip,
                               bool forced, int32_t udpSignal);

}  // namespace room
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_ROOM_ROOM_CLIENT_NETWORK_H_
