/*
 * Implements an in-memory peer connection for tests. Transceivers, data channels and the
 * negotiated m-line sections live under one mutex. SectionText writes offers and answers as SDP
 * text, and incoming descriptions are re-read by ParsedDescription, checked, then applied by
 * ApplyLocal or ApplyRemote. Results and observer callbacks are posted to the signaling thread
 * through OnSignaling, each task holding a reference to the connection. Most public calls append
 * their name to calls_. Tests steer outcomes with FailNext, set_unresponsive, set_stats_report and
 * SetIceConnectionState.
 */
#include "test/pc/fake_peer_connection.h"

#include <stdlib.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <utility>

#include "api/create_peer_connection_factory.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "test/pc/fake_media_tracks.h"

namespace vrtc {
namespace test {
namespace {

// Constant ICE and DTLS values written into every generated section. Parse only checks that the
// ice-ufrag and ice-pwd lines carry some value, so their content is never compared.
const char kUfrag[] = "fakeUfrag";
const char kPwd[] = "fakeIcePasswordOf22Chars";
const char kFingerprint[] =
    "sha-256 6B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:43:F0:A1:58:D0:A1:2C:19:08";

// Any value other than the three active directions, inactive included, is written as inactive.
const char* DirectionText(RtpTransceiverDirection direction) {
  switch (direction) {
    case RtpTransceiverDirection::kSendRecv:
      return "sendrecv";
    case RtpTransceiverDirection::kSendOnly:
      return "sendonly";
    case RtpTransceiverDirection::kRecvOnly:
      return "recvonly";
    default:
      return "inactive";
  }
}

// Returns nullopt for any other text, which is how Parse tells a direction attribute from the many
// other a= lines.
absl::optional<RtpTransceiverDirection> DirectionFromText(const std::string& text) {
  if (text == "sendrecv") return RtpTransceiverDirection::kSendRecv;
  if (text == "sendonly") return RtpTransceiverDirection::kSendOnly;
  if (text == "recvonly") return RtpTransceiverDirection::kRecvOnly;
  if (text == "inactive") return RtpTransceiverDirection::kInactive;
  return absl::nullopt;
}

// What we answer to a remote direction given our own wish.
RtpTransceiverDirection AnswerDirection(RtpTransceiverDirection local, RtpTransceiverDirection remote) {
  bool local_send = local == RtpTransceiverDirection::kSendRecv || local == RtpTransceiverDirection::kSendOnly;
  bool local_recv = local == RtpTransceiverDirection::kSendRecv || local == RtpTransceiverDirection::kRecvOnly;
  bool remote_send = remote == RtpTransceiverDirection::kSendRecv || remote == RtpTransceiverDirection::kSendOnly;
  bool remote_recv = remote == RtpTransceiverDirection::kSendRecv || remote == RtpTransceiverDirection::kRecvOnly;
  // We send only if the remote receives, and receive only if it sends. Local sendrecv against
  // remote sendonly gives send = false and recv = true, so kRecvOnly.
  bool send = local_send && remote_recv;
  bool recv = local_recv && remote_send;
  if (send && recv) return RtpTransceiverDirection::kSendRecv;
  if (send) return RtpTransceiverDirection::kSendOnly;
  if (recv) return RtpTransceiverDirection::kRecvOnly;
  return RtpTransceiverDirection::kInactive;
}

const char* KindText(rtcmedia::MediaType kind) {
  // Every kind other than audio and video is called application, the name the data section's
  // m-line and Section::kind use.
  return kind == rtcmedia::MEDIA_TYPE_AUDIO ? "audio" : kind == rtcmedia::MEDIA_TYPE_VIDEO ? "video" : "application";
}

// A receiver's track is an audio or a video track, as a real connection's
// is: whoever renders or plays it casts it to its kind's interface.
rtc::scoped_refptr<MediaStreamTrackInterface> NewReceiverTrack(rtcmedia::MediaType kind, size_t index) {
  // The index is the number of transceivers made before this one, so receiver tracks are named
  // remote-0, remote-1 and so on in creation order. They have no source.
  const std::string id = "remote-" + std::to_string(index);
  if (kind == rtcmedia::MEDIA_TYPE_AUDIO) return FakeAudioTrack::Create(id, nullptr);
  if (kind == rtcmedia::MEDIA_TYPE_VIDEO) return FakeVideoTrack::Create(id, nullptr);
  // Other kinds get a generic track carrying the kind's text.
  return FakeMediaStreamTrack::Create(KindText(kind), id);
}

// Guards g_factory_record, which CreatePeerConnectionFactory writes on each call and
// LastFactoryCreation copies out.
std::mutex g_factory_mutex;
FactoryCreationRecord g_factory_record;

}  // namespace

// One m-line: its kind and mid, the transceiver behind it (none for the
// data section), and whether it is rejected (port 0) and so recyclable.
struct FakePeerConnection::Section {
  std::string kind;
  std::string mid;
  // Shared with transceivers_, so a stop or mid change made through the transceiver shows in every
  // copy of the section.
  rtc::scoped_refptr<FakeRtpTransceiver> transceiver;
  bool rejected = false;
  // What the remote offer asked for. SectionText combines it with the transceiver's own direction
  // through AnswerDirection when answering. Sections made from local offers keep this sendrecv
  // default.
  RtpTransceiverDirection remote_direction = RtpTransceiverDirection::kSendRecv;
};

// The parts of a description text the checks read.
struct FakePeerConnection::ParsedDescription {
  struct Media {
    std::string kind;
    // Stays 9 until the m= line is read; port 0 marks a rejected section.
    int port = 9;
    std::string mid;
    // Separate from mid, so Check can reject both a missing a=mid line and an empty value, and
    // ApplyRemote can fill in either.
    bool has_mid = false;
    bool has_ufrag = false;
    bool has_pwd = false;
    // The default when a section carries no direction attribute.
    RtpTransceiverDirection direction = RtpTransceiverDirection::kSendRecv;
    // a=ssrc values in order, and those that are only the repair stream of
    // an a=ssrc-group.
    std::vector<uint32_t> ssrcs;
    std::set<uint32_t> grouped;
    // Keeps the order of appearance minus the grouped ones: ssrcs [1000, 1001] with grouped {1001}
    // give [1000].
    std::vector<uint32_t> PrimarySsrcs() const {
      std::vector<uint32_t> primary;
      for (uint32_t ssrc : ssrcs) {
        if (grouped.count(ssrc) == 0) primary.push_back(ssrc);
      }
      return primary;
    }
  };
  std::vector<Media> media;

  static ParsedDescription Parse(const SessionDescriptionInterface& desc) {
    std::string text;
    // Works on the serialized text, so the description object is judged only by what it writes
    // out.
    desc.ToString(&text);
    ParsedDescription parsed;
    bool session_ufrag = false, session_pwd = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      // SDP lines end in CRLF, and getline leaves the CR behind.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Lines before the first m= belong to the session. Media is null there, so mid, ssrc and
      // direction lines are ignored, while ICE lines set the session flags.
      Media* media = parsed.media.empty() ? nullptr : &parsed.media.back();
      if (line.rfind("m=", 0) == 0) {
        Media m;
        std::istringstream fields(line.substr(2));
        fields >> m.kind >> m.port;
        // A section inherits the session-level ice-ufrag and ice-pwd that came before its m= line.
        // Its own lines can still set the flags later.
        m.has_ufrag = session_ufrag;
        m.has_pwd = session_pwd;
        parsed.media.push_back(m);
      } else if (line.rfind("a=mid:", 0) == 0 && media) {
        media->mid = line.substr(6);
        media->has_mid = true;
      } else if (line.rfind("a=ice-ufrag:", 0) == 0 && line.size() > 12) {
        (media ? media->has_ufrag : session_ufrag) = true;
      } else if (line.rfind("a=ice-pwd:", 0) == 0 && line.size() > 10) {
        (media ? media->has_pwd : session_pwd) = true;
      } else if (line.rfind("a=ssrc:", 0) == 0 && media) {
        const uint32_t ssrc = static_cast<uint32_t>(strtoul(line.c_str() + 7, nullptr, 10));
        // A source has one a=ssrc line per attribute, and strtoul stops at the space before the
        // attribute, so 'a=ssrc:1000 cname:x' gives 1000. Only the first appearance is kept.
        if (std::find(media->ssrcs.begin(), media->ssrcs.end(), ssrc) == media->ssrcs.end()) {
          media->ssrcs.push_back(ssrc);
        }
      } else if (line.rfind("a=ssrc-group:", 0) == 0 && media) {
        std::istringstream fields(line.substr(13));
        std::string semantics;
        uint32_t first = 0, other = 0;
        // In 'a=ssrc-group:FID 1000 1001' the first ssrc is the primary and stays out of grouped;
        // every later number goes in.
        fields >> semantics >> first;
        while (fields >> other) media->grouped.insert(other);
      } else if (line.rfind("a=", 0) == 0 && media) {
        // Any other a= line in a section is tried as a direction. So a=rtcp-mux is ignored, and
        // when there are several direction lines, the last one wins.
        if (auto direction = DirectionFromText(line.substr(2))) media->direction = *direction;
      }
    }
    return parsed;
  }

