#include "rtc_base/vexo_perf_monitor.h"

#include <stdio.h>

#include <atomic>

namespace rtc {
namespace {

constexpr int64_t kRateScale = 1024;
constexpr int32_t kSctpPacketType = 10;
constexpr int32_t kLastNamedPacketType = 13;

}  // namespace

const char* PacketTypeName(int32_t packet_type) {
  static const char* const kNames[] = {
      "AudioRTP", "AudioRTX", "AudioFEC", "VideoRTP", "VideoRTX", "VideoFEC", "DataRtp",
      "Rtcp",     "Stun",     "Dtls",     "Sctp",     "Padding",  "Detect",   "Icmp",
  };
  if (packet_type < 0 || packet_type > kLastNamedPacketType) {
    return "Unknown";
  }
  return kNames[packet_type];
}

SlidingWindowRate::SlidingWindowRate(int64_t window_ms) : window_ms_(window_ms) {}

void SlidingWindowRate::AddSample(int64_t now_ms, int64_t bytes) {
  samples_.push_back({now_ms, bytes});
  sum_bytes_ += bytes;
  ++sample_count_;
  EraseOld(now_ms);
}

double SlidingWindowRate::Rate(int64_t now_ms, int64_t scale) {
  EraseOld(now_ms);
  if (window_ms_ == 0 || scale == 0) {
    return 0.0;
  }
  // Two decimals kept by scaling by 100 before the integer division.
  const int64_t hundredths = (sum_bytes_ * 100000) / (window_ms_ * scale);
  return static_cast<float>(hundredths) / 100.0;
}

void SlidingWindowRate::EraseOld(int64_t now_ms) {
  while (!samples_.empty() && samples_.front().time_ms + window_ms_ < now_ms) {
    sum_bytes_ -= samples_.front().bytes;
    --sample_count_;
    samples_.pop_front();
  }
}

NetworkRateStats* NetworkRateStats::GetInstance() {
  static std::atomic<NetworkRateStats*> instance{nullptr};
  static std::mutex mutex;
  NetworkRateStats* stats = instance.load(std::memory_order_acquire);
  if (stats == nullptr) {
    std::lock_guard<std::mutex> lock(mutex);
    stats = instance.load(std::memory_order_relaxed);
    if (stats == nullptr) {
      stats = new NetworkRateStats();
      instance.store(stats, std::memory_order_release);
    }
  }
  return stats;
}

NetworkRateStats::NetworkRateStats(const MonotonicClock* clock) : clock_(clock) {
  for (int32_t type = 0; type <= kLastNamedPacketType; ++type) {
    if (type == kSctpPacketType) {
      continue;
    }
    recv_.windows.emplace(type, SlidingWindowRate(kWindowMs));
    send_.windows.emplace(type, SlidingWindowRate(kWindowMs));
  }
}

void NetworkRateStats::OnPacketReceived(int32_t packet_type, int64_t bytes) {
  AddPacket(&recv_, packet_type, bytes);
}

void NetworkRateStats::OnPacketSent(int32_t packet_type, int64_t bytes) {
  AddPacket(&send_, packet_type, bytes);
}

NetworkRateStats::Rates NetworkRateStats::GetRecvRates() {
  return Snapshot(&recv_);
}

NetworkRateStats::Rates NetworkRateStats::GetSendRates() {
  return Snapshot(&send_);
}

void NetworkRateStats::AddPacket(Side* side, int32_t packet_type, int64_t bytes) {
  std::lock_guard<std::mutex> lock(side->mutex);
  const int64_t now_ms = clock_->NowMillis();
  auto it = side->windows.try_emplace(packet_type, kWindowMs).first;
  it->second.AddSample(now_ms, bytes);
  side->total.AddSample(now_ms, bytes);
}

NetworkRateStats::Rates NetworkRateStats::Snapshot(Side* side) {
  Rates rates;
  std::lock_guard<std::mutex> lock(side->mutex);
  const int64_t now_ms = clock_->NowMillis();
  for (auto& entry : side->windows) {
    rates.by_type.emplace(entry.first, entry.second.Rate(now_ms, kRateScale));
  }
  rates.total = side->total.Rate(now_ms, kRateScale);
  return rates;
}

std::string NetworkRateStats::RatesToString(const Rates& rates) {
  std::string text;
  char number[64];
  for (const auto& entry : rates.by_type) {
    snprintf(number, sizeof(number), "%.2f", entry.second * 8);
    text += " ";
    text += PacketTypeName(entry.first);
    text += ":";
    text += number;
    text += "kbps";
  }
  snprintf(number, sizeof(number), "%.2f", rates.total * 8);
  text += " total:";
  text += number;
  text += "kbps";
  return text;
}

}  // namespace rtc
