// vrtc::DtmfBuffer: the telephone events (RFC 4733) received as packets,
// ordered by start time, and which of them sounds at a given timestamp.
// Repeated packets of one event update its duration and end bit.
//
//   vrtc::DtmfBuffer buffer(8000);
//   vrtc::neteq::DtmfEvent event;
//   if (vrtc::DtmfBuffer::ParseEvent(rtp_timestamp, payload, size, &event) ==
//       vrtc::DtmfBuffer::kOK) {
//     buffer.InsertEvent(event);
//   }
//   vrtc::neteq::DtmfEvent playing;
//   if (buffer.GetEvent(playout_timestamp, &playing)) { /* tone */ }
#ifndef MODULES_AUDIO_CODING_NETEQ_DTMF_BUFFER_H_
#define MODULES_AUDIO_CODING_NETEQ_DTMF_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

#include <list>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
// The send side has a vrtc::DtmfEvent of its own (the queued events of the
// RTP sender); the jitter buffer's record lives in its own namespace.
namespace neteq {

struct DtmfEvent {
  uint32_t timestamp = 0;
  int event_no = 0;
  int volume = 0;
  int duration = 0;
  bool end_bit = false;

  DtmfEvent() = default;
  DtmfEvent(uint32_t ts, int ev, int vol, int dur, bool end)
      : timestamp(ts), event_no(ev), volume(vol), duration(dur), end_bit(end) {}
};

}  // namespace neteq

class DtmfBuffer {
 public:
  using DtmfEvent = neteq::DtmfEvent;

  enum BufferReturnCodes {
    kOK = 0,
    kInvalidPointer = 1,
    kPayloadTooShort = 2,
    kInvalidEventParameters = 3,
    kInvalidSampleRate = 4
  };
  // Events held at most. A sender could otherwise grow the list without
  // bound with events far in the future.
  static constexpr size_t kMaxEvents = 64;

  explicit DtmfBuffer(int fs_hz);
  DtmfBuffer(const DtmfBuffer&) = delete;
  DtmfBuffer& operator=(const DtmfBuffer&) = delete;
  virtual ~DtmfBuffer();

  virtual void Flush();

  // Reads an RFC 4733 payload (at least 4 bytes) into `event`.
  static int ParseEvent(uint32_t rtp_timestamp, const uint8_t* payload, size_t payload_length_bytes,
                        DtmfEvent* event);

  // Adds the event, or merges it into the stored one with the same number
  // and start. When the list is full, the event that starts furthest in the
  // future is dropped.
  virtual int InsertEvent(const DtmfEvent& event);
  // The event sounding at `current_timestamp`, if any; finished events are
  // removed on the way.
  virtual bool GetEvent(uint32_t current_timestamp, DtmfEvent* event);

  virtual size_t Length() const;
  virtual bool Empty() const;
  // 8, 16, 32 or 48 kHz; else kInvalidSampleRate and nothing changes.
  virtual int SetSampleRate(int fs_hz);

 private:
  typedef std::list<DtmfEvent> DtmfList;

  static bool SameEvent(const DtmfEvent& a, const DtmfEvent& b);
  // Earlier start first (wrap-aware), then lower event number.
  static bool CompareEvents(const DtmfEvent& a, const DtmfEvent& b);
  bool MergeEvents(DtmfList::iterator it, const DtmfEvent& event);

  int max_extrapolation_samples_ = 0;
  int frame_len_samples_ = 0;
  DtmfList buffer_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_DTMF_BUFFER_H_