  // Mids present and unique; ICE credentials on every section in use.
  RTCError Check() const {
    std::set<std::string> mids;
    for (const Media& m : media) {
      // Both a missing a=mid line and an empty value fail, so ApplyRemote must fill in mids before
      // calling this.
      if (!m.has_mid || m.mid.empty()) {
        return RTCError(RTCErrorType::INVALID_PARAMETER, "A media section is missing its a=mid line.");
      }
      if (!mids.insert(m.mid).second) {
        return RTCError(RTCErrorType::INVALID_PARAMETER, "Duplicate a=mid value '" + m.mid + "'.");
      }
      // A rejected section (port 0) needs no ICE credentials. A section in use needs both, from
      // its own lines or the session's.
      if (m.port != 0 && (!m.has_ufrag || !m.has_pwd)) {
        return RTCError(RTCErrorType::INVALID_PARAMETER, "Media section '" + m.mid + "' lacks ice-ufrag or ice-pwd.");
      }
    }
    return RTCError::OK();
  }
};

bool FakeMediaStreamTrack::set_enabled(bool enable) {
  std::vector<ObserverInterface*> observers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns false and notifies no one when the value does not change.
    if (enabled_ == enable) return false;
    enabled_ = enable;
    observers = observers_;
  }
  // Observers are copied under the lock and called after it is released, so an observer may call
  // back into this track without deadlocking on the non-recursive mutex.
  for (ObserverInterface* o : observers) o->OnChanged();
  return true;
}

void FakeMediaStreamTrack::RegisterObserver(ObserverInterface* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // There is no duplicate check: an observer registered twice is notified twice. It must also be
  // unregistered twice, since UnregisterObserver removes only the first match.
  observers_.push_back(observer);
}

void FakeMediaStreamTrack::UnregisterObserver(ObserverInterface* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(observers_.begin(), observers_.end(), observer);
  if (it != observers_.end()) observers_.erase(it);
}

rtc::scoped_refptr<FakeMediaStreamTrack> FakeMediaStreamTrack::Create(const std::string& kind,
                                                                     const std::string& id) {
  return new rtc::RefCountedObject<FakeMediaStreamTrack>(kind, id);
}

// ---------------------------------------------------------------- data channel

FakeDataChannel::FakeDataChannel(rtc::Thread* signaling_thread, std::string label, const DataChannelInit& init)
    : signaling_thread_(signaling_thread), label_(std::move(label)), init_(init) {}

void FakeDataChannel::RegisterObserver(DataChannelObserver* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only one observer at a time; a new one replaces the old.
  observer_ = observer;
}

void FakeDataChannel::UnregisterObserver() {
  auto clear = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = nullptr;
  };
  // On the signaling thread, like every observer call, so that a call
  // already under way ends before this returns.
  if (signaling_thread_->IsCurrent() || signaling_thread_->IsQuitting()) {
    clear();
  } else {
    signaling_thread_->Invoke<void>(RTC_FROM_HERE, clear);
  }
}

DataChannelInterface::DataState FakeDataChannel::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void FakeDataChannel::Close() { SetState(kClosed); }

bool FakeDataChannel::Send(const DataBuffer& buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only an open channel accepts data. The bytes and the binary flag go in at the same index, so
  // sent() and sent_binary() are parallel lists.
  if (state_ != kOpen) return false;
  sent_.emplace_back(buffer.data.data<char>(), buffer.data.size());
  sent_binary_.push_back(buffer.binary);
  return true;
}

// Open and CloseFromRemote are test hooks that go through SetState, so the observer hears
// OnStateChange for them too.
void FakeDataChannel::Open() { SetState(kOpen); }
void FakeDataChannel::CloseFromRemote() { SetState(kClosed); }

void FakeDataChannel::Deliver(const std::string& text) { Deliver(text, false); }

void FakeDataChannel::Deliver(const std::string& bytes, bool binary) {
  // The task holds a reference, so the channel outlives a caller that drops it before the
  // signaling thread runs the task. The observer is read when the task runs, so one unregistered
  // in between gets nothing.
  rtc::scoped_refptr<FakeDataChannel> self(this);
  signaling_thread_->PostTask(RTC_FROM_HERE, [self, bytes, binary] {
    DataChannelObserver* observer;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      observer = self->observer_;
    }
    // The bytes are copied into a fresh buffer for each delivery.
    if (observer) observer->OnMessage(DataBuffer(rtc::CopyOnWriteBuffer(bytes.data(), bytes.size()), binary));
  });
}

void FakeDataChannel::StartClosingFromRemote() { SetState(kClosing); }

std::vector<bool> FakeDataChannel::sent_binary() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_binary_;
}

std::vector<std::string> FakeDataChannel::sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

void FakeDataChannel::SetState(DataState state) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting the current state again is silent, so Close on a closed channel posts nothing.
    if (state_ == state) return;
    state_ = state;
  }
  rtc::scoped_refptr<FakeDataChannel> self(this);
  signaling_thread_->PostTask(RTC_FROM_HERE, [self] {
    DataChannelObserver* observer;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      observer = self->observer_;
    }
    if (observer) observer->OnStateChange();
  });
}

// ---------------------------------------------------------------- sender, transceiver

bool FakeRtpSender::SetTrack(MediaStreamTrackInterface* track) {
  std::lock_guard<std::mutex> lock(mutex_);
  track_ = track;
  return true;
}

rtc::scoped_refptr<MediaStreamTrackInterface> FakeRtpSender::track() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return track_;
}

std::string FakeRtpSender::id() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Without a track the id is the ssrc in decimal, e.g. "1000". SectionText writes this id into
  // the a=msid line.
  return track_ ? track_->id() : std::to_string(ssrc_);
}

RtpParameters FakeRtpSender::GetParameters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return parameters_;
}

RTCError FakeRtpSender::SetParameters(const RtpParameters& parameters) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stored as given with no validation, and always reported as success.
  parameters_ = parameters;
  return RTCError::OK();
}

absl::optional<std::string> FakeRtpTransceiver::mid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mid_;
}
bool FakeRtpTransceiver::stopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}
RtpTransceiverDirection FakeRtpTransceiver::direction() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return direction_;
}
void FakeRtpTransceiver::SetDirection(RtpTransceiverDirection new_direction) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A stopped transceiver ignores new directions, so it stays inactive.
  if (!stopped_) direction_ = new_direction;
}
absl::optional<RtpTransceiverDirection> FakeRtpTransceiver::current_direction() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_direction_;
}
void FakeRtpTransceiver::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  // Stop also forces inactive. SectionText then treats the section as rejected, and offers leave
  // it out of BUNDLE.
  direction_ = RtpTransceiverDirection::kInactive;
}
void FakeRtpTransceiver::set_mid(const std::string& mid) {
  std::lock_guard<std::mutex> lock(mutex_);
  mid_ = mid;
}
void FakeRtpTransceiver::clear_mid() {
  std::lock_guard<std::mutex> lock(mutex_);
  mid_ = absl::nullopt;
}
void FakeRtpTransceiver::set_current_direction(absl::optional<RtpTransceiverDirection> direction) {
  std::lock_guard<std::mutex> lock(mutex_);
  current_direction_ = direction;
}

// ---------------------------------------------------------------- connection

FakePeerConnection::FakePeerConnection(rtc::Thread* signaling_thread, const RTCConfiguration& config,
                                       PeerConnectionObserver* observer)
    : signaling_thread_(signaling_thread), config_(config), observer_(observer) {}

