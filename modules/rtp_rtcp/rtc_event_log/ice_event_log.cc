/*
 * Keeps a map from candidate-pair id to its latest description: config calls store the description
 * and log it, event calls only log, and the dump logs the whole map again. Every call does nothing
 * while no event log is set.
 */
#include "modules/rtp_rtcp/rtc_event_log/ice_event_log.h"

#include <memory>

namespace vrtc {

IceEventLog::IceEventLog() = default;
IceEventLog::~IceEventLog() = default;

void IceEventLog::LogCandidatePairConfig(IceCandidatePairConfigType type,
                                         uint32_t candidate_pair_id,
                                         const IceCandidatePairDescription& candidate_pair_desc) {
  // With no log set the description is not stored either, so pairs configured before set_event_log
  // never appear in a later dump.
  if (event_log_ == nullptr) return;
  candidate_pair_desc_by_id_[candidate_pair_id] = candidate_pair_desc;
  event_log_->Log(std::make_unique<RtcEventIceCandidatePairConfig>(type, candidate_pair_id,
                                                                   candidate_pair_desc));
}

void IceEventLog::LogCandidatePairEvent(IceCandidatePairEventType type,
                                        uint32_t candidate_pair_id, uint32_t transaction_id) {
  if (event_log_ == nullptr) return;
  event_log_->Log(
      std::make_unique<RtcEventIceCandidatePair>(type, candidate_pair_id, transaction_id));
}

void IceEventLog::DumpCandidatePairDescriptionToMemoryAsConfigEvents() const {
  if (event_log_ == nullptr) return;
  // The map is unordered, so pairs are replayed in no set order.
  for (const auto& desc_id_pair : candidate_pair_desc_by_id_) {
    event_log_->Log(std::make_unique<RtcEventIceCandidatePairConfig>(
        IceCandidatePairConfigType::kUpdated, desc_id_pair.first, desc_id_pair.second));
  }
}

}  // namespace vrtc
