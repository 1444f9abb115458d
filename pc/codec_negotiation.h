// How offers and answers put codec and header-extension lists together:
// matching a codec against a list (with "rtx" matched by what it repairs),
// merging supported or offered codecs into the list being built (sharing one
// payload-type space, re-pointing "rtx" to its codec's new payload type),
// merging header extensions (same URI, same id in every section), adding
// encrypted variants, and negotiating codecs and header extensions for an
// answer.
//
//   rtcmedia::UsedPayloadTypes used;
//   std::vector<rtcmedia::VideoCodec> offer_codecs;
//   rtcmedia::MergeCodecList(supported_video, &offer_codecs, &used);
//   std::vector<rtcmedia::VideoCodec> answer;
//   rtcmedia::NegotiateCodecs(local, offered, &answer, /*keep_offer_order=*/true);
#ifndef PC_CODEC_NEGOTIATION_H_
#define PC_CODEC_NEGOTIATION_H_

#include <string>
#include <type_traits>
#include <vector>

#include "api/rtp_parameters.h"
#include "media/base/codec.h"
#include "pc/used_ids.h"

namespace rtcmedia {

// Ignoring ASCII case.
bool CodecNameIs(const Codec& codec, const char* name);

// The first codec of `candidates` that matches `codec` (taken from
// `reference`). For video and RTP data an "rtx" codec also needs both "apt"
// values to name matching codecs of their own lists.
bool MatchCodec(const std::vector<AudioCodec>& reference,
                const std::vector<AudioCodec>& candidates,
                const AudioCodec& codec,
                AudioCodec* found);
bool MatchCodec(const std::vector<VideoCodec>& reference,
                const std::vector<VideoCodec>& candidates,
                const VideoCodec& codec,
                VideoCodec* found);
bool MatchCodec(const std::vector<RtpDataCodec>& reference,
                const std::vector<RtpDataCodec>& candidates,
                const RtpDataCodec& codec,
                RtpDataCodec* found);

// Appends the codecs of `reference` that `offered` has no match for, each
// with a payload type from `used` (its own when free). Video and RTP-data
// "rtx" codecs come last, pointed at the payload type their codec got.
void MergeCodecList(const std::vector<AudioCodec>& reference,
                    std::vector<AudioCodec>* offered,
                    UsedPayloadTypes* used);
void MergeCodecList(const std::vector<VideoCodec>& reference,
                    std::vector<VideoCodec>* offered,
                    UsedPayloadTypes* used);
void MergeCodecList(const std::vector<RtpDataCodec>& reference,
                    std::vector<RtpDataCodec>* offered,
                    UsedPayloadTypes* used);

// Our codecs that the offer has, with the offer's payload types and names;
// with `keep_offer_order` in the offer's order.
void NegotiateCodecs(const std::vector<AudioCodec>& local,
                     const std::vector<AudioCodec>& offered,
                     std::vector<AudioCodec>* result,
                     bool keep_offer_order);
void NegotiateCodecs(const std::vector<VideoCodec>& local,
                     const std::vector<VideoCodec>& offered,
                     std::vector<VideoCodec>* result,
                     bool keep_offer_order);
void NegotiateCodecs(const std::vector<RtpDataCodec>& local,
                     const std::vector<RtpDataCodec>& offered,
                     std::vector<RtpDataCodec>* result,
                     bool keep_offer_order);

// First entry with the extension's URI and encryption flag.
bool FindByUriAndEncryption(const std::vector<vrtc::RtpExtension>& extensions,
                            const vrtc::RtpExtension& extension,
                            vrtc::RtpExtension* found);
// Without preference the first entry with `uri`; with it the first encrypted
// one, else the last unencrypted one.
bool FindByUriPreferEncrypted(const std::vector<vrtc::RtpExtension>& extensions,
                              const std::string& uri,
                              bool prefer_encrypted,
                              vrtc::RtpExtension* found);

void MergeHeaderExtensions(const std::vector<vrtc::RtpExtension>& reference,
                           std::vector<vrtc::RtpExtension>* offered,
                           std::vector<vrtc::RtpExtension>* all_unencrypted,
                           std::vector<vrtc::RtpExtension>* all_encrypted,
                           UsedRtpHeaderExtensionIds* used_ids);

void AddEncryptedVersions(std::vector<vrtc::RtpExtension>* offered,
                          std::vector<vrtc::RtpExtension>* all_encrypted,
                          UsedRtpHeaderExtensionIds* used_ids);

// The offered entries of our extensions (offerer's ids); the draft
// transport-wide-cc form gives way to version 2 when that is offered, and an
// offered version 2 always ends the list.
void NegotiateHeaderExtensions(const std::vector<vrtc::RtpExtension>& local,
                               const std::vector<vrtc::RtpExtension>& offered,
                               bool prefer_encrypted,
                               std::vector<vrtc::RtpExtension>* result);

}  // namespace rtcmedia

#endif  // PC_CODEC_NEGOTIATION_H_