FakePeerConnection::~FakePeerConnection() = default;

template <typename F>
void FakePeerConnection::OnSignaling(F&& task) {
  rtc::scoped_refptr<FakePeerConnection> self(this);
  // The task keeps a reference to the connection, so posted work outlives a caller that releases
  // the connection right after the call. mutable lets the task's call operator be non-const.
  signaling_thread_->PostTask(RTC_FROM_HERE, [self, task = std::forward<F>(task)]() mutable { task(); });
}

PeerConnectionObserver* FakePeerConnection::CurrentObserver() {
  // Read at the moment a posted task runs, so a Close in between, which clears observer_, silences
  // the task.
  std::lock_guard<std::mutex> lock(mutex_);
  return observer_;
}

void FakePeerConnection::Record(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(name);
}

bool FakePeerConnection::TakeFailure(const std::string& operation, std::string* message) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = failures_.find(operation);
  // Consumes the entry, so only the next call of that operation fails. The name must match the
  // operation string exactly.
  if (it == failures_.end()) return false;
  *message = it->second;
  failures_.erase(it);
  return true;
}

void FakePeerConnection::set_defalut_sctp_type(bool use_qz_sctp) {
  // Record takes mutex_ itself, so every method records its call before locking. Recording while
  // holding the lock would deadlock on the non-recursive mutex.
  Record("set_defalut_sctp_type");
  std::lock_guard<std::mutex> lock(mutex_);
  sctp_variant_ = use_qz_sctp;
}

bool FakePeerConnection::RemoveTrack(RtpSenderInterface* sender) {
  Record("RemoveTrack");
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& transceiver : transceivers_) {
    if (transceiver->sender().get() != sender) continue;
    // SetTrack locks only the sender's own mutex, so calling it while mutex_ is held does not
    // deadlock.
    sender->SetTrack(nullptr);
    RtpTransceiverDirection direction = transceiver->direction();
    // Sendrecv keeps its receiving half and becomes recvonly; every other direction becomes
    // inactive. The transceiver itself stays, so its m-line keeps its place.
    transceiver->SetDirection(direction == RtpTransceiverDirection::kSendRecv ? RtpTransceiverDirection::kRecvOnly
                                                                               : RtpTransceiverDirection::kInactive);
    return true;
  }
  return false;
}

rtc::scoped_refptr<FakeRtpTransceiver> FakePeerConnection::NewTransceiverLocked(rtcmedia::MediaType kind,
                                                                                RtpTransceiverDirection direction,
                                                                                std::vector<std::string> stream_ids) {
  uint32_t ssrc = next_ssrc_;
  // Each transceiver reserves three ssrcs. With next_ssrc_ at N, the sender takes N, SectionText
  // uses N + 1 for video retransmission and N + 2 for the audio FEC stream, and the next
  // transceiver starts at N + 3. Callers hold mutex_.
  next_ssrc_ += 3;  // then the retransmission and the FEC stream
  rtc::scoped_refptr<FakeRtpSender> sender(new rtc::RefCountedObject<FakeRtpSender>(kind, std::move(stream_ids), ssrc));
  rtc::scoped_refptr<FakeRtpReceiver> receiver(
      new rtc::RefCountedObject<FakeRtpReceiver>(kind, NewReceiverTrack(kind, transceivers_.size())));
  rtc::scoped_refptr<FakeRtpTransceiver> transceiver(
      new rtc::RefCountedObject<FakeRtpTransceiver>(kind, direction, sender, receiver));
  transceivers_.push_back(transceiver);
  return transceiver;
}

RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> FakePeerConnection::AddTransceiver(
    rtc::scoped_refptr<MediaStreamTrackInterface> track, const RtpTransceiverInit& init) {
  Record("AddTransceiver(track)");
  if (!track) return RTCError(RTCErrorType::INVALID_PARAMETER, "AddTransceiver: no track.");
  // Every kind other than "audio" is taken as video.
  rtcmedia::MediaType kind = track->kind() == "audio" ? rtcmedia::MEDIA_TYPE_AUDIO : rtcmedia::MEDIA_TYPE_VIDEO;
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return RTCError(RTCErrorType::INVALID_STATE, "AddTransceiver: closed.");
  // Kept so tests can read back, through transceiver_inits(), what each track-based transceiver
  // asked for.
  transceiver_inits_.push_back(init);
  auto transceiver = NewTransceiverLocked(kind, init.direction, init.stream_ids);
  transceiver->sender()->SetTrack(track.get());
  return rtc::scoped_refptr<RtpTransceiverInterface>(transceiver);
}

RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> FakePeerConnection::AddTransceiver(
    rtcmedia::MediaType media_type) {
  Record("AddTransceiver(kind)");
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return RTCError(RTCErrorType::INVALID_STATE, "AddTransceiver: closed.");
  if (media_type != rtcmedia::MEDIA_TYPE_AUDIO && media_type != rtcmedia::MEDIA_TYPE_VIDEO) {
    return RTCError(RTCErrorType::INVALID_PARAMETER, "AddTransceiver only supports audio and video.");
  }
  return rtc::scoped_refptr<RtpTransceiverInterface>(
      NewTransceiverLocked(media_type, RtpTransceiverDirection::kSendRecv, {}));
}

std::vector<rtc::scoped_refptr<RtpSenderInterface>> FakePeerConnection::GetSenders() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<rtc::scoped_refptr<RtpSenderInterface>> out;
  for (auto& t : transceivers_) out.push_back(t->sender());
  return out;
}

std::vector<rtc::scoped_refptr<RtpReceiverInterface>> FakePeerConnection::GetReceivers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<rtc::scoped_refptr<RtpReceiverInterface>> out;
  for (auto& t : transceivers_) out.push_back(t->receiver());
  return out;
}

std::vector<rtc::scoped_refptr<RtpTransceiverInterface>> FakePeerConnection::GetTransceivers() const {
  // Record is non-const; the cast lets this const getter log its call.
  const_cast<FakePeerConnection*>(this)->Record("GetTransceivers");
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<rtc::scoped_refptr<RtpTransceiverInterface>>(transceivers_.begin(), transceivers_.end());
}

void FakePeerConnection::GetStats(RTCStatsCollectorCallback* callback) {
  GetStats(rtc::scoped_refptr<RtpSenderInterface>(), rtc::scoped_refptr<RTCStatsCollectorCallback>(callback));
}

void FakePeerConnection::GetStats(rtc::scoped_refptr<RtpSenderInterface> selector,
                                  rtc::scoped_refptr<RTCStatsCollectorCallback> callback) {
  Record(selector ? "GetStats(sender)" : "GetStats");
  rtc::scoped_refptr<const RTCStatsReport> report;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unresponsive connection drops the request: the callback is never called.
    if (unresponsive_) return;
    // Without a configured report, an empty one with timestamp 0 is delivered.
    report = stats_report_ ? stats_report_ : rtc::scoped_refptr<const RTCStatsReport>(RTCStatsReport::Create(0));
  }
  OnSignaling([callback, report] { callback->OnStatsDelivered(report); });
}

void FakePeerConnection::GetStats(rtc::scoped_refptr<RtpReceiverInterface> /*selector*/,
                                  rtc::scoped_refptr<RTCStatsCollectorCallback> callback) {
  Record("GetStats(receiver)");
  // The receiver selector is ignored: the same report as for the whole connection.
  rtc::scoped_refptr<const RTCStatsReport> report;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unresponsive_) return;
    report = stats_report_ ? stats_report_ : rtc::scoped_refptr<const RTCStatsReport>(RTCStatsReport::Create(0));
  }
  OnSignaling([callback, report] { callback->OnStatsDelivered(report); });
}

rtc::scoped_refptr<DataChannelInterface> FakePeerConnection::CreateDataChannel(const std::string& label,
                                                                               const DataChannelInit* config) {
  Record("CreateDataChannel");
  std::lock_guard<std::mutex> lock(mutex_);
  // A closed connection makes no channels, and a pre-negotiated channel must come with an id of 0
  // or more.
  if (closed_) return nullptr;
  DataChannelInit init = config ? *config : DataChannelInit();
  if (init.negotiated && init.id < 0) return nullptr;
  rtc::scoped_refptr<FakeDataChannel> channel(
      new rtc::RefCountedObject<FakeDataChannel>(signaling_thread_, label, init));
  // Kept so Close can close every channel and the next offer gains a data section.
  data_channels_.push_back(channel);
  return channel;
}

