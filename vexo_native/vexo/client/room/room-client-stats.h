// The room statistics collector: turns one statistics set of a transport into
// the rows of the event report, once per direction and statistics tick.
//
//   RoomClentStats stats({&event_report, &event_monitor});
//   PerfStatCounts counts;                       // zeroed by the tick
//   stats.buildPerfStatLogged(context, json_stats, kStatsDirectionSend,
//                             ssrc_to_stream, peer_known, &counts);
//   stats.buildPerfStatLogged(context, json_stats_recv, kStatsDirectionRecv,
//                             ssrc_to_stream, peer_known, &counts);
//   stats.reportPerfStat(context, counts);       // one "perfStat" row
//
// Every RTP stream gives one "base" row of exactly 199 texts (the column
// layout is internal/stats_row_columns.inc), which goes to the event monitor
// and then to the event report; every audio/video synchronisation object gives
// an "avsync" row. The statistics come either as the JSON array a transport's
// statistics call returns (buildPerfStatLogged) or as the report objects
// themselves (buildPerfStat); both give the same rows except that copied
// stream members keep their own text form in the report form, the frame-rate
// and echo-delay columns are integers there, and the report form writes no
// per-stream log lines.
//
// The statistics are untrusted: a missing or mistyped value reads as 0 or the
// empty text, and nothing in them makes a call throw or a row change length.
// The collector keeps no state between calls and takes no lock; it runs on
// the thread of the statistics tick.
#ifndef VEXO_CLIENT_ROOM_ROOM_CLIENT_STATS_H_
#define VEXO_CLIENT_ROOM_ROOM_CLIENT_STATS_H_

#include <stdint.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/scoped_refptr.h"
#include "api/stats/rtc_stats_report.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"
#include "vexo_native/vexo/client/report/event_report_interface.h"

namespace vexo {
namespace client {
namespace room {

constexpr int32_t kStatsDirectionSend = 0;
constexpr int32_t kStatsDirectionRecv = 1;

// What the statistics tick knows once per tick and every row repeats.
struct StatsReportContext {
  std::string appId;
  int32_t roomId = 0;
  int32_t peerId = 0;
  std::string userId;
  std::string userRoomId;
  std::string joinTime;   // wall-clock milliseconds, decimal
  std::string sessionId;  // random UUID of the join
  std::string cpuUtilization;
  std::string cpuCoreCount;
  std::string cpuSystem;
  std::string memMB;
  std::string usedSysMem;
  std::string osType;
  std::string cpuTemperature;
  std::string batteryTemperature;
  std::string disableGPU;
  std::string GMSSLEnabled;
  std::string appType;
  std::string cpuFreqRatio;
  int64_t roomThreadDispatchTime = 0;
  int64_t workerThreadDispatchTime = 0;
  int32_t networkType = 0;
  int32_t videoSubMode = 0;
  std::string qz264Flag;
  std::string echoDetectorVersion;
  std::string aecVersion;
  std::string ansAecVersion;
  std::string configVersion;
  std::string spareText1;
  std::string spareText2;
  std::string emptyText;
};

// Video streams by picture size: entries 0-4 sent, 5-9 received; within each
// half < 54400 pixels, < 230400, < 921600, larger, and stream type "3".
struct PerfStatCounts {
  std::array<int32_t, 10> counts{};
};

using SsrcStreamMap = std::map<uint32_t, std::string>;
// Whether the room knows a remote peer of that decimal id.
using PeerLookup = std::function<bool(const std::string& peer_id)>;

class RoomClentStats {
 public:
  struct Dependencies {
    // Where rows go; null drops them.
    report::EventReportInterface* eventReport = nullptr;
    report::EventMonitorInterface* eventMonitor = nullptr;
    // One encode-time sample of a sent video stream (stream type, width,
    // height, encode ms); empty: the process-wide performance monitor.
    std::function<void(int32_t, int32_t, int32_t, float)> encodeTimeSample;
    // The A/B-test states; empty: the SDK configuration's.
    std::function<std::vector<config_manager::AbTestState>()> abTestStates;
  };

  static constexpr size_t kRowSize = 199;
  static constexpr size_t kPerfStatRowSize = 25;

  explicit RoomClentStats(Dependencies dependencies);
  virtual ~RoomClentStats();
  RoomClentStats(const RoomClentStats&) = delete;
  RoomClentStats& operator=(const RoomClentStats&) = delete;

  // JSON form: `stats` is normally an array of statistics objects.
  void buildPerfStatLogged(const StatsReportContext& context, const nlohmann::json& stats,
                           int32_t direction, const SsrcStreamMap& ssrcs,
                           const PeerLookup& peers, PerfStatCounts* counts);
  // Report-object form.
  void buildPerfStat(const StatsReportContext& context,
                     const rtc::scoped_refptr<const vrtc::RTCStatsReport>& report,
                     int32_t direction, const SsrcStreamMap& ssrcs, const PeerLookup& peers,
                     PerfStatCounts* counts);
  // The "perfStat" row of 25 values.
  void reportPerfStat(const StatsReportContext& context, const PerfStatCounts& counts);

  // 0 (silence) to 127 (full scale) for a level in [0, 1]; outside values
  // and not-a-number are held to that range.
  static int32_t AudioLevelRowValue(double level);

 private:
  class Builder;

  void Send(const char* level, const StatsReportContext& context,
            const std::vector<std::string>& values);
  void EncodeSample(int32_t stream_type, int32_t width, int32_t height, float encode_ms);

  Dependencies deps_;
};

}  // namespace room
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_ROOM_ROOM_CLIENT_STATS_H_
