// vrtc::FecController: the FEC controller of a video send stream. The video
// RTP sender feeds it the bandwidth estimate, loss and RTT; it decides the
// FEC rates, hands them to the sender through vrtc::VCMProtectionCallback and
// returns the share of the estimate left for media.
//
// vrtc::FecControllerFactoryInterface: optional maker of the FEC controllers
// of video send streams; handed unchanged to every call.
//
//   std::unique_ptr<vrtc::FecController> fec = ...;   // e.g. FecControllerRS
//   fec->SetProtectionCallback(&video_sender);
//   uint32_t media_bps = fec->UpdateFecRates(estimate_bps, 30, loss, mask, rtt_ms);
//   // The pacer asked for padding: spare bandwidth, FEC may rise.
//   fec->OnGetPadding();
//
//   vrtc::PeerConnectionFactoryDependencies dependencies;
//   dependencies.fec_controller_source = std::move(fec_controller_factory);
#ifndef API_FEC_CONTROLLER_H_
#define API_FEC_CONTROLLER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

namespace vrtc {

// modules/rtp_rtcp/source/forward_error_correction.h
struct FecProtectionParams;

// Implemented by the video RTP sender: takes the protection a FEC controller
// chose and reports what the sender sent.
class VCMProtectionCallback {
 public:
  // The records of delta and key frames; the outputs are the bits per second
  // sent as video, NACK retransmissions and FEC.
  virtual int ProtectionRequest(const FecProtectionParams* delta_params,
                                const FecProtectionParams* key_params,
                                uint32_t* sent_video_rate_bps,
                                uint32_t* sent_nack_rate_bps,
                                uint32_t* sent_fec_rate_bps) = 0;

 protected:
  virtual ~VCMProtectionCallback() = default;
};

// Only OnGetPadding is needed of every controller; the other operations have
// neutral defaults so that stand-ins and controllers that ignore them stay
// short.
class FecController {
 public:
  virtual ~FecController() = default;
  // The encoder allows or forbids FEC for its stream.
  virtual void SetFecAllowed(bool /*fec_allowed*/) {}
  // RTT in ms and loss in 1/256 from RTCP reports.
  virtual void UpdateNetworkStats(int64_t /*rtt_ms*/, uint8_t /*loss_fraction*/) {}
  virtual void SetProtectionCallback(VCMProtectionCallback* /*callback*/) {}
  virtual void SetProtectionMethod(bool /*enable_fec*/, bool /*enable_nack*/) {}
  // The redundancy limit in percent.
  virtual void UpdateRedundancyRate(float /*rate_percent*/) {}
  virtual void SetEncodingData(size_t /*width*/, size_t /*height*/, size_t /*num_temporal_layers*/,
                               size_t /*max_payload_size*/) {}
  // Returns the bits per second left for media; calls the protection
  // callback on the caller's thread. `loss_mask_vector` is true for every
  // lost packet, in packet order.
  virtual uint32_t UpdateFecRates(uint32_t estimated_bitrate_bps, int /*actual_framerate*/,
                                  uint8_t /*fraction_lost*/,
                                  std::vector<bool> /*loss_mask_vector*/, int64_t /*round_trip_time_ms*/) {
    return estimated_bitrate_bps;
  }
  // The pacer asked for padding: bandwidth is spare, so FEC may rise.
  virtual void OnGetPadding() = 0;
  virtual void UpdateWithEncodedData(size_t /*encoded_image_length*/, int /*frame_type*/) {}
  // Whether the sender should collect per-packet loss masks for it.
  virtual bool UseLossVectorMask() { return false; }
};

// Owned through this base, so deleting a derived factory here is safe.
class FecControllerFactoryInterface {
 public:
  virtual ~FecControllerFactoryInterface() = default;
  // A controller for one video send stream; null leaves the choice to the
  // call.
  virtual std::unique_ptr<FecController> CreateFecController() { return nullptr; }
};

}  // namespace vrtc

#endif  // API_FEC_CONTROLLER_H_