const SessionDescriptionInterface* FakePeerConnection::local_description() const {
  const_cast<FakePeerConnection*>(this)->Record("local_description");
  std::lock_guard<std::mutex> lock(mutex_);
  // The connection keeps ownership. The pointer is valid until a later successful
  // SetLocalDescription replaces the description.
  return local_description_.get();
}

const SessionDescriptionInterface* FakePeerConnection::remote_description() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return remote_description_.get();
}

// Gathers every mid already in use, in m-lines, transceivers and the data section, and counts up
// from next_mid_ past them. With next_mid_ at 0 and "0" and "1" taken, it returns "2" and leaves
// next_mid_ at 3.
std::string FakePeerConnection::NextMidLocked() {
  std::set<std::string> used;
  for (auto& section : mlines_) used.insert(section->mid);
  for (auto& t : transceivers_) {
    if (auto mid = t->mid()) used.insert(*mid);
  }
  if (data_mid_) used.insert(*data_mid_);
  std::string mid;
  do {
    mid = std::to_string(next_mid_++);
  } while (used.count(mid));
  return mid;
}

std::string FakePeerConnection::SectionText(const Section& section, bool offer) const {
  std::ostringstream out;
  // A stopped transceiver makes its section rejected too, so the section is written with port 0
  // and direction inactive.
  const bool rejected = section.rejected || (section.transceiver && section.transceiver->stopped());
  // Offers leave the DTLS role open with actpass; answers take the active role.
  const char* setup = offer ? "actpass" : "active";
  if (section.kind == "application") {
    out << "m=application " << (rejected ? 0 : 9) << " UDP/DTLS/SCTP vrtc-datachannel\r\n"
        << "c=IN IP4 0.0.0.0\r\n"
        << "a=ice-ufrag:" << kUfrag << "\r\na=ice-pwd:" << kPwd << "\r\na=ice-options:trickle\r\n"
        << "a=fingerprint:" << kFingerprint << "\r\na=setup:" << setup << "\r\na=mid:" << section.mid << "\r\n"
        << "a=sctp-port:5000\r\na=max-message-size:262144\r\n";
    return out.str();
  }
  // Every non-application section here has a transceiver: ApplyLocal refuses a section without
  // one, ApplyRemote creates one, and BuildOfferLocked makes sections from transceivers.
  RtpTransceiverDirection direction = section.transceiver->direction();
  // An answer writes the combined direction: our sendrecv against a remote recvonly is written as
  // sendonly.
  if (!offer) direction = AnswerDirection(direction, section.remote_direction);
  const bool audio = section.kind == "audio";
  out << "m=" << section.kind << " " << (rejected ? 0 : 9) << " UDP/TLS/RTP/SAVPF " << (audio ? "111" : "96 97")
      << "\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\n"
      << "a=ice-ufrag:" << kUfrag << "\r\na=ice-pwd:" << kPwd << "\r\na=ice-options:trickle\r\n"
      << "a=fingerprint:" << kFingerprint << "\r\na=setup:" << setup << "\r\na=mid:" << section.mid << "\r\n";
  if (audio) {
    out << "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"
        << "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n";
  } else {
    out << "a=extmap:2 urn:ietf:params:rtp-hdrext:toffset\r\n"
        << "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
        << "a=extmap:4 urn:3gpp:video-orientation\r\n";
  }
  out << "a=" << (rejected ? "inactive" : DirectionText(direction)) << "\r\n";
  // Only a sending section announces its track and sources: a=msid and the a=ssrc lines below are
  // written only when this is true.
  const bool sending = !rejected && (direction == RtpTransceiverDirection::kSendRecv ||
                                     direction == RtpTransceiverDirection::kSendOnly);
  auto sender = section.transceiver->sender();
  // The first stream id names the stream, or "-" when there is none.
  std::string stream = sender->stream_ids().empty() ? "-" : sender->stream_ids().front();
  if (sending) out << "a=msid:" << stream << " " << sender->id() << "\r\n";
  out << "a=rtcp-mux\r\na=rtcp-rsize\r\n";
  if (audio) {
    out << "a=rtpmap:111 opus/48000/2\r\na=rtcp-fb:111 transport-cc\r\n"
        << "a=fmtp:111 minptime=10;useinbandfec=1\r\n";
  } else {
    out << "a=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 goog-remb\r\na=rtcp-fb:96 transport-cc\r\n"
        << "a=rtcp-fb:96 ccm fir\r\na=rtcp-fb:96 nack\r\na=rtcp-fb:96 nack pli\r\n"
        << "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n";
  }
  if (sending) {
    uint32_t ssrc = sender->ssrc();
    // With ssrc 1000, video writes 'a=ssrc-group:FID 1000 1001'. Parse puts 1001 in grouped, so a
    // receiving FakePeerConnection keeps only 1000 as its primary ssrc.
    if (!audio) out << "a=ssrc-group:FID " << ssrc << " " << ssrc + 1 << "\r\n";
    // Audio gets a second, FEC stream only after set_audio_fec_stream(true), paired as 'FEC-RS
    // 1000 1002'.
    const bool fec = audio && audio_fec_stream_;
    if (fec) out << "a=ssrc-group:FEC-RS " << ssrc << " " << ssrc + 2 << "\r\n";
    out << "a=ssrc:" << ssrc << " cname:fakecname\r\n";
    if (!audio) out << "a=ssrc:" << ssrc + 1 << " cname:fakecname\r\n";
    if (fec) out << "a=ssrc:" << ssrc + 2 << " cname:fakecname\r\n";
  }
  return out.str();
}

// The version goes in the o= line. BUNDLE lists the given mids in order and is left out when there
// are none.
static std::string SessionHeader(uint64_t version, const std::vector<std::string>& bundle) {
  std::ostringstream out;
  out << "v=0\r\no=- 4611731400430051336 " << version << " IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  if (!bundle.empty()) {
    out << "a=group:BUNDLE";
    for (auto& mid : bundle) out << " " << mid;
    out << "\r\n";
  }
  out << "a=msid-semantic: WMS\r\n";
  return out.str();
}

std::string FakePeerConnection::BuildOfferLocked() {
  // Existing m-lines keep their place; new transceivers take a rejected
  // m-line of any kind first (recycling), then go to the end.
  std::vector<Section> sections;
  // Works on copies, so building an offer leaves mlines_ alone. What does persist are the mids
  // handed to new transceivers, data_mid_, next_mid_ and session_version_.
  for (auto& line : mlines_) sections.push_back(*line);
  for (auto& transceiver : transceivers_) {
    if (transceiver->stopped() || transceiver->mid()) continue;
    bool placed_in_old = false;
    for (auto& section : sections) {
      if (section.transceiver.get() == transceiver.get()) placed_in_old = true;
    }
    if (placed_in_old) continue;
    Section fresh;
    fresh.kind = KindText(transceiver->media_type());
    fresh.mid = NextMidLocked();
    fresh.transceiver = transceiver;
    // The mid is given to the transceiver at once, so ApplyLocal can find it by mid when this
    // offer is set.
    transceiver->set_mid(fresh.mid);
    bool recycled = false;
    for (auto& section : sections) {
      if (section.rejected) {
        // Recycling: with sections [0 audio, 1 rejected video] and a new audio transceiver, the
        // rejected slot takes the new section and its fresh mid, e.g. [0, 2]. ApplyLocal accepts a
        // changed mid only in a slot that was rejected.
        section = fresh;
        recycled = true;
        break;
      }
    }
    if (!recycled) sections.push_back(fresh);
  }
  // The data section is added once, at the end. After the offer is applied it lives on in mlines_
  // and keeps its place.
  if (!data_channels_.empty() && !data_mid_) {
    data_mid_ = NextMidLocked();
    Section data;
    data.kind = "application";
    data.mid = *data_mid_;
    sections.push_back(data);
  }
  std::vector<std::string> bundle;
  for (auto& s : sections) {
    // Rejected and stopped sections stay in the offer with port 0 but are left out of BUNDLE.
    bool rejected = s.rejected || (s.transceiver && s.transceiver->stopped());
    if (!rejected) bundle.push_back(s.mid);
  }
  std::string sdp = SessionHeader(session_version_++, bundle);
  for (auto& s : sections) sdp += SectionText(s, true);
  return sdp;
}

