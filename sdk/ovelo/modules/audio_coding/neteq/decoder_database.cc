/*
 * Implements the payload-type table as a map ordered by type. Each entry works out its subtype and
 * comfort-noise rate from the format when it is built, and creates its speech decoder lazily
 * through the shared factory. SetCodecs compares the table against a new map, removes entries that
 * are gone or changed, and adds new ones. The two active slots only record type numbers, and
 * removing a type clears a slot that matches it. The one comfort-noise decoder belongs to the
 * database itself and is created on demand.
 */
#include "modules/audio_coding/neteq/decoder_database.h"

#include <utility>

#include "absl/strings/match.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {

// The rate is kept only for comfort noise, taken from the format's clock rate. For example, {"cn",
// 8000, 1} gives 8000 and "PCMU" gives nullopt.
DecoderDatabase::PayloadTypeEntry::PayloadTypeEntry(
    const SdpAudioFormat& audio_format, absl::optional<AudioCodecPairId> codec_pair_id,
    AudioDecoderFactory* factory)
    : name_(audio_format.name),
      audio_format_(audio_format),
      codec_pair_id_(codec_pair_id),
      factory_(factory),
      cng_sample_rate_hz_(absl::EqualsIgnoreCase(audio_format.name, "CN")
                              ? absl::optional<int>(audio_format.clockrate_hz)
                              : absl::nullopt),
      subtype_(SubtypeFromFormat(audio_format)) {}

// The move constructor lets a temporary entry be emplaced into the map. Ownership of any decoder
// already made moves with it.
DecoderDatabase::PayloadTypeEntry::PayloadTypeEntry(PayloadTypeEntry&&) = default;
DecoderDatabase::PayloadTypeEntry::~PayloadTypeEntry() = default;

AudioDecoder* DecoderDatabase::PayloadTypeEntry::GetDecoder() const {
  // Comfort noise, DTMF and RED entries never ask the factory for a decoder.
  if (subtype_ != Subtype::kNormal) return nullptr;
  // If the factory returns null, decoder_ stays empty and the next call asks again. Because
  // decoder_ is mutable, this const accessor can create it.
  if (!decoder_) decoder_ = factory_->MakeAudioDecoder(audio_format_, codec_pair_id_);
  return decoder_.get();
}

int DecoderDatabase::PayloadTypeEntry::SampleRateHz() const {
  // A comfort-noise rate comes straight from the format. For other types this call may create the
  // decoder as a side effect.
  if (cng_sample_rate_hz_) return *cng_sample_rate_hz_;
  const AudioDecoder* decoder = GetDecoder();
  return decoder != nullptr ? decoder->SampleRateHz() : audio_format_.clockrate_hz;
}

DecoderDatabase::PayloadTypeEntry::Subtype DecoderDatabase::PayloadTypeEntry::SubtypeFromFormat(
    const SdpAudioFormat& format) {
  // Names are compared without case, so "Telephone-Event" gives kDtmf. Any name not matched here
  // counts as speech.
  if (absl::EqualsIgnoreCase(format.name, "CN")) return Subtype::kComfortNoise;
  if (absl::EqualsIgnoreCase(format.name, "telephone-event")) return Subtype::kDtmf;
  if (absl::EqualsIgnoreCase(format.name, "red")) return Subtype::kRed;
  return Subtype::kNormal;
}

DecoderDatabase::DecoderDatabase(rtc::ovelo::scoped_refptr<AudioDecoderFactory> decoder_factory,
                                 absl::optional<AudioCodecPairId> codec_pair_id)
    : decoder_factory_(std::move(decoder_factory)), codec_pair_id_(codec_pair_id) {}

DecoderDatabase::~DecoderDatabase() = default;

bool DecoderDatabase::Empty() const { return decoders_.empty(); }

int DecoderDatabase::Size() const { return static_cast<int>(decoders_.size()); }

// Changed types are collected first and removed in a second loop, because erasing from decoders_
// while iterating over it would invalidate the iterator. The comparison uses the whole
// SdpAudioFormat, so a change only in its parameters also counts.
std::vector<int> DecoderDatabase::SetCodecs(const std::map<int, SdpAudioFormat>& codecs) {
  std::vector<int> changed_payload_types;
  for (const auto& entry : decoders_) {
    const auto it = codecs.find(entry.first);
    if (it == codecs.end() || it->second != entry.second.GetFormat()) {
      changed_payload_types.push_back(entry.first);
    }
  }
  for (const int payload_type : changed_payload_types) {
    // Going through Remove also clears an active slot that held this type.
    Remove(static_cast<uint8_t>(payload_type));
  }
  for (const auto& codec : codecs) {
    // Out-of-range keys are skipped silently rather than reported.
    if (codec.first < 0 || codec.first > 127) continue;
    const uint8_t payload_type = static_cast<uint8_t>(codec.first);
    // Types that already have an entry are left alone, so unchanged entries keep their decoders. A
    // changed type was removed above, so it is re-added here with its new format. The returned
    // list therefore holds both dropped and replaced types.
    if (decoders_.count(payload_type) == 0) {
      decoders_.emplace(payload_type,
                        PayloadTypeEntry(codec.second, codec_pair_id_, decoder_factory_.get()));
    }
  }
  return changed_payload_types;
}

