/*
 * Implements the payload-type table as a std::map from type to DecoderInfo. Each DecoderInfo makes
 * its speech decoder through the shared factory on first use and can drop it again. The active
 * speech and comfort-noise types are plain ints, with -1 for none. Remove, Reset and RemoveAll
 * clear an active type whose entry goes, which SetActiveDecoder relies on through its DCHECK. The
 * single comfort-noise decoder is made lazily and replaced only when the active comfort-noise type
 * switches. SetCodecs diffs a new map against the table, removing changed entries before adding
 * new ones.
 */
#include "modules/audio_coding/neteq/decoder_database.h"

#include <utility>

#include "absl/strings/match.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

// Names are compared ignoring case, so "cn" and "CN" both give a comfort-noise entry that keeps
// its clock rate. The subtype is fixed here once.
DecoderDatabase::DecoderInfo::DecoderInfo(const SdpAudioFormat& audio_format,
                                          absl::optional<AudioCodecPairId> codec_pair_id,
                                          AudioDecoderFactory* factory)
    : name_(audio_format.name),
      audio_format_(audio_format),
      codec_pair_id_(codec_pair_id),
      factory_(factory),
      cng_sample_rate_hz_(absl::EqualsIgnoreCase(audio_format.name, "CN")
                              ? absl::optional<int>(audio_format.clockrate_hz)
                              : absl::nullopt),
      subtype_(SubtypeFromFormat(audio_format)) {}

DecoderDatabase::DecoderInfo::DecoderInfo(DecoderInfo&&) = default;
DecoderDatabase::DecoderInfo::~DecoderInfo() = default;

// Only speech entries make decoders. A factory that returns null leaves decoder_ empty, so every
// later call asks the factory again. decoder_ is mutable so this const getter can cache.
AudioDecoder* DecoderDatabase::DecoderInfo::GetDecoder() const {
  if (subtype_ != Subtype::kNormal) return nullptr;
  if (!decoder_) decoder_ = factory_->MakeAudioDecoder(audio_format_, codec_pair_id_);
  return decoder_.get();
}

// For a speech entry, asking the rate makes its decoder as a side effect. The decoder's rate can
// differ from the format: G.722 registered at 8000 reports 16000 once made. An entry the factory
// cannot decode, such as opus at 48000, reports the format's 48000.
int DecoderDatabase::DecoderInfo::SampleRateHz() const {
  if (cng_sample_rate_hz_) return *cng_sample_rate_hz_;
  const AudioDecoder* decoder = GetDecoder();
  return decoder != nullptr ? decoder->SampleRateHz() : audio_format_.clockrate_hz;
}

bool DecoderDatabase::DecoderInfo::IsType(const std::string& name) const {
  return absl::EqualsIgnoreCase(audio_format_.name, name);
}

DecoderDatabase::DecoderInfo::Subtype DecoderDatabase::DecoderInfo::SubtypeFromFormat(
    const SdpAudioFormat& format) {
  // Any other name, whether the factory knows it or not, counts as speech.
  if (absl::EqualsIgnoreCase(format.name, "CN")) return Subtype::kComfortNoise;
  if (absl::EqualsIgnoreCase(format.name, "telephone-event")) return Subtype::kDtmf;
  if (absl::EqualsIgnoreCase(format.name, "red")) return Subtype::kRed;
  return Subtype::kNormal;
}

DecoderDatabase::DecoderDatabase(
    const ::NORVANE_NAMESPACE(rtc)::scoped_refptr<AudioDecoderFactory>& decoder_factory,
    absl::optional<AudioCodecPairId> codec_pair_id)
    : decoder_factory_(decoder_factory), codec_pair_id_(codec_pair_id) {}

DecoderDatabase::~DecoderDatabase() = default;

bool DecoderDatabase::Empty() const {
  return decoders_.empty();
}

int DecoderDatabase::Size() const {
  return static_cast<int>(decoders_.size());
}

// The comfort-noise decoder object is kept, so a later SetActiveCngDecoder from this cleared state
// reuses it.
void DecoderDatabase::Reset() {
  decoders_.clear();
  active_decoder_type_ = -1;
  active_cng_decoder_type_ = -1;
}

// Removals are collected first and done after the loop, since erasing from decoders_ while
// iterating it would invalidate the iterator; types come out ascending, in map order. Example:
// table {0, 9, 13}, and the new map drops 0, changes 9's clock rate, keeps 13 and adds 8. The call
// returns {0, 9}, then adds 8 and the new 9, leaving three entries.
std::vector<int> DecoderDatabase::SetCodecs(const std::map<int, SdpAudioFormat>& codecs) {
  std::vector<int> changed_payload_types;
  for (const auto& entry : decoders_) {
    const auto it = codecs.find(entry.first);
    if (it == codecs.end() || it->second != entry.second.GetFormat())
      changed_payload_types.push_back(entry.first);
  }
  // Remove also clears an active type that changed, so an active decoder does not survive a format
  // change.
  for (const int payload_type : changed_payload_types) Remove(static_cast<uint8_t>(payload_type));

  for (const auto& codec : codecs) {
    // Types outside 0..127 cannot be registered; RegisterPayload refuses
    // them as it refuses a type already in the table (unchanged entries).
    if (codec.first < 0 || codec.first > 127) continue;
    const uint8_t payload_type = static_cast<uint8_t>(codec.first);
    // An unchanged type is still present here and keeps the decoder it made.
    if (decoders_.count(payload_type) == 0) {
      decoders_.emplace(payload_type,
                        DecoderInfo(codec.second, codec_pair_id_, decoder_factory_.get()));
    }
  }
  return changed_payload_types;
}