std::string FakePeerConnection::BuildAnswerLocked() {
  std::vector<std::string> bundle;
  // The answer mirrors the remote offer's m-lines one for one and in order, which the remote
  // side's answer checks require.
  for (auto& s : mlines_) {
    if (!s->rejected) bundle.push_back(s->mid);
  }
  std::string sdp = SessionHeader(session_version_++, bundle);
  for (auto& s : mlines_) sdp += SectionText(*s, false);
  return sdp;
}

void FakePeerConnection::CreateOffer(CreateSessionDescriptionObserver* observer,
                                     const RTCOfferAnswerOptions& /*options*/) {
  Record("CreateOffer");
  // Holding a reference keeps the observer alive until the posted callback has run, even if the
  // caller lets go of it.
  rtc::scoped_refptr<CreateSessionDescriptionObserver> keep(observer);
  std::string failure;
  // An injected failure wins over unresponsive and closed. It is checked before locking because
  // TakeFailure locks mutex_ itself.
  if (TakeFailure("CreateOffer", &failure)) {
    OnSignaling([keep, failure] { keep->OnFailure(RTCError(RTCErrorType::INTERNAL_ERROR, failure)); });
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Unresponsive: the observer never hears back, and the description is never built.
  if (unresponsive_) return;
  if (closed_) {
    OnSignaling([keep] { keep->OnFailure(RTCError(RTCErrorType::INVALID_STATE, "CreateOffer called when closed.")); });
    return;
  }
  std::string sdp = BuildOfferLocked();
  OnSignaling([keep, sdp] {
    SdpParseError error;
    std::unique_ptr<SessionDescriptionInterface> desc(CreateSessionDescription("offer", sdp, &error));
    // release passes the description on without deleting it here; OnSuccess gets the raw pointer.
    keep->OnSuccess(desc.release());
  });
}

void FakePeerConnection::CreateAnswer(CreateSessionDescriptionObserver* observer,
                                      const RTCOfferAnswerOptions& /*options*/) {
  Record("CreateAnswer");
  rtc::scoped_refptr<CreateSessionDescriptionObserver> keep(observer);
  std::string failure;
  if (TakeFailure("CreateAnswer", &failure)) {
    OnSignaling([keep, failure] { keep->OnFailure(RTCError(RTCErrorType::INTERNAL_ERROR, failure)); });
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (unresponsive_) return;
  // An answer needs a remote offer applied first, i.e. state have-remote-offer.
  if (signaling_state_ != kHaveRemoteOffer) {
    OnSignaling([keep] {
      keep->OnFailure(RTCError(RTCErrorType::INVALID_STATE, "CreateAnswer called without a remote offer."));
    });
    return;
  }
  std::string sdp = BuildAnswerLocked();
  OnSignaling([keep, sdp] {
    SdpParseError error;
    keep->OnSuccess(CreateSessionDescription("answer", sdp, &error));
  });
}

// Called with mutex_ held, from SetLocalDescription. On any error nothing has changed yet, since
// mlines_ and the state are written only after every check passes.
RTCError FakePeerConnection::ApplyLocal(const SessionDescriptionInterface& desc) {
  ParsedDescription parsed = ParsedDescription::Parse(desc);
  RTCError error = parsed.Check();
  if (!error.ok()) return error;
  if (desc.sdp_type() == SdpType::kOffer) {
    // A local offer may follow a stable state or replace our own pending offer, but may not answer
    // a remote one.
    if (signaling_state_ != kStable && signaling_state_ != kHaveLocalOffer) {
      return RTCError(RTCErrorType::INVALID_STATE, "Called in wrong state: have-remote-offer");
    }
    // Prefix of the m-lines must stay where it was.
    for (size_t i = 0; i < mlines_.size(); ++i) {
      if (i >= parsed.media.size() || parsed.media[i].mid != mlines_[i]->mid) {
        // Each earlier m-line must keep its mid at the same index, unless it was rejected and has
        // been recycled. An old [0, 1 rejected] accepts a new [0, 2] but not [1, 0].
        if (i < parsed.media.size() && mlines_[i]->rejected) continue;  // recycled
        return RTCError(RTCErrorType::INVALID_PARAMETER,
                        "The order of m-lines in subsequent offer doesn't match order from previous offer/answer.");
      }
    }
    std::vector<std::unique_ptr<Section>> lines;
    for (auto& m : parsed.media) {
      auto section = std::make_unique<Section>();
      section->kind = m.kind;
      section->mid = m.mid;
      section->rejected = m.port == 0;
      for (auto& t : transceivers_) {
        // Sections find their transceiver by mid; application sections have none.
        if (t->mid() == m.mid) section->transceiver = t;
      }
      if (m.kind != "application" && !section->transceiver) {
        return RTCError(RTCErrorType::INVALID_PARAMETER, "No transceiver for mid '" + m.mid + "'.");
      }
      lines.push_back(std::move(section));
    }
    // The applied offer becomes the full list of m-lines. Sections from a local offer keep the
    // sendrecv remote_direction default.
    mlines_ = std::move(lines);
    signaling_state_ = kHaveLocalOffer;
  } else {
    if (signaling_state_ != kHaveRemoteOffer) {
      return RTCError(RTCErrorType::INVALID_STATE, "Called in wrong state: " + std::to_string(signaling_state_));
    }
    // Our answer must have exactly the remote offer's mids, in the same order.
    if (parsed.media.size() != remote_offer_mids_.size()) {
      return RTCError(RTCErrorType::INVALID_PARAMETER, "The number of m-lines in answer doesn't match the offer.");
    }
    for (size_t i = 0; i < parsed.media.size(); ++i) {
      if (parsed.media[i].mid != remote_offer_mids_[i]) {
        return RTCError(RTCErrorType::INVALID_PARAMETER,
                        "The order of m-lines in answer doesn't match order in offer. Rejecting answer.");
      }
    }
    for (size_t i = 0; i < parsed.media.size(); ++i) {
      // What our answer says becomes each transceiver's current direction.
      if (mlines_[i]->transceiver) mlines_[i]->transceiver->set_current_direction(parsed.media[i].direction);
    }
    signaling_state_ = kStable;
  }
  return RTCError::OK();
}

RTCError FakePeerConnection::ApplyRemote(const SessionDescriptionInterface& desc) {
  ParsedDescription parsed = ParsedDescription::Parse(desc);
  // A remote section without a=mid gets one, as a real connection gives it:
  // the matching earlier m-line's, else one no section uses.
  for (size_t i = 0; i < parsed.media.size(); ++i) {
    auto& m = parsed.media[i];
    if (m.has_mid && !m.mid.empty()) continue;
    // For example, a re-offer whose second section lacks a=mid takes our second m-line's mid.
    if (i < mlines_.size()) {
      m.mid = mlines_[i]->mid;
    } else {
      auto used = [&](const std::string& mid) {
        for (const auto& other : parsed.media) {
          if (other.mid == mid) return true;
        }
        return false;
      };
      int n = 0;
      while (used(std::to_string(n))) ++n;
      m.mid = std::to_string(n);
    }
    m.has_mid = true;
  }
  RTCError error = parsed.Check();
  if (!error.ok()) return error;
  if (desc.sdp_type() == SdpType::kOffer) {
    // A remote offer may arrive in stable or replace a remote offer not yet answered, but may not
    // cross our own pending offer.
    if (signaling_state_ != kStable && signaling_state_ != kHaveRemoteOffer) {
      return RTCError(RTCErrorType::INVALID_STATE, "Called in wrong state: have-local-offer");
    }
    for (size_t i = 0; i < mlines_.size(); ++i) {
      if (i >= parsed.media.size() ||
          (parsed.media[i].mid != mlines_[i]->mid && !mlines_[i]->rejected)) {
        return RTCError(RTCErrorType::INVALID_PARAMETER,
                        "The order of m-lines in subsequent offer doesn't match order from previous offer/answer.");
      }
    }
    std::vector<std::unique_ptr<Section>> lines;
    std::vector<rtc::scoped_refptr<FakeRtpTransceiver>> added;
    for (auto& m : parsed.media) {
      auto section = std::make_unique<Section>();
      section->kind = m.kind;
      section->mid = m.mid;
      section->rejected = m.port == 0;
      section->remote_direction = m.direction;
      if (m.kind == "application") {
        // Recorded so NextMidLocked never hands out the data section's mid.
        data_mid_ = m.mid;
      } else {
        for (auto& t : transceivers_) {
          if (t->mid() != m.mid) continue;
          // A transceiver already in the negotiated m-lines keeps its section whatever the kind.
          const bool negotiated = std::any_of(mlines_.begin(), mlines_.end(),
                                              [&](const std::unique_ptr<Section>& line) { return line->transceiver == t; });
          if (negotiated || KindText(t->media_type()) == m.kind) {
            section->transceiver = t;
          } else {
            // A mid our own unapplied offer gave a transceiver of another
            // kind: as on a real connection, the remote section takes it.
            t->clear_mid();
          }
        }
        if (!section->transceiver) {
          rtcmedia::MediaType kind = m.kind == "audio" ? rtcmedia::MEDIA_TYPE_AUDIO : rtcmedia::MEDIA_TYPE_VIDEO;
          // An unknown mid means the remote peer added media. A recvonly transceiver is made for
          // it and announced through OnTrack once the state is set.
          section->transceiver = NewTransceiverLocked(kind, RtpTransceiverDirection::kRecvOnly, {});
          section->transceiver->set_mid(m.mid);
          added.push_back(section->transceiver);
        }
        // A rejected remote section stops its transceiver, which SectionText then writes as
        // rejected in our answer.
        if (section->rejected) section->transceiver->Stop();
        const std::vector<uint32_t> primary = m.PrimarySsrcs();
        if (!primary.empty()) {
          // The cast holds because every receiver comes from NewTransceiverLocked. A section
          // without a=ssrc lines leaves the receiver's earlier ssrcs as they were.
          static_cast<FakeRtpReceiver*>(section->transceiver->receiver().get())->set_ssrcs(primary);
        }
      }
      lines.push_back(std::move(section));
    }
    mlines_ = std::move(lines);
    remote_offer_mids_.clear();
    // Kept so ApplyLocal can check our answer against this offer's mids.
    for (auto& m : parsed.media) remote_offer_mids_.push_back(m.mid);
    signaling_state_ = kHaveRemoteOffer;
    for (auto& transceiver : added) {
      // Capturing this is enough, because OnSignaling's task holds a reference to the connection.
      OnSignaling([this, transceiver] {
        if (auto* o = CurrentObserver()) o->OnTrack(transceiver);
      });
    }
  } else {
    if (signaling_state_ != kHaveLocalOffer) {
      return RTCError(RTCErrorType::INVALID_STATE, "Called in wrong state: " + std::to_string(signaling_state_));
    }
    if (parsed.media.size() != mlines_.size()) {
      return RTCError(RTCErrorType::INVALID_PARAMETER, "The number of m-lines in answer doesn't match the offer.");
    }
    for (size_t i = 0; i < parsed.media.size(); ++i) {
      if (parsed.media[i].mid != mlines_[i]->mid) {
        return RTCError(RTCErrorType::INVALID_PARAMETER,
                        "The order of m-lines in answer doesn't match order in offer. Rejecting answer.");
      }
    }
    for (size_t i = 0; i < parsed.media.size(); ++i) {
      Section& section = *mlines_[i];
      // Port 0 in the answer rejects the section and stops its transceiver.
      if (parsed.media[i].port == 0) {
        section.rejected = true;
        if (section.transceiver) section.transceiver->Stop();
      }
      if (section.transceiver) section.transceiver->set_current_direction(parsed.media[i].direction);
    }
    // Only a final answer returns to stable. Any other non-offer type, such as a provisional
    // answer, leaves the state at have-local-offer.
    if (desc.sdp_type() == SdpType::kAnswer) signaling_state_ = kStable;
  }
  return RTCError::OK();
}

void FakePeerConnection::SetLocalDescription(SetSessionDescriptionObserver* observer,
                                             SessionDescriptionInterface* desc) {
  Record("SetLocalDescription");
  rtc::scoped_refptr<SetSessionDescriptionObserver> keep(observer);
  // Taking ownership at once means the description is deleted even when the call fails, is dropped
  // as unresponsive, or is rejected.
  std::unique_ptr<SessionDescriptionInterface> owned(desc);
  std::string failure;
  if (TakeFailure("SetLocalDescription", &failure)) {
    OnSignaling([keep, failure] { keep->OnFailure(RTCError(RTCErrorType::INTERNAL_ERROR, failure)); });
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (unresponsive_) return;
  RTCError error = owned ? ApplyLocal(*owned) : RTCError(RTCErrorType::INVALID_PARAMETER, "No description.");
  // The description is kept only when it applied; otherwise it is deleted at the end of this call.
  if (error.ok()) local_description_ = std::move(owned);
  // Captured under the lock, so the callback reports the state this call left, even if later calls
  // change it before the task runs.
  SignalingState state = signaling_state_;
  auto shared = std::make_shared<RTCError>(std::move(error));
  OnSignaling([this, keep, shared, state] {
    // On success the observer hears OnSignalingChange before the caller's OnSuccess, even when the
    // state did not change.
    if (auto* o = shared->ok() ? CurrentObserver() : nullptr) o->OnSignalingChange(state);
    if (shared->ok()) keep->OnSuccess(); else keep->OnFailure(std::move(*shared));
  });
}

void FakePeerConnection::SetRemoteDescription(SetSessionDescriptionObserver* observer,
                                              SessionDescriptionInterface* desc) {
  Record("SetRemoteDescription");
  rtc::scoped_refptr<SetSessionDescriptionObserver> keep(observer);
  std::unique_ptr<SessionDescriptionInterface> owned(desc);
  std::string failure;
  if (TakeFailure("SetRemoteDescription", &failure)) {
    OnSignaling([keep, failure] { keep->OnFailure(RTCError(RTCErrorType::INTERNAL_ERROR, failure)); });
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (unresponsive_) return;
  RTCError error = owned ? ApplyRemote(*owned) : RTCError(RTCErrorType::INVALID_PARAMETER, "No description.");
  if (error.ok()) remote_description_ = std::move(owned);
  SignalingState state = signaling_state_;
  auto shared = std::make_shared<RTCError>(std::move(error));
  OnSignaling([this, keep, shared, state] {
    if (auto* o = shared->ok() ? CurrentObserver() : nullptr) o->OnSignalingChange(state);
    if (shared->ok()) keep->OnSuccess(); else keep->OnFailure(std::move(*shared));
  });
}

// Always the construction-time configuration, since SetConfiguration is not modelled.
PeerConnectionInterface::RTCConfiguration FakePeerConnection::GetConfiguration() { return config_; }

PeerConnectionInterface::SignalingState FakePeerConnection::signaling_state() {
  std::lock_guard<std::mutex> lock(mutex_);
  return signaling_state_;
}

PeerConnectionInterface::IceConnectionState FakePeerConnection::ice_connection_state() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ice_state_;
}

PeerConnectionInterface::IceGatheringState FakePeerConnection::ice_gathering_state() { return kIceGatheringNew; }

bool FakePeerConnection::StartRtcEventLog(std::unique_ptr<RtcEventLogOutput> output, int64_t /*output_period_ms*/) {
  Record("StartRtcEventLog");
  // Nothing is logged. The result only reflects whether the output is active, and a null output
  // gives false.
  return output && output->IsActive();
}

void FakePeerConnection::StopRtcEventLog() { Record("StopRtcEventLog"); }

void FakePeerConnection::Close() {
  Record("Close");
  std::lock_guard<std::mutex> lock(mutex_);
  // A second Close does nothing but record its call.
  if (closed_) return;
  closed_ = true;
  signaling_state_ = kClosed;
  ice_state_ = kIceConnectionClosed;
  for (auto& t : transceivers_) t->Stop();
  // Closing a channel posts OnStateChange through that channel's own observer, which Close does
  // not clear.
  for (auto& channel : data_channels_) channel->Close();
  observer_ = nullptr;  // no callbacks after Close
}

void FakePeerConnection::NotifyRoomUserChange(uint64_t user_count) {
  Record("NotifyRoomUserChange");
  std::lock_guard<std::mutex> lock(mutex_);
  room_user_count_ = user_count;
}

// ------------------------------------------- operations not modelled here

namespace {
// Shared error for calls this class does not implement; each caller still records its name first.
RTCError NotModelled(const char* operation) {
  return RTCError(RTCErrorType::UNSUPPORTED_OPERATION,
                  std::string(operation) + " is not modelled by the test peer connection");
}
}  // namespace

rtc::scoped_refptr<StreamCollectionInterface> FakePeerConnection::local_streams() {
  Record("local_streams");
  return nullptr;
}

rtc::scoped_refptr<StreamCollectionInterface> FakePeerConnection::remote_streams() {
  Record("remote_streams");
  return nullptr;
}

bool FakePeerConnection::AddStream(MediaStreamInterface*) {
  Record("AddStream");
  return false;
}

void FakePeerConnection::RemoveStream(MediaStreamInterface*) { Record("RemoveStream"); }

RTCErrorOr<rtc::scoped_refptr<RtpSenderInterface>> FakePeerConnection::AddTrack(
    rtc::scoped_refptr<MediaStreamTrackInterface>, const std::vector<std::string>&) {
  Record("AddTrack");
  return NotModelled("AddTrack");
}

RTCError FakePeerConnection::RemoveTrackNew(rtc::scoped_refptr<RtpSenderInterface> sender) {
  // Reports the boolean result of RemoveTrack as an error value; the call is recorded as
  // "RemoveTrack".
  return RemoveTrack(sender.get()) ? RTCError::OK()
                                   : RTCError(RTCErrorType::INVALID_PARAMETER, "sender not found");
}

RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> FakePeerConnection::AddTransceiver(
    rtc::scoped_refptr<MediaStreamTrackInterface> track) {
  // Uses a default init and is recorded as "AddTransceiver(track)".
  return AddTransceiver(std::move(track), RtpTransceiverInit());
}

RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> FakePeerConnection::AddTransceiver(
    rtcmedia::MediaType, const RtpTransceiverInit&) {
  Record("AddTransceiver(kind, init)");
  return NotModelled("AddTransceiver(kind, init)");
}

rtc::scoped_refptr<RtpSenderInterface> FakePeerConnection::CreateSender(const std::string&, const std::string&) {
  Record("CreateSender");
  return nullptr;
}

bool FakePeerConnection::GetStats(StatsObserver*, MediaStreamTrackInterface*, StatsOutputLevel) {
  Record("GetStats(legacy)");
  return false;
}

void FakePeerConnection::ClearStatsCache() { Record("ClearStatsCache"); }

const SessionDescriptionInterface* FakePeerConnection::current_local_description() const {
  // Since descriptions apply at once, the current and plain descriptions are the same. This call
  // also records "local_description" in calls_.
  return local_description();
}

const SessionDescriptionInterface* FakePeerConnection::current_remote_description() const {
  return remote_description();
}

// The double applies descriptions at once, so nothing is ever pending.
const SessionDescriptionInterface* FakePeerConnection::pending_local_description() const { return nullptr; }
const SessionDescriptionInterface* FakePeerConnection::pending_remote_description() const { return nullptr; }

void FakePeerConnection::RestartIce() { Record("RestartIce"); }

void FakePeerConnection::SetRemoteDescription(std::unique_ptr<SessionDescriptionInterface> desc,
                                              rtc::scoped_refptr<SetRemoteDescriptionObserverInterface> observer) {
  // Reported through an old-style observer that forwards the outcome.
  class Forward : public SetSessionDescriptionObserver {
   public:
    explicit Forward(rtc::scoped_refptr<SetRemoteDescriptionObserverInterface> o) : o_(std::move(o)) {}
    void OnSuccess() override { o_->OnSetRemoteDescriptionComplete(RTCError::OK()); }
    void OnFailure(RTCError error) override { o_->OnSetRemoteDescriptionComplete(std::move(error)); }

   private:
    rtc::scoped_refptr<SetRemoteDescriptionObserverInterface> o_;
  };
  // SetRemoteDescription keeps its own reference to forward until the callback has run.
  rtc::scoped_refptr<Forward> forward(new rtc::RefCountedObject<Forward>(std::move(observer)));
  SetRemoteDescription(forward.get(), desc.release());
}

RTCError FakePeerConnection::SetConfiguration(const RTCConfiguration&) {
  Record("SetConfiguration");
  return NotModelled("SetConfiguration");
}

bool FakePeerConnection::AddIceCandidate(const IceCandidateInterface*) {
  Record("AddIceCandidate");
  return false;
}

bool FakePeerConnection::RemoveIceCandidates(const std::vector<rtcmedia::Candidate>&) {
  Record("RemoveIceCandidates");
  return false;
}

RTCError FakePeerConnection::SetBitrate(const BitrateSettings&) {
  Record("SetBitrate");
  return NotModelled("SetBitrate");
}

void FakePeerConnection::SetAudioPlayout(bool) { Record("SetAudioPlayout"); }
void FakePeerConnection::SetAudioRecording(bool) { Record("SetAudioRecording"); }

rtc::scoped_refptr<DtlsTransportInterface> FakePeerConnection::LookupDtlsTransportByMid(const std::string&) {
  Record("LookupDtlsTransportByMid");
  return nullptr;
}

rtc::scoped_refptr<SctpTransportInterface> FakePeerConnection::GetSctpTransport() const { return nullptr; }

PeerConnectionInterface::IceConnectionState FakePeerConnection::standardized_ice_connection_state() {
  return ice_connection_state();
}

PeerConnectionInterface::PeerConnectionState FakePeerConnection::peer_connection_state() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Closed wins over the ICE state. Checking maps to connecting, connected and completed map to
  // connected, and new or any other state maps to new.
  if (closed_) return PeerConnectionState::kClosed;
  switch (ice_state_) {
    case kIceConnectionChecking:
      return PeerConnectionState::kConnecting;
    case kIceConnectionConnected:
    case kIceConnectionCompleted:
      return PeerConnectionState::kConnected;
    case kIceConnectionFailed:
      return PeerConnectionState::kFailed;
    case kIceConnectionDisconnected:
      return PeerConnectionState::kDisconnected;
    default:
      return PeerConnectionState::kNew;
  }
}

bool FakePeerConnection::StartRtcEventLog(std::unique_ptr<RtcEventLogOutput> output) {
  // Forwards with an output period of 0, which StartRtcEventLog ignores anyway.
  return StartRtcEventLog(std::move(output), 0);
}

std::vector<std::string> FakePeerConnection::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

size_t FakePeerConnection::CallCount(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts exact names, so "AddTransceiver(track)" and "AddTransceiver(kind)" are counted apart.
  return std::count(calls_.begin(), calls_.end(), name);
}

void FakePeerConnection::FailNext(const std::string& operation, const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  // One pending failure per operation. The names that take effect are CreateOffer, CreateAnswer,
  // SetLocalDescription and SetRemoteDescription.
  failures_[operation] = message;
}

void FakePeerConnection::set_unresponsive(bool unresponsive) {
  std::lock_guard<std::mutex> lock(mutex_);
  // While set, descriptions and stats requests are dropped without any callback; clearing it does
  // not replay them.
  unresponsive_ = unresponsive;
}

void FakePeerConnection::set_stats_report(rtc::scoped_refptr<const RTCStatsReport> report) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A null report restores the empty default.
  stats_report_ = report;
}

void FakePeerConnection::SetIceConnectionState(IceConnectionState state) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The new state is readable at once. Observers hear it later on the signaling thread, even
    // when it did not change.
    ice_state_ = state;
  }
  OnSignaling([this, state] {
    if (auto* o = CurrentObserver()) o->OnIceConnectionChange(state);
  });
}

