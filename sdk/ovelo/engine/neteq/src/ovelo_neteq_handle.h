// The jitter-buffer handle behind the flat interface of
// modules/audio_coding/neteq/ovelo/ovelo_netEq_interface.h. A handle is an
// ovelo::OveloNetEqImpl: its virtual table and an owning pointer to the
// implementation object; every operation tests that pointer and forwards.
//
//   OveloNetEq* handle = create_ovelo_netEq_c();   // an OveloNetEqImpl
//   ovelo::OveloNetEq* object = ovelo::FromHandle(handle);
//   object->GetVersion();                           // "1.1.3.1cd0e7816b"
//
// The C side only ever sees the opaque OveloNetEq pointer.
#ifndef SDK_OVELO_ENGINE_NETEQ_SRC_OVELO_NETEQ_HANDLE_H_
#define SDK_OVELO_ENGINE_NETEQ_SRC_OVELO_NETEQ_HANDLE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "engine/neteq/src/ovelo_neteq_m124_impl.h"
#include "modules/audio_coding/neteq/ovelo/ovelo_netEq_interface.h"

namespace ovelo {

constexpr char kNetEqVersion[] = "1.1.3.1cd0e7816b";
constexpr char kNoNetEqVersion[] = "0.0.0.xxxxxx";

// The interface the handle object implements. The C side reaches these virtuals only through a
// pointer that FromHandle turns back from one ToHandle made.
class OveloNetEq {
 public:
  // Virtual, so that deleting through an OveloNetEq pointer runs ~OveloNetEqImpl, which releases
  // the owned implementation.
  virtual ~OveloNetEq() = default;
  virtual const char* GetVersion() = 0;
  // The payload is read for payload_length bytes. OveloNetEqM124Impl answers 0 for accepted or
  // duplicate, -1 for refused (including lengths above its 48000-byte buffer) and -2 for a null
  // payload.
  virtual int32_t InsertPacket(const OveloNetEqRtpHeader* header,
                               const OveloNetEqPacketSideInfo* side_info, const uint8_t* payload,
                               int payload_length) = 0;
  virtual void InsertEmptyPacket(const OveloNetEqRtpHeader* header) = 0;
  // In OveloNetEqM124Impl every output pointer must be non-null. samples_per_channel,
  // sample_rate_hz and num_channels are also read, to seed the frame before the pull.
  virtual int32_t GetAudio(int desired_rate_hz, uint32_t* rtp_timestamp, int16_t* samples,
                           size_t* samples_per_channel, int* sample_rate_hz, int* speech_type,
                           int* vad_activity, size_t* num_channels, bool* muted) = 0;
  // packet_info_count is the capacity on entry and the number written on return; packet_infos may
  // be null only when that capacity is 0 or less.
  virtual int32_t GetAudioAndPacketInfo(int desired_rate_hz, uint32_t* rtp_timestamp,
                                        int16_t* samples, size_t* samples_per_channel,
                                        int* sample_rate_hz, int* speech_type, int* vad_activity,
                                        size_t* num_channels, bool* muted,
                                        OveloNetEqPacketInfo* packet_infos,
                                        int* packet_info_count) = 0;
  virtual void ClearReceiveCodecs() = 0;
  // In OveloNetEqM124Impl, SetReceiveCodecs and ClearReceiveCodecs edit only a staged table.
  // UpdataReceiveCodecs then pushes that table to the receiver, replacing its codecs.
  virtual void SetReceiveCodecs(int payload_type, const char* name, int clock_rate_hz,
                                int num_channels) = 0;
  virtual void GetReceiveFormat(int* payload_type, char* name, int* clock_rate_hz,
                                int* num_channels) = 0;
  virtual void UpdataReceiveCodecs() = 0;
  // OveloNetEqM124Impl pushes its staged table minus this type, replacing whatever codecs the
  // receiver held.
  virtual int32_t RemovePayloadType(uint8_t payload_type) = 0;
  virtual void RemoveAllPayloadTypes() = 0;
  // In OveloNetEqM124Impl these three setters only log and answer true; the receiver keeps the
  // delays set at construction.
  virtual bool SetMinimumDelay(int delay_ms) = 0;
  virtual bool SetMaximumDelay(int delay_ms) = 0;
  virtual bool SetBaseMinimumDelayMs(int delay_ms) = 0;
  virtual int32_t GetBaseMinimumDelayMs() = 0;
  // OveloNetEqM124Impl reports these two figures reshaped rather than as the receiver holds them;
  // a target of 40000 ms, for example, is reported as 36500.
  virtual int32_t TargetDelayMs() = 0;
  virtual int32_t FilteredCurrentDelayMs() = 0;
  virtual int32_t NetworkStatistics(OveloNetEqNetworkStatistics* stats) = 0;
  virtual OveloNetEqLifetimeStatistics GetLifetimeStatistics() = 0;
  virtual OveloNetEqOperationsAndState GetOperationsAndState() = 0;
  virtual void EnableVad() = 0;
  virtual void DisableVad() = 0;
  // 0 both before anything is played and without a receiver.
  virtual uint32_t GetPlayoutTimestamp() = 0;
  virtual int32_t LastOutputSampleRateHz() = 0;
  virtual void FlushBuffers() = 0;
  // OveloNetEqM124Impl refuses and logs any size outside 1..500.
  virtual void EnableNack(int32_t max_nack_list_size) = 0;
  virtual void DisableNack() = 0;
  // count is the capacity on entry and the number written on return; in OveloNetEqM124Impl a
  // negative capacity counts as none.
  virtual void GetNackList(int64_t round_trip_time_ms, uint16_t* sequence_numbers,
                           int* count) = 0;
};

// Holds its implementation through an owning pointer, so destroying the handle destroys the
// implementation.
class OveloNetEqImpl final : public OveloNetEq {
 public:
  // A null `impl` makes a handle whose every operation answers the
  // no-object value (tests only: the exports always pass one).
  explicit OveloNetEqImpl(std::unique_ptr<OveloNetEqM124Impl> impl);
  ~OveloNetEqImpl() override;

