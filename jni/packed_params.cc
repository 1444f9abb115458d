/*
 * Decodes the packed parameter arrays described in the header into their structs. Each Unpack
 * function makes a PackedReader over the array, skips the two unread bytes and reads its fields in
 * wire order through short-circuit &&. The first read that does not fit stops the chain, and the
 * function then logs through Refuse and returns false. PackedReader clamps the readable length to
 * 65,536 bytes and keeps a sticky failure flag, so no read succeeds after one has failed. Fields
 * read before a failure stay written in the output.
 */
#include "jni/packed_params.h"

#include <string.h>

#include "rtc_base/logging.h"

namespace vexo {
namespace android {
namespace {

// Every field must end within the first 65,536 bytes: the Java packer
// computes offsets in 16 bits.
constexpr size_t kMaxPackedExtent = 65536;

// Walks one packed array from offset 2. Each read first checks that the
// field lies inside the array; the first failed read sticks.
class PackedReader {
 public:
  // Clamping here enforces the 16-bit extent: a 70,000-byte array is read as if it were 65,536
  // bytes long, so a field ending at byte 65,539 fails even though the array holds it.
  PackedReader(const uint8_t* data, size_t size)
      : data_(data), size_(size < kMaxPackedExtent ? size : kMaxPackedExtent) {}

  bool ok() const { return ok_; }

  bool Skip(size_t n) {
    if (!Fits(n)) return false;
    offset_ += n;
    return true;
  }
  bool ReadU16(uint16_t* value) { return ReadLittleEndian(value); }
  bool ReadU32(uint32_t* value) { return ReadLittleEndian(value); }
  bool ReadI32(int32_t* value) {
    uint32_t raw = 0;
    if (!ReadU32(&raw)) return false;
    // The bits are copied unchanged, so bytes FB FF FF FF give -5 rather than a wrapped or clamped
    // value.
    memcpy(value, &raw, sizeof(raw));
    return true;
  }
  bool ReadByte(uint8_t* value) {
    if (!Fits(1)) return false;
    *value = data_[offset_++];
    return true;
  }
  bool ReadFlag(bool* value) {
    uint8_t byte = 0;
    if (!ReadByte(&byte)) return false;
    *value = byte != 0;
    return true;
  }
  // A u16 length and the text's bytes, cut at the first NUL.
  bool ReadText(std::string* text) {
    uint16_t length = 0;
    // The length is read and checked against what remains before any text byte is touched; a
    // length of 0 gives an empty string.
    if (!ReadU16(&length) || !Fits(length)) return false;
    const char* begin = reinterpret_cast<const char*>(data_ + offset_);
    const void* nul = memchr(begin, 0, length);
    // A text "no\0nce" becomes "no", but the offset still advances by the full stated length, so
    // the next field starts after all six bytes.
    text->assign(begin, nul ? static_cast<const char*>(nul) - begin : length);
    offset_ += length;
    return true;
  }