void FakePeerConnection::RaiseMediaNetworkChange(bool available) {
  OnSignaling([this, available] {
    {
      // A closed connection's observer may be gone: it hears nothing more.
      std::lock_guard<std::mutex> lock(mutex_);
      // Checked when the task runs, so a Close after posting still silences the notification.
      if (closed_) return;
    }
    if (auto* o = CurrentObserver()) o->OnMediaNetWorkChange(available);
  });
}

void FakePeerConnection::set_audio_fec_stream(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Affects only descriptions built afterwards.
  audio_fec_stream_ = enabled;
}

bool FakePeerConnection::sctp_variant() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sctp_variant_;
}

uint64_t FakePeerConnection::room_user_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return room_user_count_;
}

std::vector<RtpTransceiverInit> FakePeerConnection::transceiver_inits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transceiver_inits_;
}

std::vector<rtc::scoped_refptr<FakeDataChannel>> FakePeerConnection::data_channels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return data_channels_;
}

bool FakePeerConnection::sync_enabled_of_remote() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // False before any remote description has been applied.
  return remote_description_ && remote_description_->sync_enabled();
}

// ---------------------------------------------------------------- factory

rtc::scoped_refptr<FakePeerConnectionFactory> FakePeerConnectionFactory::Create(rtc::Thread* signaling_thread) {
  return new rtc::RefCountedObject<FakePeerConnectionFactory>(signaling_thread);
}

