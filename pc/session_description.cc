/*
 * Implements the session model behind SDP offers and answers. Each media description keeps its
 * header extensions, streams and extmap-allow-mixed mode, and refuses stream or CNAME ids that
 * fail validation before it changes anything. ContentInfo owns its description through a
 * unique_ptr but also honours a public raw pointer, adopting it whenever it is accessed, moved
 * into or destroyed. SessionDescription appends sections and pushes its session-level mixed-extmap
 * flag into them, so setting the flag before AppendSection also marks the sections added later.
 * Lookups scan linearly and return the first match, or null.
 */
#include "pc/session_description.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "rtc_base/logging.h"

namespace rtcmedia {

MediaContentDescription::MediaContentDescription() = default;
MediaContentDescription::~MediaContentDescription() = default;
MediaContentDescription::MediaContentDescription(const MediaContentDescription&) = default;
MediaContentDescription& MediaContentDescription::operator=(const MediaContentDescription&) =
    default;

// Marks the list as set even when `extensions` is empty, so HeaderExtensionsSet tells a list set
// empty apart from one never touched.
void MediaContentDescription::SetHeaderExtensions(
    const std::vector<vrtc::RtpExtension>& extensions) {
  rtp_header_extensions_ = extensions;
  rtp_header_extensions_set_ = true;
}

void MediaContentDescription::AddHeaderExtension(const vrtc::RtpExtension& extension) {
  rtp_header_extensions_.push_back(extension);
  rtp_header_extensions_set_ = true;
}

void MediaContentDescription::AddHeaderExtension(const std::string& uri, int id) {
  AddHeaderExtension(vrtc::RtpExtension(uri, id, false));
}

// Clearing also sets the flag: an empty list afterwards counts as deliberately set, unlike a fresh
// description.
void MediaContentDescription::ClearHeaderExtensions() {
  rtp_header_extensions_.clear();
  rtp_header_extensions_set_ = true;
}

// The check comes before the push, so a refused stream leaves streams_ unchanged; duplicate
// streams are not detected.
bool MediaContentDescription::AddStream(const StreamParams& stream) {
  if (!HasWritableIds(stream)) {
    // Such ids would break (or inject lines into) the written SDP.
    // The ids themselves are not logged: they may hold line breaks.
    RTC_LOG(LS_ERROR) << "Refusing a stream whose ids are not SDP tokens";
    return false;
  }
  streams_.push_back(stream);
  return true;
}

bool MediaContentDescription::SetCnameIfEmpty(const std::string& cname) {
  // Validation comes before the loop, so a refused cname changes no stream. Streams that already
  // have a cname keep it, and with no streams this still returns true.
  if (!IsSdpCname(cname)) {
    RTC_LOG(LS_ERROR) << "Refusing a CNAME that is not an SDP token";
    return false;
  }
  for (StreamParams& stream : streams_) {
    if (stream.cname.empty()) stream.cname = cname;
  }
  return true;
}

// Reads only streams_[0]; later streams are never consulted.
uint32_t MediaContentDescription::FirstSsrc() const {
  return streams_.empty() ? 0 : streams_[0].first_ssrc();
}

bool MediaContentDescription::HasSsrcs() const {
  return !streams_.empty() && streams_[0].has_ssrcs();
}

void MediaContentDescription::SetStreamsFlag(bool flag) {
  for (StreamParams& stream : streams_) stream.is_need_sync = flag;
}

// Trace: stored kSession with incoming kMedia returns early and stays kSession; stored kNone with
// incoming kMedia becomes kMedia; incoming kNone or kSession is always stored.
void MediaContentDescription::SetExtmapAllowMixedMode(ExtmapMixedMode mode) {
  if (mode == ExtmapMixedMode::kMedia &&
      extmap_allow_mixed_mode_ == ExtmapMixedMode::kSession) {
    return;
  }
  extmap_allow_mixed_mode_ = mode;
}

SctpDataContentDescription::SctpDataContentDescription() = default;

// The base copy takes all shared fields, but optimize_sctp_ is set to false rather than copied, so
// Clone of a description with it set yields one without it.
SctpDataContentDescription::SctpDataContentDescription(const SctpDataContentDescription& o)
    : MediaContentDescription(o),
      use_qzsctp_(o.use_qzsctp_),
      optimize_sctp_(false),
      use_sctpmap_(o.use_sctpmap_),
      port_(o.port_),
      max_message_size_(o.max_message_size_) {}

// Takes both pointers as they stand, without reconciling. Nulling the source's raw pointer leaves
// it equal to its moved-from, empty owned pointer, so the source's destructor adopts nothing.
ContentInfo::ContentInfo(ContentInfo&& o)
    : name(std::move(o.name)),
      type(o.type),
      rejected(o.rejected),
      bundle_only(o.bundle_only),
      description(o.description),
      description_owned_(std::move(o.description_owned_)) {
  o.description = nullptr;
}

ContentInfo& ContentInfo::operator=(ContentInfo&& o) {
  // Self-move returns early; otherwise the last step would null this object's own description.
  if (this == &o) return *this;
  // Adopts a directly assigned description first, so the owned-pointer assignment below deletes it
  // instead of dropping the only pointer to it.
  Reconcile();
  name = std::move(o.name);
  type = o.type;
  rejected = o.rejected;
  bundle_only = o.bundle_only;
  description = o.description;
  description_owned_ = std::move(o.description_owned_);
  o.description = nullptr;
  return *this;
}

// A description set only through the raw field is adopted here, so it is deleted with the object.
ContentInfo::~ContentInfo() {
  Reconcile();
}

// Const but mutates the mutable owner. Example: it owns A and a caller sets description = B; the
// next access logs, deletes A and owns B. Setting description to null likewise deletes A, and
// media_description then returns null.
void ContentInfo::Reconcile() const {
  if (description == description_owned_.get()) return;
  RTC_LOG(LS_ERROR) << "ContentInfo::description has been updated by "
                    << "assignment. This usage is deprecated.";
  description_owned_.reset(description);
}

MediaContentDescription* ContentInfo::media_description() {
  Reconcile();
  return description_owned_.get();
}

const MediaContentDescription* ContentInfo::media_description() const {
  Reconcile();
  return description_owned_.get();
}

// Keeps both pointers equal so that later Reconcile calls find nothing to adopt. Any previously
// owned description is destroyed by this assignment.
void ContentInfo::SetSectionDescription(std::unique_ptr<MediaContentDescription> desc) {
  description_owned_ = std::move(desc);
  description = description_owned_.get();
}

// The pointer refers into content_names_ and is invalidated by later appends or erases.
const std::string* SectionGroup::LeadName() const {
  return content_names_.empty() ? nullptr : &content_names_[0];
}

bool SectionGroup::ContainsName(const std::string& name) const {
  return std::find(content_names_.begin(), content_names_.end(), name) != content_names_.end();
}

void SectionGroup::AppendName(const std::string& name) {
  if (!ContainsName(name)) content_names_.push_back(name);
}

void SectionGroup::AppendNames(const std::vector<std::string>& names) {
  // The set starts with the current names and grows as names are added, so duplicates inside
  // `names` are dropped too: existing {"0"} plus {"1","0","1"} gives {"0","1"}.
  std::unordered_set<std::string> present(content_names_.begin(), content_names_.end());
  for (const std::string& name : names) {
    if (present.insert(name).second) content_names_.push_back(name);
  }
}

bool SectionGroup::EraseName(const std::string& name) {
  auto it = std::find(content_names_.begin(), content_names_.end(), name);
  if (it == content_names_.end()) return false;
  content_names_.erase(it);
  return true;
}

SessionDescription::SessionDescription() = default;
SessionDescription::~SessionDescription() = default;

// AppendSection does not check that names are unique, so the first section with that name wins.
const ContentInfo* SessionDescription::FindSection(const std::string& name) const {
  for (const ContentInfo& content : contents_) {
    if (content.name == name) return &content;
  }
  return nullptr;
}

ContentInfo* SessionDescription::FindSection(const std::string& name) {
  for (ContentInfo& content : contents_) {
    if (content.name == name) return &content;
  }
  return nullptr;
}

void SessionDescription::AppendSection(const std::string& name,
                                       ContentProtocol type,
                                       std::unique_ptr<MediaContentDescription> description) {
  AppendSection(name, type, false, false, std::move(description));
}

void SessionDescription::AppendSection(const std::string& name,
                                       ContentProtocol type,
                                       bool rejected,
                                       std::unique_ptr<MediaContentDescription> description) {
  AppendSection(name, type, rejected, false, std::move(description));
}

void SessionDescription::AppendSection(const std::string& name,
                                       ContentProtocol type,
                                       bool rejected,
                                       bool bundle_only,
                                       std::unique_ptr<MediaContentDescription> description) {
  ContentInfo content(type);
  content.name = name;
  content.rejected = rejected;
  content.bundle_only = bundle_only;
  // With the session flag set, a new section starts in kSession mode. A null description is
  // allowed and is stored as null.
  if (description && extmap_allow_mixed_) {
    description->SetExtmapAllowMixedMode(ExtmapMixedMode::kSession);
  }
  content.SetSectionDescription(std::move(description));
  // push_back may reallocate, which invalidates ContentInfo pointers returned earlier by
  // FindSection.
  contents_.push_back(std::move(content));
}

const TransportInfo* SessionDescription::FindTransportInfo(const std::string& name) const {
  for (const TransportInfo& info : transport_infos_) {
    if (info.content_name == name) return &info;
  }
  return nullptr;
}

TransportInfo* SessionDescription::FindTransportInfo(const std::string& name) {
  for (TransportInfo& info : transport_infos_) {
    if (info.content_name == name) return &info;
  }
  return nullptr;
}

bool SessionDescription::ContainsGroup(const std::string& semantics) const {
  return FindGroup(semantics) != nullptr;
}

// AppendGroup does not deduplicate, so a later group with the same semantics is never returned.
const SectionGroup* SessionDescription::FindGroup(const std::string& semantics) const {
  for (const SectionGroup& group : content_groups_) {
    if (group.semantics() == semantics) return &group;
  }
  return nullptr;
}

// Trace: true sets every section to kSession. False skips sections in kMedia and sets the rest to
// kNone. Sections with a null description are skipped, and media_description adopts any raw
// assignment first.
void SessionDescription::SetExtmapAllowMixed(bool supported) {
  extmap_allow_mixed_ = supported;
  for (ContentInfo& content : contents_) {
    MediaContentDescription* desc = content.media_description();
    if (!desc) continue;
    if (supported || desc->GetExtmapAllowMixedMode() != ExtmapMixedMode::kMedia) {
      desc->SetExtmapAllowMixedMode(supported ? ExtmapMixedMode::kSession
                                              : ExtmapMixedMode::kNone);
    }
  }
}

// A null content or a null description yields false.
bool IsMediaContentOfType(const ContentInfo* content, MediaType type) {
  if (!content) return false;
  const MediaContentDescription* desc = content->media_description();
  return desc && desc->GetType() == type;
}

bool IsAudioSection(const ContentInfo* content) {
  return IsMediaContentOfType(content, MEDIA_TYPE_AUDIO);
}

bool IsVideoSection(const ContentInfo* content) {
  return IsMediaContentOfType(content, MEDIA_TYPE_VIDEO);
}

const ContentInfo* FirstSectionOfType(const ContentInfos& contents, MediaType type) {
  for (const ContentInfo& content : contents) {
    if (IsMediaContentOfType(&content, type)) return &content;
  }
  return nullptr;
}

const ContentInfo* FirstAudioSection(const ContentInfos& contents) {
  return FirstSectionOfType(contents, MEDIA_TYPE_AUDIO);
}
const ContentInfo* FirstVideoSection(const ContentInfos& contents) {
  return FirstSectionOfType(contents, MEDIA_TYPE_VIDEO);
}
const ContentInfo* FirstDataSection(const ContentInfos& contents) {
  return FirstSectionOfType(contents, MEDIA_TYPE_DATA);
}

const MediaContentDescription* FirstDescriptionOfType(const SessionDescription* session,
                                                      MediaType type) {
  if (!session) return nullptr;
  const ContentInfo* content = FirstSectionOfType(session->contents(), type);
  return content ? content->media_description() : nullptr;
}

const AudioContentDescription* FirstAudioDescription(const SessionDescription* session) {
  const MediaContentDescription* d = FirstDescriptionOfType(session, MEDIA_TYPE_AUDIO);
  return d ? d->AsAudio() : nullptr;
}
const VideoContentDescription* FirstVideoDescription(const SessionDescription* session) {
  const MediaContentDescription* d = FirstDescriptionOfType(session, MEDIA_TYPE_VIDEO);
  return d ? d->AsVideo() : nullptr;
}
// The RTP and SCTP variants both take the first data section. If that section is of the other
// kind, the result is null even when a later section would match.
const RtpDataContentDescription* FirstRtpDataDescription(const SessionDescription* session) {
  const MediaContentDescription* d = FirstDescriptionOfType(session, MEDIA_TYPE_DATA);
  return d ? d->AsRtpData() : nullptr;
}
const SctpDataContentDescription* FirstSctpDataDescription(const SessionDescription* session) {
  const MediaContentDescription* d = FirstDescriptionOfType(session, MEDIA_TYPE_DATA);
  return d ? d->AsSctp() : nullptr;
}

}  // namespace rtcmedia
