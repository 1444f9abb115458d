/*
 * Holds a session description with one ICE candidate collection per media section, and keeps each
 * section's default connection address in step with its candidates. Candidates go in one at a time
 * through InsertCandidate or in bulk through InsertCandidates. Both find the section by MID first
 * and m-line index second, fill empty credentials from that section's transport, skip equivalents
 * of held candidates, and then rerun RefreshConnectionAddress on the sections that changed.
 * DropCandidates removes candidates by transport name and also refreshes the address. The free
 * functions parse SDP text into descriptions and candidates.
 */
#include "pc/jsep_session_description.h"

#include <sys/socket.h>

#include <set>
#include <unordered_map>
#include <utility>

#include "pc/internal/sdp_serializer_lines.h"
#include "pc/sdp_serializer.h"
#include "rtc_base/logging.h"
#include "rtc_base/socket_address.h"

namespace vrtc {
namespace {

constexpr char kDefaultAddress[] = "0.0.0.0";
constexpr int kDefaultPort = 9;

// Orders candidates by the fields rtcmedia::Candidate::IsEquivalent compares
// (and the media-section id JsepCandidateCollection::HasCandidate adds), so
// that two candidates are equivalent exactly when neither sorts first.
struct EquivalenceOrder {
  // Fields are compared in a fixed order and the first one that differs decides, which gives
  // std::set the strict weak ordering it needs. Addresses are tested with operator< both ways, so
  // only that operator is relied on. Two addresses where neither sorts first count as equal, and
  // the next field is tried.
  bool operator()(const JsepIceCandidate* a, const JsepIceCandidate* b) const {
    const rtcmedia::Candidate& x = a->candidate();
    const rtcmedia::Candidate& y = b->candidate();
    if (a->sdp_mid() != b->sdp_mid()) return a->sdp_mid() < b->sdp_mid();
    if (x.component() != y.component()) return x.component() < y.component();
    if (x.protocol() != y.protocol()) return x.protocol() < y.protocol();
    if (x.address() < y.address() || y.address() < x.address()) return x.address() < y.address();
    if (x.username() != y.username()) return x.username() < y.username();
    if (x.password() != y.password()) return x.password() < y.password();
    if (x.type() != y.type()) return x.type() < y.type();
    if (x.generation() != y.generation()) return x.generation() < y.generation();
    if (x.foundation() != y.foundation()) return x.foundation() < y.foundation();
    if (x.related_address() < y.related_address() || y.related_address() < x.related_address()) {
      return x.related_address() < y.related_address();
    }
    // On the last field, equal network ids leave both directions false, so the set treats the pair
    // as one candidate.
    return x.network_id() < y.network_id();
  }
};

}  // namespace

JsepSessionDescription::JsepSessionDescription(SdpType type) : type_(type) {}

JsepSessionDescription::JsepSessionDescription(
    SdpType type,
    std::unique_ptr<rtcmedia::SessionDescription> description,
    const std::string& session_id,
    const std::string& session_version)
    : description_(std::move(description)),
      session_id_(session_id),
      session_version_(session_version),
      type_(type) {
  // Collection i belongs to content i, and every later lookup relies on the two sharing an index.
  candidate_collections_.resize(media_section_count());
}

JsepSessionDescription::~JsepSessionDescription() = default;

bool JsepSessionDescription::TakeDescription(
    std::unique_ptr<rtcmedia::SessionDescription> description,
    const std::string& session_id,
    const std::string& session_version) {
  if (!description) return false;
  description_ = std::move(description);
  session_id_ = session_id;
  session_version_ = session_version;
  // resize keeps the collections of the first n sections with their candidates and drops any
  // beyond the new content count.
  candidate_collections_.resize(media_section_count());
  return true;
}

size_t JsepSessionDescription::media_section_count() const {
  return description_ ? description_->contents().size() : 0;
}

const IceCandidateCollection* JsepSessionDescription::candidates_at(size_t media_index) const {
  // With no description held, the vector is empty, so every index gives null.
  if (media_index >= candidate_collections_.size()) return nullptr;
  return &candidate_collections_[media_index];
}

int JsepSessionDescription::ContentIndex(const std::string& mid) const {
  if (!description_) return -1;
  const rtcmedia::ContentInfos& contents = description_->contents();
  for (size_t i = 0; i < contents.size(); ++i) {
    // The first content with that name wins, matching the first-index table InsertCandidates
    // builds.
    if (contents[i].name == mid) return static_cast<int>(i);
  }
  return -1;
}

bool JsepSessionDescription::InsertCandidate(const IceCandidateInterface* candidate) {
  if (!candidate) return false;
  int index;
  const std::string mid = candidate->sdp_mid();
  if (mid.empty()) {
    index = candidate->sdp_mline_index();
    // Without a MID, the m-line index must name an existing section. With two sections, 2 fails
    // just as -1 does.
    if (index < 0 || static_cast<size_t>(index) >= media_section_count()) return false;
  } else {
    // The MID decides; the m-line index is ignored.
    index = ContentIndex(mid);
    if (index < 0) return false;
  }
  const size_t media_index = static_cast<size_t>(index);
  // Contents and collections are resized together only in the constructor and TakeDescription, so
  // both bounds are checked before indexing.
  if (media_index >= media_section_count() || media_index >= candidate_collections_.size()) {
    return false;
  }
  rtcmedia::ContentInfo& content = description_->contents()[media_index];
  const rtcmedia::TransportInfo* transport = description_->FindTransportInfo(content.name);
  // A section without a TransportInfo rejects the candidate, because its credentials would be
  // unknown.
  if (!transport) return false;

  rtcmedia::Candidate copy = candidate->candidate();
  // Only empty fields are filled, so a candidate that brings its own username and password keeps
  // them.
  if (copy.username().empty()) copy.set_username(transport->description.username_fragment);
  if (copy.password().empty()) copy.set_password(transport->description.password);

  // The entry keeps the MID as given, which may be empty, but takes the resolved index. A
  // candidate sent as "video" with index 5 is stored with index 1.
  auto entry = std::make_unique<JsepIceCandidate>(mid, index, copy);
  JsepCandidateCollection& collection = candidate_collections_[media_index];
  // A duplicate is not an error. The call still returns true, the new entry is freed when it
  // leaves scope, and the address is not recomputed.
  if (!collection.HasCandidate(entry.get())) {
    collection.add(entry.release());
    if (rtcmedia::MediaContentDescription* media = content.media_description()) {
      RefreshConnectionAddress(collection, media);
    }
  }
  return true;
}

size_t JsepSessionDescription::InsertCandidates(
    const std::vector<std::unique_ptr<JsepIceCandidate>>& candidates) {
  // Returns 0 when there is no description or the list is empty.
  if (!description_ || candidates.empty()) return 0;
  const rtcmedia::ContentInfos& contents = description_->contents();
  std::unordered_map<std::string, size_t> first_index_of_mid;
  // emplace keeps the first index for a repeated name, as ContentIndex does.
  for (size_t i = 0; i < contents.size(); ++i) first_index_of_mid.emplace(contents[i].name, i);
  std::unordered_map<std::string, const rtcmedia::TransportInfo*> transport_of_name;
  for (const rtcmedia::TransportInfo& info : description_->transport_infos()) {
    transport_of_name.emplace(info.content_name, &info);
  }
  // Per section, what its collection holds (all of it from here on: held
  // entries that came before are entered first).
  std::vector<std::set<const JsepIceCandidate*, EquivalenceOrder>> held(
      candidate_collections_.size());
  std::vector<bool> changed(candidate_collections_.size(), false);
  size_t added = 0;
  for (const std::unique_ptr<JsepIceCandidate>& candidate : candidates) {
    // Entries that InsertCandidate would reject are skipped and not counted: null, unknown MID,
    // negative or out-of-range index, or no transport.
    if (!candidate) continue;
    const std::string mid = candidate->sdp_mid();
    size_t index;
    if (mid.empty()) {
      const int line_index = candidate->sdp_mline_index();
      if (line_index < 0) continue;
      index = static_cast<size_t>(line_index);
    } else {
      auto found = first_index_of_mid.find(mid);
      if (found == first_index_of_mid.end()) continue;
      index = found->second;
    }
    if (index >= contents.size() || index >= candidate_collections_.size()) continue;
    auto transport = transport_of_name.find(contents[index].name);
    if (transport == transport_of_name.end()) continue;

    JsepCandidateCollection& collection = candidate_collections_[index];
    // The set is filled from the collection lazily, the first time a candidate targets the
    // section. For a section that starts empty this loop runs over nothing, and the set grows as
    // entries are added.
    if (held[index].empty()) {
      for (size_t i = 0; i < collection.count(); ++i) {
        held[index].insert(static_cast<const JsepIceCandidate*>(collection.at(i)));
      }
    }
    rtcmedia::Candidate copy = candidate->candidate();
    const rtcmedia::TransportDescription& credentials = transport->second->description;
    if (copy.username().empty()) copy.set_username(credentials.username_fragment);
    if (copy.password().empty()) copy.set_password(credentials.password);
    auto entry = std::make_unique<JsepIceCandidate>(mid, static_cast<int>(index), copy);
    // insert fails when an equivalent candidate is already held under EquivalenceOrder; the unused
    // entry is then freed by its unique_ptr. On success the set keeps the raw pointer while
    // ownership passes to the collection.
    if (!held[index].insert(entry.get()).second) continue;
    collection.add(entry.release());
    changed[index] = true;
    ++added;
  }
  // Addresses are recomputed once per changed section rather than once per candidate. The result
  // matches InsertCandidate's, since each collection ends with the same entries in the same order.
  for (size_t i = 0; i < changed.size(); ++i) {
    if (!changed[i]) continue;
    if (rtcmedia::MediaContentDescription* media = description_->contents()[i].media_description()) {
      RefreshConnectionAddress(candidate_collections_[i], media);
    }
  }
  return added;
}

size_t JsepSessionDescription::DropCandidates(
    const std::vector<rtcmedia::Candidate>& candidates) {
  size_t removed = 0;
  for (const rtcmedia::Candidate& candidate : candidates) {
    // The candidate's transport name is used as the section's MID, and unknown names are skipped.
    const int index = ContentIndex(candidate.transport_name());
    if (index < 0 || static_cast<size_t>(index) >= candidate_collections_.size()) continue;
    JsepCandidateCollection& collection = candidate_collections_[index];
    removed += collection.remove(candidate);
    // The address is refreshed even when nothing was removed, so it always reflects the current
    // collection.
    if (rtcmedia::MediaContentDescription* media =
            description_->contents()[index].media_description()) {
      RefreshConnectionAddress(collection, media);
    }
  }
  return removed;
}

bool JsepSessionDescription::ToString(std::string* out) const {
  if (!out || !description_) return false;
  *out = SessionDescriptionToSdp(*this);
  // An empty serialization counts as failure.
  return !out->empty();
}

SessionDescriptionInterface* CreateSessionDescription(const std::string& type_name,
                                                      const std::string& sdp,
                                                      SdpParseError* error) {
  absl::optional<SdpType> type = SdpTypeFromString(type_name);
  // An unknown type name fails before any parsing. The error gets an empty line and names the
  // rejected type.
  if (!type) {
    if (error) {
      error->line.clear();
      error->description = "Invalid session description type: " + type_name;
    }
    return nullptr;
  }
  return CreateSessionDescription(*type, sdp, error).release();
}

std::unique_ptr<SessionDescriptionInterface> CreateSessionDescription(SdpType type,
                                                                      const std::string& sdp,
                                                                      SdpParseError* error) {
  auto description = std::make_unique<JsepSessionDescription>(type);
  // A rollback carries no SDP, so the text is not parsed and the description has no contents.
  if (type == SdpType::kRollback) return description;
  // On a parse failure the partly filled description is freed and null is returned.
  if (!SdpToSessionDescription(sdp, description.get(), error)) return nullptr;
  return description;
}

IceCandidateInterface* ParseIceCandidate(const std::string& sdp_mid, int sdp_mline_index,
                                         const std::string& sdp, SdpParseError* error) {
  auto candidate = std::make_unique<JsepIceCandidate>(sdp_mid, sdp_mline_index);
  if (!SdpToCandidate(sdp, candidate.get(), error)) return nullptr;
  return candidate.release();
}

void RefreshConnectionAddress(const JsepCandidateCollection& candidates,
                              rtcmedia::MediaContentDescription* media_section) {
  // Candidates not on component 1 or not UDP are ignored. A candidate replaces the current choice
  // if it is of another address family, unless it is IPv6 while the current one is IPv4, or if it
  // is of the same family with a strictly higher CandidatePreference. Ties keep the earlier
  // candidate. Example: an IPv4 host followed by an IPv6 relay keeps the host, while an IPv6 relay
  // followed by an IPv4 host switches to the host.
  std::string ip = kDefaultAddress;
  int port = kDefaultPort;
  std::string hostname;
  int current_preference = 0;
  int current_family = AF_UNSPEC;
  for (size_t i = 0; i < candidates.count(); ++i) {
    const rtcmedia::Candidate& candidate = candidates.at(i)->candidate();
    if (candidate.component() != 1 || candidate.protocol() != "udp") continue;
    const int preference = sdp_internal::CandidatePreference(candidate);
    const int family = candidate.address().ipaddr().family();
    if ((preference <= current_preference && family == current_family) ||
        (family == AF_INET6 && current_family == AF_INET)) {
      continue;
    }
    ip = candidate.address().ipaddr().ToString();
    port = candidate.address().port();
    hostname = candidate.address().hostname();
    current_preference = preference;
    current_family = family;
  }
  rtc::SocketAddress address(ip, port);
  // If the address built from the chosen IP text has no family but a host name was recorded, the
  // default address is written instead.
  if (address.family() == AF_UNSPEC && !hostname.empty()) {
    // An unresolved (e.g. mDNS) host name is not written as the address.
    address = rtc::SocketAddress(kDefaultAddress, kDefaultPort);
  }
  media_section->SetConnectionAddress(address);
}

}  // namespace vrtc