rtc::scoped_refptr<PeerConnectionInterface> FakePeerConnectionFactory::CreatePeerConnection(
    const PeerConnectionInterface::RTCConfiguration& configuration, std::unique_ptr<rtcmedia::PortAllocator>,
    std::unique_ptr<rtc::RTCCertificateGeneratorInterface>, PeerConnectionObserver* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Creation fails when told to or when no observer is given; last_config_ changes only on
  // success.
  if (fail_creation_ || observer == nullptr) return nullptr;
  last_config_ = configuration;
  last_ = new rtc::RefCountedObject<FakePeerConnection>(signaling_thread_, configuration, observer);
  // made_ keeps every connection alive as long as the factory.
  made_.push_back(last_);
  return last_;
}

void FakePeerConnectionFactory::SetOptions(const Options& options) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_ = options;
}

PeerConnectionFactoryInterface::Options FakePeerConnectionFactory::options() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return options_;
}

rtc::scoped_refptr<PeerConnectionInterface> FakePeerConnectionFactory::CreatePeerConnection(
    const PeerConnectionInterface::RTCConfiguration& configuration, PeerConnectionDependencies dependencies) {
  // The allocator and certificate generator are dropped unused at the end of the inner call.
  return CreatePeerConnection(configuration, std::move(dependencies.allocator),
                              std::move(dependencies.cert_generator), dependencies.observer);
}

