// The data-channel side of the standard statistics collector: the opened
// and closed counters and one object per data channel. Kept apart because
// the data channel's transport records and the media channels' data
// records share names and cannot meet in one file.

#include <memory>
#include <utility>

#include "api/stats/rtcstats_objects.h"
#include "pc/data_channel.h"
#include "pc/internal/rtc_stats_ids.h"
#include "pc/rtc_stats_collector.h"

namespace vrtc {

namespace {

const char* DataStateText(DataChannelInterface::DataState state) {
  switch (state) {
    case DataChannelInterface::kConnecting: return "connecting";
    case DataChannelInterface::kOpen: return "open";
    case DataChannelInterface::kClosing: return "closing";
    case DataChannelInterface::kClosed: return "closed";
  }
  return "closed";
}

}  // namespace

void RTCStatsCollector::ProduceDataChannelStats_s(int64_t timestamp_us, RTCStatsReport* report) const {
  for (const rtc::scoped_refptr<DataChannel>& channel : pc_->sctp_channel_list()) {
    auto stats = std::make_unique<RTCDataChannelStats>(stats_ids::DataChannelId(channel->internal_id()), timestamp_us);
    stats->label = channel->label();
    stats->protocol = channel->protocol();
    stats->datachannelid = channel->id();
    stats->state = DataStateText(channel->state());
    stats->messagesSent = channel->messages_sent();
    stats->bytesSent = channel->bytes_sent();
    stats->messagesReceived = channel->messages_received();
    stats->bytesReceived = channel->bytes_received();
    report->Add(std::move(stats));
  }
}

void RTCStatsCollector::OnDataChannelCreated(DataChannel* channel) {
  channel->SignalChannelOpened.connect(this, &RTCStatsCollector::OnDataChannelOpened);
  channel->SignalChannelClosed.connect(this, &RTCStatsCollector::OnDataChannelClosed);
}

void RTCStatsCollector::OnDataChannelOpened(DataChannel* channel) {
  // Every opening counts, a second one of the same channel too; the set
  // only remembers which channels may count a closing.
  opened_data_channels_.insert(channel);
  ++data_channels_opened_;
}

void RTCStatsCollector::OnDataChannelClosed(DataChannel* channel) {
  // A channel that closes without having opened is not counted.
  if (opened_data_channels_.erase(channel) > 0) ++data_channels_closed_;
}

}  // namespace vrtc
