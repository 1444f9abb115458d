/*
 * Codec and RTP header-extension negotiation for offers and answers, in generic forms that serve
 * audio, video and data codecs through thin typed overloads. MatchCodecT is the shared matching
 * step: for non-audio kinds an "rtx" codec matches only when the codecs its associated payload
 * types point at match too. MergeCodecListT adds reference codecs missing from an offer and
 * reserves payload types for them, placing rtx after the codecs it depends on. NegotiateCodecsT
 * builds an answer that keeps the local order but takes ids and names from the offer. The
 * extension helpers do the same for header extensions, sharing ids through the all_* lists and the
 * used-id registry.
 */
#include "pc/codec_negotiation.h"

#include <algorithm>
#include <map>

#include "absl/strings/match.h"
#include "media/base/h264_profile_level_id.h"
#include "rtc_base/logging.h"

namespace rtcmedia {
namespace {

// Codec names are compared with CodecNameIs, so "RTX" or "h264" match too.
constexpr char kRtxName[] = "rtx";
constexpr char kH264Name[] = "H264";
constexpr char kProfileLevelId[] = "profile-level-id";

// False only for AudioCodec: audio rtx is matched by name and parameters alone, and is merged in
// the first pass.
template <class C>
constexpr bool kRtxByAssociatedCodec = !std::is_same<C, AudioCodec>::value;

// First codec with the id, or null; reference lists are searched this way to resolve apt values.
template <class C>
const C* FindByIdT(const std::vector<C>& codecs, int id) {
  for (const C& c : codecs)
    if (c.id == id) return &c;
  return nullptr;
}

// Returns the first candidate that codec.Matches, copying it to found if found is non-null;
// codec's own apt is resolved in reference, so reference must be the list codec came from.
template <class C>
bool MatchCodecT(const std::vector<C>& reference,
                 const std::vector<C>& candidates,
                 const C& codec,
                 C* found) {
  for (const C& candidate : candidates) {
    if (!codec.Matches(candidate)) continue;
    // For rtx, both apt values must exist, resolve in their own lists, and the resolved codecs
    // must match; otherwise the loop moves on to the next candidate.
    if (kRtxByAssociatedCodec<C> && CodecNameIs(codec, kRtxName)) {
      int apt1 = 0;
      int apt2 = 0;
      if (!codec.GetParam(kCodecParamAssociatedPayloadType, &apt1) ||
          !candidate.GetParam(kCodecParamAssociatedPayloadType, &apt2)) {
        RTC_LOG(LS_WARNING) << "RTX missing associated payload type. " << codec.ToString() << " "
                            << candidate.ToString();
        continue;
      }
      const C* associated1 = FindByIdT(reference, apt1);
      const C* associated2 = FindByIdT(candidates, apt2);
      if (associated1 == nullptr || associated2 == nullptr ||
          !associated1->Matches(*associated2)) {
        continue;
      }
    }
    if (found) *found = candidate;
    return true;
  }
  return false;
}

// Appends to offered each reference codec it lacks, with an id from used; a codec whose
// reservation fails is skipped with a warning and the rest go on.
template <class C>
void MergeCodecListT(const std::vector<C>& reference, std::vector<C>* offered, UsedPayloadTypes* used) {
  // First pass: everything but the "rtx" codecs that must follow their codec.
  for (const C& codec : reference) {
    // Non-audio rtx is deferred because its apt must point at the id its codec ends up with in
    // offered.
    const bool deferred = kRtxByAssociatedCodec<C> && CodecNameIs(codec, kRtxName);
    if (!deferred && !MatchCodecT(reference, *offered, codec, static_cast<C*>(nullptr))) {
      C copy = codec;
      if (!used->ReserveId(&copy)) {
        RTC_LOG(LS_WARNING) << "Payload types exhausted, leaving out " << codec.ToString();
        continue;
      }
      offered->push_back(copy);
      RTC_LOG(LS_SENSITIVE) << "Success Add offer Codec " << codec.ToString();
    } else {
      // Also logged for the deferred rtx entries and for codecs already present.
      RTC_LOG(LS_SENSITIVE) << "Failed Add offer Codec " << codec.ToString();
    }
  }
  // Second pass: "rtx" re-pointed at the payload type its codec got above.
  for (const C& rtx : reference) {
    // Audio rtx already placed in the first pass is found by the match below and skipped.
    if (!CodecNameIs(rtx, kRtxName)) continue;
    if (MatchCodecT(reference, *offered, rtx, static_cast<C*>(nullptr))) continue;
    std::string apt_text;
    // The text form is read first only so the warnings below can print it.
    if (!rtx.GetParam(kCodecParamAssociatedPayloadType, &apt_text)) {
      RTC_LOG(LS_WARNING) << "RTX codec " << rtx.name << " is missing an associated payload type.";
      continue;
    }
    int apt = 0;
    if (!rtx.GetParam(kCodecParamAssociatedPayloadType, &apt)) {
      RTC_LOG(LS_WARNING) << "Couldn't convert payload type " << apt_text << " of RTX codec "
                          << rtx.name << " to an integer.";
      continue;
    }
    const C* associated = FindByIdT(reference, apt);
    if (associated == nullptr) {
      RTC_LOG(LS_WARNING) << "Couldn't find associated codec with payload type " << apt_text
                          << " for RTX codec " << rtx.name << ".";
      continue;
    }
    C matching;
    // The associated codec is looked up in offered so its offered id can be used; for example
    // reference VP8 96 with rtx apt=96, offered VP8 as 100, gives rtx apt=100.
    if (!MatchCodecT(reference, *offered, *associated, &matching)) {
      RTC_LOG(LS_WARNING) << "Couldn't find matching " << associated->name << " codec.";
      continue;
    }
    C copy = rtx;
    copy.SetParam(kCodecParamAssociatedPayloadType, std::to_string(matching.id));
    if (!used->ReserveId(&copy)) {
      RTC_LOG(LS_WARNING) << "Payload types exhausted, leaving out " << rtx.ToString();
      continue;
    }
    offered->push_back(copy);
  }
}

// Non-template overload, so VideoCodec arguments pick it over the no-op template below.
void NegotiatePacketization(const VideoCodec& local, const VideoCodec& offered, VideoCodec* out) {
  out->packetization = VideoCodec::IntersectPacketization(local, offered);
}
template <class C>
void NegotiatePacketization(const C&, const C&, C*) {}

// Walks local in its own order and, for each codec the offer matches, emits an answer codec built
// from the local one.
template <class C>
void NegotiateCodecsT(const std::vector<C>& local,
                      const std::vector<C>& offered,
                      std::vector<C>* result,
                      bool keep_offer_order) {
  for (const C& ours : local) {
    C theirs;
    if (!MatchCodecT(local, offered, ours, &theirs)) continue;
    C negotiated = ours;
    // Feedback is narrowed to what both sides list.
    negotiated.IntersectFeedbackParams(theirs);
    NegotiatePacketization(ours, theirs, &negotiated);
    if (kRtxByAssociatedCodec<C> && CodecNameIs(ours, kRtxName)) {
      // The local apt is replaced by the offer's, which already refers to the offer's ids.
      negotiated.params.erase(kCodecParamAssociatedPayloadType);
      std::string apt;
      if (theirs.GetParam(kCodecParamAssociatedPayloadType, &apt))
        negotiated.SetParam(kCodecParamAssociatedPayloadType, apt);
    }
    if (CodecNameIs(ours, kH264Name)) {
      vrtc::H264CodecParameterMap answer_params;
      vrtc::H264GenerateProfileLevelIdForAnswer(ours.params, theirs.params, &answer_params);
      auto it = answer_params.find(kProfileLevelId);
      if (it != answer_params.end()) negotiated.SetParam(kProfileLevelId, it->second);
    }
    // The offer's id and name win, so the answer uses the payload type the offerer chose.
    negotiated.id = theirs.id;
    negotiated.name = theirs.name;
    result->push_back(negotiated);
  }
  // Ranks follow offer position, from size+1 down, and sort descending; for example offered ids
  // 100, 96, 97 get ranks 4, 3, 2 and the result is reordered to that order.
  if (keep_offer_order) {
    std::map<int, int> rank;
    int next = static_cast<int>(offered.size()) + 1;
    for (const C& c : offered) rank[c.id] = next--;
    auto rank_of = [&rank](int id) {
      auto it = rank.find(id);
      return it == rank.end() ? 0 : it->second;
    };
    std::sort(result->begin(), result->end(), [&rank_of](const C& a, const C& b) {
      return rank_of(a.id) > rank_of(b.id);
    });
  }
}

}  // namespace

// Case-insensitive comparison of the codec name.
bool CodecNameIs(const Codec& codec, const char* name) {
  return absl::EqualsIgnoreCase(codec.name, name);
}

bool MatchCodec(const std::vector<AudioCodec>& reference,
                const std::vector<AudioCodec>& candidates,
                const AudioCodec& codec,
                AudioCodec* found) {
  return MatchCodecT(reference, candidates, codec, found);
}
bool MatchCodec(const std::vector<VideoCodec>& reference,
                const std::vector<VideoCodec>& candidates,
                const VideoCodec& codec,
                VideoCodec* found) {
  return MatchCodecT(reference, candidates, codec, found);
}
bool MatchCodec(const std::vector<RtpDataCodec>& reference,
                const std::vector<RtpDataCodec>& candidates,
                const RtpDataCodec& codec,
                RtpDataCodec* found) {
  return MatchCodecT(reference, candidates, codec, found);
}

void MergeCodecList(const std::vector<AudioCodec>& reference,
                    std::vector<AudioCodec>* offered,
                    UsedPayloadTypes* used) {
  MergeCodecListT(reference, offered, used);
}
void MergeCodecList(const std::vector<VideoCodec>& reference,
                    std::vector<VideoCodec>* offered,
                    UsedPayloadTypes* used) {
  MergeCodecListT(reference, offered, used);
}
void MergeCodecList(const std::vector<RtpDataCodec>& reference,
                    std::vector<RtpDataCodec>* offered,
                    UsedPayloadTypes* used) {
  MergeCodecListT(reference, offered, used);
}

void NegotiateCodecs(const std::vector<AudioCodec>& local,
                     const std::vector<AudioCodec>& offered,
                     std::vector<AudioCodec>* result,
                     bool keep_offer_order) {
  NegotiateCodecsT(local, offered, result, keep_offer_order);
}
void NegotiateCodecs(const std::vector<VideoCodec>& local,
                     const std::vector<VideoCodec>& offered,
                     std::vector<VideoCodec>* result,
                     bool keep_offer_order) {
  NegotiateCodecsT(local, offered, result, keep_offer_order);
}
void NegotiateCodecs(const std::vector<RtpDataCodec>& local,
                     const std::vector<RtpDataCodec>& offered,
                     std::vector<RtpDataCodec>* result,
                     bool keep_offer_order) {
  NegotiateCodecsT(local, offered, result, keep_offer_order);
}

// First entry with the same URI and the same encrypt flag wins.
bool FindByUriAndEncryption(const std::vector<vrtc::RtpExtension>& extensions,
                            const vrtc::RtpExtension& extension,
                            vrtc::RtpExtension* found) {
  for (const vrtc::RtpExtension& e : extensions) {
    if (e.uri == extension.uri && e.encrypt == extension.encrypt) {
      if (found) *found = e;
      return true;
    }
  }
  return false;
}

// With prefer_encrypted false, the first entry with the URI is returned; when true, the first
// encrypted one, and if there is none, the last unencrypted one seen.
bool FindByUriPreferEncrypted(const std::vector<vrtc::RtpExtension>& extensions,
                              const std::string& uri,
                              bool prefer_encrypted,
                              vrtc::RtpExtension* found) {
  const vrtc::RtpExtension* unencrypted = nullptr;
  for (const vrtc::RtpExtension& e : extensions) {
    if (e.uri != uri) continue;
    if (!prefer_encrypted || e.encrypt) {
      if (found) *found = e;
      return true;
    }
    unencrypted = &e;
  }
  if (unencrypted == nullptr) return false;
  if (found) *found = *unencrypted;
  return true;
}

// Adds to offered each reference extension it lacks; an extension already in the shared all_* list
// reuses that id, so the same URI gets one id across media sections.
void MergeHeaderExtensions(const std::vector<vrtc::RtpExtension>& reference,
                           std::vector<vrtc::RtpExtension>* offered,
                           std::vector<vrtc::RtpExtension>* all_unencrypted,
                           std::vector<vrtc::RtpExtension>* all_encrypted,
                           UsedRtpHeaderExtensionIds* used_ids) {
  for (const vrtc::RtpExtension& extension : reference) {
    if (FindByUriAndEncryption(*offered, extension, nullptr)) continue;
    std::vector<vrtc::RtpExtension>* all = extension.encrypt ? all_encrypted : all_unencrypted;
    vrtc::RtpExtension existing;
    if (FindByUriAndEncryption(*all, extension, &existing)) {
      offered->push_back(existing);
      continue;
    }
    vrtc::RtpExtension copy = extension;
    // Only new extensions take an id from used_ids, and they are recorded in both lists.
    if (!used_ids->ReserveId(&copy)) {
      RTC_LOG(LS_WARNING) << "Header extension ids exhausted, leaving out " << extension.ToString();
      continue;
    }
    all->push_back(copy);
    offered->push_back(copy);
  }
}

// Appends an encrypted twin for each unencrypted extension in offered that supports encryption and
// has none yet, reusing an id from all_encrypted when one exists.
void AddEncryptedVersions(std::vector<vrtc::RtpExtension>* offered,
                          std::vector<vrtc::RtpExtension>* all_encrypted,
                          UsedRtpHeaderExtensionIds* used_ids) {
  std::vector<vrtc::RtpExtension> collected;
  for (const vrtc::RtpExtension& extension : *offered) {
    if (extension.encrypt || !vrtc::RtpExtension::IsEncryptionSupported(extension.uri)) continue;
    vrtc::RtpExtension present;
    if (FindByUriPreferEncrypted(*offered, extension.uri, true, &present) && present.encrypt)
      continue;
    vrtc::RtpExtension existing;
    vrtc::RtpExtension wanted = extension;
    wanted.encrypt = true;
    if (FindByUriAndEncryption(*all_encrypted, wanted, &existing)) {
      collected.push_back(existing);
      continue;
    }
    if (!used_ids->ReserveId(&wanted)) {
      RTC_LOG(LS_WARNING) << "Header extension ids exhausted, leaving out " << wanted.ToString();
      continue;
    }
    all_encrypted->push_back(wanted);
    collected.push_back(wanted);
  }
  // Twins are gathered first and appended after the loop, since pushing into offered while
  // iterating it would invalidate the iterator.
  offered->insert(offered->end(), collected.begin(), collected.end());
}

// Keeps local order and offer entries; when the offer carries transport sequence number v2, v1 is
// dropped and v2 is appended once at the end, whether or not local lists it.
void NegotiateHeaderExtensions(const std::vector<vrtc::RtpExtension>& local,
                               const std::vector<vrtc::RtpExtension>& offered,
                               bool prefer_encrypted,
                               std::vector<vrtc::RtpExtension>* result) {
  const vrtc::RtpExtension* tcc_v2 =
      vrtc::RtpExtension::FindByUri(offered, vrtc::RtpExtension::kTransportSequenceNumberV2Uri);
  for (const vrtc::RtpExtension& ours : local) {
    vrtc::RtpExtension theirs;
    if (!FindByUriPreferEncrypted(offered, ours.uri, prefer_encrypted, &theirs)) continue;
    if (tcc_v2 != nullptr && ours.uri == vrtc::RtpExtension::kTransportSequenceNumberUri) continue;
    // Version 2 is appended once, at the end.
    if (tcc_v2 != nullptr && ours.uri == vrtc::RtpExtension::kTransportSequenceNumberV2Uri) continue;
    result->push_back(theirs);
  }
  if (tcc_v2 != nullptr) result->push_back(*tcc_v2);
}

}  // namespace rtcmedia