 private:
  bool Fits(size_t n) {
    // Once ok_ is false, every later call fails, even for n = 0. The offset_ <= size_ test keeps
    // the subtraction from wrapping.
    if (ok_ && offset_ <= size_ && n <= size_ - offset_) return true;
    ok_ = false;
    return false;
  }
  template <typename T>
  bool ReadLittleEndian(T* value) {
    if (!Fits(sizeof(T))) return false;
    T result = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      // Byte i goes to bits 8i and up, so the bytes 34 12 read as 0x1234.
      result |= static_cast<T>(data_[offset_ + i]) << (8 * i);
    }
    offset_ += sizeof(T);
    *value = result;
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
  bool ok_ = true;
};

// Logs the caller's full size, not the clamped one, and always returns false so callers can return
// its result directly.
bool Refuse(const char* what, size_t size) {
  RTC_LOG(LS_ERROR) << "packed " << what << " array of " << size
                    << " bytes is shorter than its fields; refused";
  return false;
}

// Stops at the first int that does not fit and leaves the later fields untouched; the sticky flag
// would fail them anyway.
bool ReadAll(PackedReader& r, std::initializer_list<int32_t*> fields) {
  for (int32_t* field : fields) {
    if (!r.ReadI32(field)) return false;
  }
  return true;
}

}  // namespace

bool UnpackAuthInfo(const uint8_t* data, size_t size, PackedAuthInfo* out) {
  PackedReader r(data, size);
  if (r.Skip(2) && r.ReadText(&out->appId) && r.ReadText(&out->token) &&
      r.ReadText(&out->nonce) && r.ReadText(&out->timestamp)) {
    return true;
  }
  return Refuse("authentication", size);
}

bool UnpackRoomConfigInfo(const uint8_t* data, size_t size, PackedRoomConfigInfo* out) {
  PackedReader r(data, size);
  if (r.Skip(2) && r.ReadText(&out->pushLiveUrl) && r.ReadI32(&out->roomTemplate) &&
      r.ReadFlag(&out->usedLive) && r.ReadFlag(&out->isBroadcaster)) {
    return true;
  }
  return Refuse("room configuration", size);
}

bool UnpackRoomMediaOptions(const uint8_t* data, size_t size, PackedRoomMediaOptions* out) {
  PackedReader r(data, size);
  if (r.Skip(2) && r.ReadFlag(&out->reservedFlag1) && r.ReadFlag(&out->reservedFlag2) &&
      r.ReadFlag(&out->reservedFlag3) && r.ReadFlag(&out->reservedFlag4) &&
      r.ReadFlag(&out->publishEncodedVideo) && r.ReadFlag(&out->enableCustomAudioCapture)) {
    return true;
  }
  return Refuse("media options", size);
}

bool UnpackVideoEncoderConfiguration(const uint8_t* data, size_t size,
                                     PackedVideoEncoderConfiguration* out) {
  PackedReader r(data, size);
  // This field is not on the wire, so it is reset to 0 here rather than left at whatever the
  // caller's struct held.
  out->orientationMode = 0;
  if (r.Skip(2) &&
      ReadAll(r, {&out->sourceType, &out->captureResolutionLevel, &out->resolutionLevel,
                  &out->frameRate, &out->maxFrameRate, &out->maxBitrate, &out->minBitrate}) &&
      r.ReadFlag(&out->multiStream) && r.ReadI32(&out->codecType)) {
    return true;
  }
  return Refuse("video encoder configuration", size);
}

bool UnpackVideoCaptureConfig(const uint8_t* data, size_t size, PackedVideoCaptureConfig* out) {
  PackedReader r(data, size);
  out->reserved = 0;
  if (r.Skip(2) && ReadAll(r, {&out->resolutionLevel, &out->frameRate, &out->bitrate})) {
    return true;
  }
  return Refuse("capture configuration", size);
}

bool UnpackVideoSubscriptionOptions(const uint8_t* data, size_t size,
                                    PackedVideoSubscriptionOptions* out) {
  PackedReader r(data, size);
  if (r.Skip(2) &&
      ReadAll(r, {&out->sourceType, &out->maxWidth, &out->maxHeight, &out->maxBitrate})) {
    return true;
  }
  return Refuse("remote video subscription options", size);
}

bool UnpackStreamEncoderParam(const uint8_t* data, size_t size, PackedStreamEncoderParam* out) {
  PackedReader r(data, size);
  if (r.Skip(2) && r.ReadText(&out->pushLiveUrl) &&
      ReadAll(r, {&out->audioSampleRate, &out->audioBitrate, &out->audioChannels,
                  &out->videoBitrate, &out->videoWidth, &out->videoHeight, &out->videoFrame,
                  &out->videoGop}) &&
      r.ReadText(&out->seiText)) {
    return true;
  }
  return Refuse("mix-stream encoder", size);
}

bool UnpackStreamMixingConfig(const uint8_t* data, size_t size, PackedStreamMixingConfig* out) {
  PackedReader r(data, size);
  uint16_t count = 0;
  bool ok = r.Skip(2) && r.ReadU32(&out->backgroundColor) &&
            r.ReadText(&out->backgroundImg) && r.ReadU16(&count);
  // Cleared even when the header fails to read, so a failed call never leaves layouts from an
  // earlier array.
  out->layouts.clear();
  // Each entry takes at least 38 bytes, so a count the array cannot hold is
  // refused at its first missing entry without reserving for it.
  for (uint16_t i = 0; ok && i < count; ++i) {
    PackedMixStreamLayout layout;
    // The wire order puts backgroundImg before sourceType and renderMode, which differs from the
    // struct's member order.
    ok = r.ReadText(&layout.userId) &&
         ReadAll(r, {&layout.locationX, &layout.locationY, &layout.width, &layout.height,
                     &layout.layer}) &&
         r.ReadByte(&layout.audioMix) && r.ReadByte(&layout.videoMix) &&
         r.ReadU32(&layout.backgroundColor) && r.ReadText(&layout.backgroundImg) &&
         r.ReadI32(&layout.sourceType) && r.ReadI32(&layout.renderMode);
    // An entry is kept only when every one of its fields was read, so a refused array leaves
    // layouts holding just the complete entries before the cut.
    if (ok) out->layouts.push_back(std::move(layout));
  }
  if (ok) return true;
  return Refuse("mix-stream mixing configuration", size);
}

}  // namespace android
}  // namespace vexo