int DecoderDatabase::RegisterPayload(int rtp_payload_type, const SdpAudioFormat& audio_format) {
  if (rtp_payload_type < 0 || rtp_payload_type > 127) return kInvalidRtpPayloadType;
  const auto inserted = decoders_.emplace(
      static_cast<uint8_t>(rtp_payload_type),
      PayloadTypeEntry(audio_format, codec_pair_id_, decoder_factory_.get()));
  // If the type exists, the map keeps the old entry and discards the temporary one. That temporary
  // never built a decoder.
  return inserted.second ? kOK : kDecoderExists;
}

int DecoderDatabase::Remove(uint8_t rtp_payload_type) {
  if (decoders_.erase(rtp_payload_type) == 0) return kDecoderNotFound;
  // The slots are ints holding -1 when unset, so -1 never equals a uint8_t type.
  if (active_decoder_type_ == rtp_payload_type) active_decoder_type_ = -1;
  if (active_cng_decoder_type_ == rtp_payload_type) active_cng_decoder_type_ = -1;
  return kOK;
}

void DecoderDatabase::RemoveAll() {
  // Clearing the map destroys every entry together with its decoder.
  decoders_.clear();
  active_decoder_type_ = -1;
  active_cng_decoder_type_ = -1;
}

const DecoderDatabase::PayloadTypeEntry* DecoderDatabase::GetDecoderInfo(
    uint8_t rtp_payload_type) const {
  const auto it = decoders_.find(rtp_payload_type);
  // The pointer stays valid until this type is removed, because map nodes do not move on insert.
  return it == decoders_.end() ? nullptr : &it->second;
}

int DecoderDatabase::SetActiveDecoder(uint8_t rtp_payload_type, bool* new_decoder) {
  const PayloadTypeEntry* info = GetDecoderInfo(rtp_payload_type);
  if (!info) return kDecoderNotFound;
  // RTC_CHECK stops the program in release builds too if a comfort-noise type is passed.
  RTC_CHECK(!info->IsComfortNoise());
  RTC_DCHECK(new_decoder);
  *new_decoder = false;
  // There are three cases. With no active type, new_decoder is true. The same type gives false. A
  // different type destroys the old entry's decoder and gives true.
  if (active_decoder_type_ < 0) {
    *new_decoder = true;
  } else if (active_decoder_type_ != rtp_payload_type) {
    const PayloadTypeEntry* old_info = GetDecoderInfo(static_cast<uint8_t>(active_decoder_type_));
    if (old_info) old_info->DropDecoder();
    *new_decoder = true;
  }
  // No decoder is made here; GetActiveDecoder creates it on first call.
  active_decoder_type_ = rtp_payload_type;
  return kOK;
}

AudioDecoder* DecoderDatabase::GetActiveDecoder() const {
  if (active_decoder_type_ < 0) return nullptr;
  return GetDecoder(static_cast<uint8_t>(active_decoder_type_));
}

int DecoderDatabase::SetActiveCngDecoder(uint8_t rtp_payload_type) {
  // Any registered type is accepted; it is not checked to be comfort noise.
  if (!GetDecoderInfo(rtp_payload_type)) return kDecoderNotFound;
  // The decoder is reset only when switching between two set types, so re-selecting the same type
  // keeps its state.
  if (active_cng_decoder_type_ >= 0 && active_cng_decoder_type_ != rtp_payload_type) {
    active_cng_decoder_.reset();
  }
  active_cng_decoder_type_ = rtp_payload_type;
  return kOK;
}

ComfortNoiseDecoder* DecoderDatabase::GetActiveCngDecoder() const {
  if (active_cng_decoder_type_ < 0) return nullptr;
  // The decoder is built without parameters on first request and kept until a switch of type.
  if (!active_cng_decoder_) active_cng_decoder_ = std::make_unique<ComfortNoiseDecoder>();
  return active_cng_decoder_.get();
}

AudioDecoder* DecoderDatabase::GetDecoder(uint8_t rtp_payload_type) const {
  const PayloadTypeEntry* info = GetDecoderInfo(rtp_payload_type);
  return info ? info->GetDecoder() : nullptr;
}

bool DecoderDatabase::IsComfortNoise(uint8_t rtp_payload_type) const {
  const PayloadTypeEntry* info = GetDecoderInfo(rtp_payload_type);
  return info && info->IsComfortNoise();
}

bool DecoderDatabase::IsDtmf(uint8_t rtp_payload_type) const {
  const PayloadTypeEntry* info = GetDecoderInfo(rtp_payload_type);
  return info && info->IsDtmf();
}

bool DecoderDatabase::IsRed(uint8_t rtp_payload_type) const {
  const PayloadTypeEntry* info = GetDecoderInfo(rtp_payload_type);
  return info && info->IsRed();
}

int DecoderDatabase::CheckPayloadTypes(const PacketList& packet_list) const {
  for (const Packet& packet : packet_list) {
    // The loop stops at the first unknown type, so later unknown types are neither logged nor
    // checked.
    if (!GetDecoderInfo(packet.payload_type)) {
      RTC_LOG(LS_WARNING) << "CheckPayloadTypes: unknown RTP payload type "
                          << static_cast<int>(packet.payload_type);
      return kDecoderNotFound;
    }
  }
  return kOK;
}

}  // namespace ovelo
}  // namespace vrtc
