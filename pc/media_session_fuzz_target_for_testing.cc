/*
 * Reads arbitrary text as a remote SDP offer and, when it parses, answers it twice with factories
 * built from one fixed capability set. The first pass has SDES keying enabled and no DTLS
 * certificate; the second has a DTLS certificate with SDES disabled. Section options come from the
 * offer itself, one sendrecv sender per section, so every offered section has a matching option.
 * Each answer that is made must keep the offer's section count, be taken into a JSEP answer and,
 * when its written SDP is non-empty, parse back. Any break calls abort so the fuzzer records the
 * input.
 */
#include "pc/media_session_fuzz_target_for_testing.h"

#include <cstdlib>
#include <memory>

#include "pc/jsep_session_description.h"
#include "pc/media_session.h"
#include "pc/sdp_serializer.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/unique_id_generator.h"

namespace vrtc {
namespace media_session_fuzz {
namespace {

using vrtc::RtpExtension;

// Fixed capabilities: opus with an RTX at 105 pointing to 111, VP8 and H264 each with an RTX, and
// distinct extension ids per media kind.
rtcmedia::MediaCapabilities Capabilities() {
  rtcmedia::MediaCapabilities caps;
  rtcmedia::AudioCodec rtx(105, "rtx", 48000, 0, 1);
  rtx.SetParam("apt", 111);
  caps.audio_send_codecs = {rtcmedia::AudioCodec(111, "opus", 48000, 0, 2),
                            rtcmedia::AudioCodec(0, "PCMU", 8000, 0, 1),
                            rtcmedia::AudioCodec(13, "CN", 8000, 0, 1), rtx};
  caps.audio_recv_codecs = caps.audio_send_codecs;
  rtcmedia::VideoCodec h264(102, "H264");
  h264.SetParam("profile-level-id", "42e01f");
  caps.video_codecs = {rtcmedia::VideoCodec(96, "VP8"), rtcmedia::VideoCodec::CreateRtxCodec(97, 96),
                       h264, rtcmedia::VideoCodec::CreateRtxCodec(98, 102),
                       rtcmedia::VideoCodec(119, "rs-fec")};
  caps.audio_rtp_extensions = {RtpExtension(RtpExtension::kAudioLevelUri, 1),
                               RtpExtension(RtpExtension::kTransportSequenceNumberUri, 3)};
  caps.video_rtp_extensions = {RtpExtension(RtpExtension::kTransportSequenceNumberV2Uri, 5),
                               RtpExtension(RtpExtension::kVideoRotationUri, 4)};
  caps.rtp_data_codecs = {rtcmedia::RtpDataCodec(109, "vrtc-data")};
  return caps;
}

}  // namespace

int AnswerRemoteOffer(const std::string& sdp) {
  JsepSessionDescription offer(SdpType::kOffer);
  SdpReadError error;
  // Unparseable input is not an error here; it just yields zero answers.
  if (!SdpToSessionDescription(sdp, &offer, &error)) return 0;
  const rtcmedia::SessionDescription* desc = offer.description();
  rtcmedia::OfferAnswerOptions options;
  options.bundle_enabled = true;
  options.rtcp_cname = "fuzz";
  options.data_channel_kind = rtcmedia::DCT_SCTP;
  int track = 0;
  for (const rtcmedia::ContentInfo& content : desc->contents()) {
    const rtcmedia::MediaContentDescription* media = content.media_description();
    // A section without a media description is answered as a data section.
    rtcmedia::SectionOptions section(media ? media->GetType() : rtcmedia::MEDIA_TYPE_DATA,
                                     content.name, RtpTransceiverDirection::kSendRecv);
    // Track ids run t0, t1, … so each section gets a distinct sender, all in stream "s".
    section.AddSingleStreamSender("t" + std::to_string(track++), {"s"});
    options.section_options.push_back(section);
  }
  // Static, so the costly ECDSA identity is made once per process and reused by every input.
  static const rtc::scoped_refptr<rtc::RTCCertificate> certificate =
      rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("fuzz", rtc::KeyParams::ECDSA()));
  int answered = 0;
  for (bool dtls : {false, true}) {
    rtcmedia::TransportDescriptionFactory tdf;
    if (dtls) {
      tdf.set_certificate(certificate);
      tdf.set_secure(rtcmedia::SEC_ENABLED);
    }
    rtc::UniqueRandomIdGenerator ssrcs;
    rtcmedia::OfferAnswerFactory factory(Capabilities(), &tdf, &ssrcs);
    // SDES is enabled only on the pass without DTLS, so each pass exercises one keying method.
    factory.set_secure(dtls ? rtcmedia::SEC_DISABLED : rtcmedia::SEC_ENABLED);
    std::unique_ptr<rtcmedia::SessionDescription> answer =
        factory.CreateAnswer(desc, options, nullptr);
    // A refused answer is allowed; only answers that are made are checked.
    if (!answer) continue;
    ++answered;
    // An answer must have exactly one section per offered section.
    if (answer->contents().size() != desc->contents().size()) abort();
    JsepSessionDescription jsep(SdpType::kAnswer);
    if (!jsep.TakeDescription(std::move(answer), "1", "2")) abort();
    const std::string text = SessionDescriptionToSdp(jsep);
    JsepSessionDescription again(SdpType::kAnswer);
    // Only non-empty written text must read back as an answer.
    if (!text.empty() && !SdpToSessionDescription(text, &again, &error)) abort();
  }
  return answered;
}

}  // namespace media_session_fuzz
}  // namespace vrtc
