/*
 * Implements the recording fake. Setters store what a test supplies. Each overridden internal
 * query first calls Record to log its name and calling thread, then answers from the stored
 * values. The log (calls_, threads_) and the last asked transport-name set sit behind mutex_, so a
 * test can read them while collectors call in from the signaling, worker and network threads.
 * GetCallStats is the only answer here that changes thread, through a blocking call to the worker.
 */
#include "pc/peer_connection_internal_fake_for_testing.h"

#include <algorithm>
#include <utility>

#include "pc/data_channel.h"
#include "rtc_base/thread.h"

namespace vrtc {
namespace stats_test {

RecordingPeerConnection::RecordingPeerConnection(rtc::Thread* signaling, rtc::Thread* worker, rtc::Thread* network)
    : signaling_(signaling), worker_(worker), network_(network) {}

RecordingPeerConnection::~RecordingPeerConnection() = default;

void RecordingPeerConnection::set_transceivers(std::vector<rtc::scoped_refptr<TransceiverProxy>> transceivers) {
  transceivers_ = std::move(transceivers);
}

void RecordingPeerConnection::set_data_channels(std::vector<rtc::scoped_refptr<DataChannel>> channels) {
  data_channels_ = std::move(channels);
}

void RecordingPeerConnection::set_local_certificate(const std::string& transport_name,
                                                    rtc::scoped_refptr<rtc::RTCCertificate> cert) {
  local_certificates_[transport_name] = std::move(cert);
}

void RecordingPeerConnection::set_remote_chain(const std::string& transport_name, std::vector<std::string> pems) {
  remote_chains_[transport_name] = std::move(pems);
}

// Both containers are mutable so the const queries can record. threads_ keeps only the latest
// thread per name and overwrites earlier entries.
void RecordingPeerConnection::Record(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(name);
  threads_[name] = rtc::Thread::Current();
}

std::vector<std::string> RecordingPeerConnection::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

int RecordingPeerConnection::CallCount(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts exact name matches, so GetCallStats(false) calls, which are recorded under a different
  // name, are not counted by CallCount("GetCallStats").
  return static_cast<int>(std::count(calls_.begin(), calls_.end(), name));
}

rtc::Thread* RecordingPeerConnection::ThreadOf(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = threads_.find(name);
  // Null when the name was never recorded.
  return it == threads_.end() ? nullptr : it->second;
}

std::set<std::string> RecordingPeerConnection::asked_transport_names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return asked_transport_names_;
}

std::vector<rtc::scoped_refptr<PeerConnectionInternal::TransceiverProxy>> RecordingPeerConnection::TransceiverList()
    const {
  Record("TransceiverList");
  return transceivers_;
}

std::vector<rtc::scoped_refptr<DataChannel>> RecordingPeerConnection::sctp_channel_list() const {
  Record("sctp_channel_list");
  return data_channels_;
}

std::map<std::string, std::string> RecordingPeerConnection::TransportNamesPerMid() const {
  Record("TransportNamesPerMid");
  std::map<std::string, std::string> names;
  // Maps each set transport name to itself as its mid: stats set for {"0"} give {"0": "0"}.
  for (const auto& transport : transport_stats_) names[transport.first] = transport.first;
  return names;
}

std::map<std::string, rtcmedia::TransportStats> RecordingPeerConnection::GetTransportStatsByNames(
    const std::set<std::string>& transport_names) {
  Record("GetTransportStatsByNames");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces the previously asked set rather than merging into it, so asked_transport_names
    // reflects only the latest call.
    asked_transport_names_ = transport_names;
  }
  std::map<std::string, rtcmedia::TransportStats> answer;
  // Names without set statistics are dropped: asking for {"0", "1"} when only "0" is set gives one
  // entry.
  for (const std::string& name : transport_names) {
    auto it = transport_stats_.find(name);
    if (it != transport_stats_.end()) answer.emplace(name, it->second);
  }
  return answer;
}

Call::Stats RecordingPeerConnection::GetCallStats(bool with_round_trip_fields) {
  // Two record names keep the variants apart. Record runs before the worker call, so ThreadOf
  // reports the caller's thread, not the worker.
  Record(with_round_trip_fields ? "GetCallStats" : "GetCallStats(no round trip)");
  // The call runs on the worker thread; so does this answer.
  return worker_->Invoke<Call::Stats>(RTC_FROM_HERE, [this] { return call_stats_; });
}

bool RecordingPeerConnection::GetLocalCertificate(const std::string& transport_name,
                                                  rtc::scoped_refptr<rtc::RTCCertificate>* certificate) {
  Record("GetLocalCertificate");
  auto it = local_certificates_.find(transport_name);
  // On a miss, *certificate is left as it was.
  if (it == local_certificates_.end()) return false;
  *certificate = it->second;
  return true;
}

std::unique_ptr<rtc::SSLCertChain> RecordingPeerConnection::GetRemoteSSLCertChain(const std::string& transport_name) {
  Record("GetRemoteSSLCertChain");
  auto it = remote_chains_.find(transport_name);
  // A transport set with an empty PEM list still yields a non-null chain, one with no
  // certificates.
  if (it == remote_chains_.end()) return nullptr;
  std::vector<std::unique_ptr<rtc::SSLCertificate>> certs;
  // A new chain is parsed from the PEM texts on every call, in the order they were set.
  for (const std::string& pem : it->second) certs.push_back(rtc::SSLCertificate::FromPEMString(pem));
  return std::make_unique<rtc::SSLCertChain>(std::move(certs));
}

}  // namespace stats_test
}  // namespace vrtc
