// The data-channel reports of the legacy statistics collector, kept apart
// because the data channel's transport records and the media channels'
// data records share names and cannot meet in one file.

#include "pc/data_channel.h"
#include "pc/stats_collector.h"
#include "rtc_base/checks.h"
#include "rtc_base/thread.h"

namespace vrtc {

void StatsCollector::ExtractDataInfo() {
  rtc::Thread::ScopedDisallowBlockingCalls no_waiting;
  for (const rtc::scoped_refptr<DataChannel>& channel : pc_->sctp_channel_list()) {
    StatsReport* report = reports_.ReplaceOrAddNew(
        StatsReport::NewTypedIntId(StatsReport::kStatsReportTypeDataChannel, channel->internal_id()));
    report->set_timestamp(refresh_started_ms_);
    report->AddString(StatsReport::kStatsValueNameLabel, channel->label());
    // A channel whose id is still unassigned (-1) reports none.
    if (channel->id() >= 0) report->AddInt(StatsReport::kStatsValueNameDatachannelid, channel->id());
    report->AddString(StatsReport::kStatsValueNameProtocol, channel->protocol());
    static const char* const kStates[] = {"connecting", "open", "closing", "closed"};
    const int state = static_cast<int>(channel->state());
    RTC_CHECK(state >= 0 && state <= 3) << "Unknown DataChannel state: " << state;
    report->AddStaticString(StatsReport::kStatsValueNameState, kStates[state]);
  }
}

}  // namespace vrtc