  const char* GetVersion() override;
  int32_t InsertPacket(const OveloNetEqRtpHeader* header,
                       const OveloNetEqPacketSideInfo* side_info, const uint8_t* payload,
                       int payload_length) override;
  void InsertEmptyPacket(const OveloNetEqRtpHeader* header) override;
  int32_t GetAudio(int desired_rate_hz, uint32_t* rtp_timestamp, int16_t* samples,
                   size_t* samples_per_channel, int* sample_rate_hz, int* speech_type,
                   int* vad_activity, size_t* num_channels, bool* muted) override;
  int32_t GetAudioAndPacketInfo(int desired_rate_hz, uint32_t* rtp_timestamp, int16_t* samples,
                                size_t* samples_per_channel, int* sample_rate_hz,
                                int* speech_type, int* vad_activity, size_t* num_channels,
                                bool* muted, OveloNetEqPacketInfo* packet_infos,
                                int* packet_info_count) override;
  void ClearReceiveCodecs() override;
  void SetReceiveCodecs(int payload_type, const char* name, int clock_rate_hz,
                        int num_channels) override;
  void GetReceiveFormat(int* payload_type, char* name, int* clock_rate_hz,
                        int* num_channels) override;
  void UpdataReceiveCodecs() override;
  int32_t RemovePayloadType(uint8_t payload_type) override;
  void RemoveAllPayloadTypes() override;
  bool SetMinimumDelay(int delay_ms) override;
  bool SetMaximumDelay(int delay_ms) override;
  bool SetBaseMinimumDelayMs(int delay_ms) override;
  int32_t GetBaseMinimumDelayMs() override;
  int32_t TargetDelayMs() override;
  int32_t FilteredCurrentDelayMs() override;
  int32_t NetworkStatistics(OveloNetEqNetworkStatistics* stats) override;
  OveloNetEqLifetimeStatistics GetLifetimeStatistics() override;
  OveloNetEqOperationsAndState GetOperationsAndState() override;
  void EnableVad() override;
  void DisableVad() override;
  uint32_t GetPlayoutTimestamp() override;
  int32_t LastOutputSampleRateHz() override;
  void FlushBuffers() override;
  void EnableNack(int32_t max_nack_list_size) override;
  void DisableNack() override;
  void GetNackList(int64_t round_trip_time_ms, uint16_t* sequence_numbers, int* count) override;

  // Non-owning; null when the handle was built with a null impl, and valid only while the handle
  // lives.
  OveloNetEqM124Impl* impl() { return impl_.get(); }

 private:
  std::unique_ptr<OveloNetEqM124Impl> impl_;
};

// The C side's opaque pointer and the handle object are the same address.
inline ::OveloNetEq* ToHandle(OveloNetEq* object) {
  // The cast changes only the pointer's type, not its address. A null object gives a null handle,
  // and only FromHandle may turn the result back.
  return reinterpret_cast<::OveloNetEq*>(object);
}
inline OveloNetEq* FromHandle(::OveloNetEq* handle) {
  // This is the inverse of ToHandle and is valid only for pointers ToHandle produced. A null
  // handle yields a null object pointer, so test it before calling through it.
  return reinterpret_cast<OveloNetEq*>(handle);
}

}  // namespace ovelo

#endif  // SDK_OVELO_ENGINE_NETEQ_SRC_OVELO_NETEQ_HANDLE_H_