int DecoderDatabase::RegisterPayload(int rtp_payload_type, const SdpAudioFormat& audio_format) {
  if (rtp_payload_type < 0 || rtp_payload_type > 0x7F) return kInvalidRtpPayloadType;
  // The DecoderInfo is built before emplace knows whether the key is free. On a duplicate it is
  // discarded and the first registration stays.
  const auto ret = decoders_.emplace(
      static_cast<uint8_t>(rtp_payload_type),
      DecoderInfo(audio_format, codec_pair_id_, decoder_factory_.get()));
  if (!ret.second) return kDecoderExists;
  return kOK;
}

int DecoderDatabase::Remove(uint8_t rtp_payload_type) {
  // Erasing the entry destroys any decoder it made.
  if (decoders_.erase(rtp_payload_type) == 0) return kDecoderNotFound;
  if (active_decoder_type_ == rtp_payload_type) active_decoder_type_ = -1;
  if (active_cng_decoder_type_ == rtp_payload_type) active_cng_decoder_type_ = -1;
  return kOK;
}

void DecoderDatabase::RemoveAll() {
  decoders_.clear();
  active_decoder_type_ = -1;
  active_cng_decoder_type_ = -1;
}

const DecoderDatabase::DecoderInfo* DecoderDatabase::GetDecoderInfo(
    uint8_t rtp_payload_type) const {
  const auto it = decoders_.find(rtp_payload_type);
  return it == decoders_.end() ? nullptr : &it->second;
}

// An unknown type returns before new_decoder is written, and a comfort-noise type aborts through
// RTC_CHECK. Activating the same type again reports false and keeps its decoder.
int DecoderDatabase::SetActiveDecoder(uint8_t rtp_payload_type, bool* new_decoder) {
  const DecoderInfo* info = GetDecoderInfo(rtp_payload_type);
  if (info == nullptr) return kDecoderNotFound;
  RTC_CHECK(!info->IsComfortNoise());
  *new_decoder = false;
  if (active_decoder_type_ < 0) {
    *new_decoder = true;
  } else if (active_decoder_type_ != rtp_payload_type) {
    // The previous decoder goes; its entry makes a fresh one when next used.
    const DecoderInfo* old_info = GetDecoderInfo(static_cast<uint8_t>(active_decoder_type_));
    // Remove clears the active type, so the old type is still in the table here.
    RTC_DCHECK(old_info);
    // Frees the old type's decoder; a later GetDecoder on that type makes a new one through the
    // factory.
    old_info->DropDecoder();
    *new_decoder = true;
  }
  active_decoder_type_ = rtp_payload_type;
  return kOK;
}

AudioDecoder* DecoderDatabase::GetActiveDecoder() const {
  // GetDecoder makes the active entry's decoder if it has none yet.
  if (active_decoder_type_ < 0) return nullptr;
  return GetDecoder(static_cast<uint8_t>(active_decoder_type_));
}

// The type is not checked to be comfort noise. The decoder object is reset only on a switch from
// one active type to another. After Remove or Reset cleared the active type, the old object is
// reused.
int DecoderDatabase::SetActiveCngDecoder(uint8_t rtp_payload_type) {
  if (GetDecoderInfo(rtp_payload_type) == nullptr) return kDecoderNotFound;
  if (active_cng_decoder_type_ >= 0 && active_cng_decoder_type_ != rtp_payload_type) {
    // Another comfort-noise type: its description does not carry over.
    active_cng_decoder_.reset();
  }
  active_cng_decoder_type_ = rtp_payload_type;
  return kOK;
}

ComfortNoiseDecoder* DecoderDatabase::GetActiveCngDecoder() const {
  if (active_cng_decoder_type_ < 0) return nullptr;
  // Made on the first call once a type is active, then kept.
  if (!active_cng_decoder_) active_cng_decoder_ = std::make_unique<ComfortNoiseDecoder>();
  return active_cng_decoder_.get();
}

AudioDecoder* DecoderDatabase::GetDecoder(uint8_t rtp_payload_type) const {
  const DecoderInfo* info = GetDecoderInfo(rtp_payload_type);
  return info == nullptr ? nullptr : info->GetDecoder();
}

bool DecoderDatabase::IsComfortNoise(uint8_t rtp_payload_type) const {
  const DecoderInfo* info = GetDecoderInfo(rtp_payload_type);
  return info != nullptr && info->IsComfortNoise();
}

bool DecoderDatabase::IsDtmf(uint8_t rtp_payload_type) const {
  const DecoderInfo* info = GetDecoderInfo(rtp_payload_type);
  return info != nullptr && info->IsDtmf();
}

bool DecoderDatabase::IsRed(uint8_t rtp_payload_type) const {
  const DecoderInfo* info = GetDecoderInfo(rtp_payload_type);
  return info != nullptr && info->IsRed();
}

// Stops at the first unknown type, so later unknown types are neither logged nor reported. An
// empty list gives kOK.
int DecoderDatabase::CheckPayloadTypes(const PacketList& packet_list) const {
  for (const Packet& packet : packet_list) {
    if (GetDecoderInfo(packet.payload_type) == nullptr) {
      RTC_LOG(LS_WARNING) << "CheckPayloadTypes: unknown RTP payload type "
                          << static_cast<int>(packet.payload_type);
      return kDecoderNotFound;
    }
  }
  return kOK;
}

}  // namespace vrtc
