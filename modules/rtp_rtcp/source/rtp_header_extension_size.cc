/*
 * Adds up the header-extension block size for the given extensions, skipping any type without an
 * id in the map.
 */
#include "modules/rtp_rtcp/source/rtp_header_extension_size.h"

namespace vrtc {

size_t HeaderExtensionBlockSize(absl::Span<const RtpExtensionSize> extensions,
                                const RtpHeaderExtensionMap& registered) {
  constexpr int kMaxOneByteValueSize = 16;
  size_t values_size = 0;
  size_t count = 0;
  bool two_byte = false;
  for (const RtpExtensionSize& extension : extensions) {
    const int id = registered.GetId(extension.type);
    if (id == RtpHeaderExtensionMap::kInvalidId) continue;
    values_size += extension.value_size;
    ++count;
    if (id > RtpHeaderExtensionMap::kMaxOneByteHeaderId ||
        extension.value_size > kMaxOneByteValueSize) {
      two_byte = true;
    }
  }
  if (count == 0) return 0;
  // Example: extensions of 2 and 12 bytes with one-byte ids give 4 + 2 + 14 = 20, already whole
  // words; any id above kMaxOneByteHeaderId makes it 4 + 4 + 14 = 22, padded to 24.
  const size_t size = 4 + (two_byte ? 2 : 1) * count + values_size;
  return (size + 3) / 4 * 4;
}

}  // namespace vrtc
