#include "modules/audio_coding/neteq/dtmf_buffer.h"

#include <algorithm>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

DtmfBuffer::DtmfBuffer(int fs_hz) { SetSampleRate(fs_hz); }

DtmfBuffer::~DtmfBuffer() = default;

void DtmfBuffer::Flush() { buffer_.clear(); }

int DtmfBuffer::ParseEvent(uint32_t rtp_timestamp, const uint8_t* payload,
                           size_t payload_length_bytes, DtmfEvent* event) {
  RTC_CHECK(event);
  // An empty payload from the network has no data pointer: refuse it as too
  // short before insisting on one.
  if (payload_length_bytes < 4) {
    RTC_LOG(LS_WARNING) << "ParseEvent payload too short";
    return kPayloadTooShort;
  }
  RTC_CHECK(payload);
  event->event_no = payload[0];
  event->end_bit = ((payload[1] & 0x80) != 0);
  event->volume = (payload[1] & 0x3F);
  event->duration = payload[2] << 8 | payload[3];
  event->timestamp = rtp_timestamp;
  return kOK;
}

int DtmfBuffer::InsertEvent(const DtmfEvent& event) {
  if (static_cast<uint32_t>(event.event_no) > 15 || static_cast<uint32_t>(event.volume) > 63 ||
      event.duration <= 0 || event.duration > 65535) {
    RTC_LOG(LS_WARNING) << "InsertEvent invalid parameters";
    return kInvalidEventParameters;
  }
  for (DtmfList::iterator it = buffer_.begin(); it != buffer_.end(); ++it) {
    if (MergeEvents(it, event)) return kOK;
  }
  buffer_.push_back(event);
  // Stable: events equal in start and number keep their arrival order.
  buffer_.sort(CompareEvents);
  if (buffer_.size() > kMaxEvents) {
    // The last in order starts furthest in the future.
    RTC_LOG(LS_WARNING) << "DTMF buffer full, dropping the event furthest in the future";
    buffer_.pop_back();
  }
  return kOK;
}

bool DtmfBuffer::GetEvent(uint32_t current_timestamp, DtmfEvent* event) {
  DtmfList::iterator it = buffer_.begin();
  while (it != buffer_.end()) {
    // Without an end bit the event may still be going on: extrapolate, but
    // not into the next event.
    uint32_t event_end = it->timestamp + static_cast<uint32_t>(it->duration);
    bool next_available = false;
    if (!it->end_bit) {
      event_end += static_cast<uint32_t>(max_extrapolation_samples_);
      DtmfList::iterator next = it;
      ++next;
      if (next != buffer_.end()) {
        event_end = std::min(event_end, next->timestamp);
        next_available = true;
      }
    }
    if (current_timestamp >= it->timestamp && current_timestamp <= event_end) {
      if (event) *event = *it;
      // Gone after this frame when its end is known and reached.
      if (it->end_bit &&
          current_timestamp + static_cast<uint32_t>(frame_len_samples_) >= event_end) {
        buffer_.erase(it);
      }
      return true;
    } else if (current_timestamp > event_end) {
      if (!next_available) {
        // The last event is reported once after its end, then removed.
        if (event) *event = *it;
        buffer_.erase(it);
        return true;
      }
      it = buffer_.erase(it);
    } else {
      ++it;
    }
  }
  return false;
}

size_t DtmfBuffer::Length() const { return buffer_.size(); }

bool DtmfBuffer::Empty() const { return buffer_.empty(); }

int DtmfBuffer::SetSampleRate(int fs_hz) {
  if (fs_hz != 8000 && fs_hz != 16000 && fs_hz != 32000 && fs_hz != 48000) {
    return kInvalidSampleRate;
  }
  max_extrapolation_samples_ = 7 * fs_hz / 100;
  frame_len_samples_ = fs_hz / 100;
  return kOK;
}

bool DtmfBuffer::SameEvent(const DtmfEvent& a, const DtmfEvent& b) {
  return a.event_no == b.event_no && a.timestamp == b.timestamp;
}

bool DtmfBuffer::MergeEvents(DtmfList::iterator it, const DtmfEvent& event) {
  if (!SameEvent(*it, event)) return false;
  if (!it->end_bit) {
    // Only the longer duration counts; after the end bit it is final.
    it->duration = std::max(event.duration, it->duration);
  }
  if (event.end_bit) it->end_bit = true;
  return true;
}

bool DtmfBuffer::CompareEvents(const DtmfEvent& a, const DtmfEvent& b) {
  if (a.timestamp == b.timestamp) return a.event_no < b.event_no;
  // Wrap-around: a starts before b when b is less than half the range ahead.
  return static_cast<uint32_t>(b.timestamp - a.timestamp) < 0x7FFFFFFF;
}

}  // namespace vrtc