bool FakePeerConnectionFactory::StartAecDump(FILE* file, int64_t) {
  // Takes the file over, as a real factory does, and records nothing.
  if (file) fclose(file);
  // Always false: no dump is ever started.
  return false;
}

rtc::scoped_refptr<FakePeerConnection> FakePeerConnectionFactory::last_connection() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

std::vector<rtc::scoped_refptr<FakePeerConnection>> FakePeerConnectionFactory::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return made_;
}

PeerConnectionInterface::RTCConfiguration FakePeerConnectionFactory::last_configuration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_config_;
}

void FakePeerConnectionFactory::set_fail_creation(bool fail) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_creation_ = fail;
}

FactoryCreationRecord LastFactoryCreation() {
  std::lock_guard<std::mutex> lock(g_factory_mutex);
  return g_factory_record;
}

// --- What the sender and receiver record for the layers above.

VEXOAudioLevel FakeRtpSender::GetAudioLevel() {
  std::lock_guard<std::mutex> lock(mutex_);
  return audio_level_;
}

void FakeRtpSender::SetEncoderStatsObserver(rtc::scoped_refptr<EncoderStatsFeedback> feedback) {
  std::lock_guard<std::mutex> lock(mutex_);
  feedback_ = feedback;
}

void FakeRtpSender::SetEncoderToPacketizerFrameTransformer(rtc::scoped_refptr<FrameTransformerInterface> transformer) {
  std::lock_guard<std::mutex> lock(mutex_);
  transformer_ = transformer;
  // Counts every install, including repeats of the same transformer.
  ++transformer_installs_;
}

void FakeRtpSender::set_audio_level(VEXOAudioLevel level) {
  std::lock_guard<std::mutex> lock(mutex_);
  audio_level_ = level;
}

rtc::scoped_refptr<EncoderStatsFeedback> FakeRtpSender::encoder_stats_observer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return feedback_;
}

rtc::scoped_refptr<FrameTransformerInterface> FakeRtpSender::frame_transformer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transformer_;
}

int FakeRtpSender::frame_transformer_installs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transformer_installs_;
}

RtpParameters FakeRtpReceiver::GetParameters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  RtpParameters parameters;
  // One encoding per primary ssrc from the last remote offer, e.g. [1000] gives one encoding with
  // ssrc 1000. There are none before any such offer.
  for (uint32_t ssrc : ssrcs_) {
    RtpEncodingParameters encoding;
    encoding.ssrc = ssrc;
    parameters.encodings.push_back(encoding);
  }
  return parameters;
}

void FakeRtpReceiver::set_ssrcs(std::vector<uint32_t> ssrcs) {
  std::lock_guard<std::mutex> lock(mutex_);
  ssrcs_ = std::move(ssrcs);
}

void FakeRtpReceiver::SetObserver(RtpReceiverObserverInterface* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = observer;
}

void FakeRtpReceiver::SetFrameDecodedObserver(rtc::scoped_refptr<DecoderStatsFeedback> feedback) {
  std::lock_guard<std::mutex> lock(mutex_);
  decoded_feedback_ = feedback;
}

void FakeRtpReceiver::SetStreamId(std::string stream_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  stream_id_ = stream_id;
}

void FakeRtpReceiver::SetConsumerIsScreen() {
  std::lock_guard<std::mutex> lock(mutex_);
  screen_ = true;
}

void FakeRtpReceiver::ConsumerPauseOrResume(bool pause) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each call is recorded in order, so pause_calls() shows the whole sequence.
  pause_calls_.push_back(pause);
}

VEXOAudioLevel FakeRtpReceiver::GetAudioLevel() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts reads so tests can see whether the level was polled.
  ++audio_level_reads_;
  return audio_level_;
}

void FakeRtpReceiver::set_audio_level(VEXOAudioLevel level) {
  std::lock_guard<std::mutex> lock(mutex_);
  audio_level_ = level;
}

int FakeRtpReceiver::audio_level_reads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return audio_level_reads_;
}

RtpReceiverObserverInterface* FakeRtpReceiver::observer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return observer_;
}

rtc::scoped_refptr<DecoderStatsFeedback> FakeRtpReceiver::frame_decoded_observer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return decoded_feedback_;
}

std::string FakeRtpReceiver::stream_id() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stream_id_;
}

bool FakeRtpReceiver::is_screen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return screen_;
}

std::vector<bool> FakeRtpReceiver::pause_calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pause_calls_;
}

rtc::scoped_refptr<AudioSourceInterface> FakePeerConnectionFactory::CreateAudioSource(
    const rtcmedia::AudioOptions& options) {
  return FakeAudioSource::Create(options);
}

rtc::scoped_refptr<VideoTrackInterface> FakePeerConnectionFactory::CreateVideoTrack(
    const std::string& id, VideoTrackSourceInterface* source) {
  return FakeVideoTrack::Create(id, source);
}

rtc::scoped_refptr<AudioTrackInterface> FakePeerConnectionFactory::CreateAudioTrack(
    const std::string& id, AudioSourceInterface* source) {
  return FakeAudioTrack::Create(id, source);
}

}  // namespace test
// The test build's factory: a fake one on the given signaling thread.
rtc::scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(
    rtc::Thread* network_thread, rtc::Thread* worker_thread, rtc::Thread* signaling_thread,
    AudioDeviceModule*, AudioEncoderFactory*, AudioDecoderFactory*, VideoEncoderFactory* video_encoder_factory,
    VideoDecoderFactory* video_decoder_factory, AudioMixer*, AudioProcessing*) {
  // The real call takes the video factories over; so does this one.
  std::unique_ptr<VideoEncoderFactory> video_encoders(video_encoder_factory);
  // The factories are deleted when this function returns, so the caller must not use them
  // afterwards.
  std::unique_ptr<VideoDecoderFactory> video_decoders(video_decoder_factory);
  {
    std::lock_guard<std::mutex> lock(test::g_factory_mutex);
    test::g_factory_record.network = network_thread;
    test::g_factory_record.worker = worker_thread;
    test::g_factory_record.signaling = signaling_thread;
    // The record keeps the threads of the latest call and counts every call.
    ++test::g_factory_record.count;
  }
  // Every connection this factory makes posts to signaling_thread.
  return test::FakePeerConnectionFactory::Create(signaling_thread);
}

}  // namespace vrtc
