/*
 * Keeps two owned, parallel heap arrays of fragment offsets and lengths that share one 16-bit
 * entry count. Resize only ever grows both arrays, using Regrow to copy the kept entries into
 * fresh zeroed storage. CopyFrom makes a deep copy. The move operations swap pointers, so each
 * array always has exactly one owner.
 */
#include "api/video/rtp_fragmentation_header.h"

#include <string.h>

#include <utility>

#include "rtc_base/checks.h"

namespace vrtc {

namespace {

// A zeroed array of `count` entries holding the first `keep` of `old`.
size_t* Regrow(const size_t* old, size_t keep, size_t count) {
  // The () value-initializes the array, so entries past `keep` start at 0, which is what Resize
  // promises for new fragments.
  size_t* grown = new size_t[count]();
  if (old && keep > 0) memcpy(grown, old, keep * sizeof(size_t));
  return grown;
}

}  // namespace

RTPFragmentationHeader::~RTPFragmentationHeader() {
  delete[] fragmentationOffset;
  delete[] fragmentationLength;
}

// Delegates to move assignment. This object starts with null arrays and size 0, so after the swap
// `other` is left empty.
RTPFragmentationHeader::RTPFragmentationHeader(RTPFragmentationHeader&& other) noexcept {
  *this = std::move(other);
}

RTPFragmentationHeader& RTPFragmentationHeader::operator=(
    RTPFragmentationHeader&& other) noexcept {
  if (this == &other) return *this;
  // Swapping rather than freeing hands our previous arrays to `other`, whose destructor then frees
  // them.
  std::swap(fragmentationVectorSize, other.fragmentationVectorSize);
  std::swap(fragmentationOffset, other.fragmentationOffset);
  std::swap(fragmentationLength, other.fragmentationLength);
  return *this;
}

void RTPFragmentationHeader::Resize(size_t count) {
  // The count is 16 bits wide; a larger request would silently wrap.
  RTC_CHECK_LE(count, 0xFFFFu);
  // Example: with size 3, Resize(5) makes arrays of 5 with entries 3 and 4 set to 0, while
  // Resize(2) returns here and keeps all 3 entries.
  if (count <= fragmentationVectorSize) return;
  // Both new arrays are built before either old one is deleted, because Regrow reads from the old
  // arrays.
  size_t* offsets = Regrow(fragmentationOffset, fragmentationVectorSize, count);
  size_t* lengths = Regrow(fragmentationLength, fragmentationVectorSize, count);
  delete[] fragmentationOffset;
  delete[] fragmentationLength;
  fragmentationOffset = offsets;
  fragmentationLength = lengths;
  fragmentationVectorSize = static_cast<uint16_t>(count);
}

void RTPFragmentationHeader::CopyFrom(const RTPFragmentationHeader& other) {
  if (this == &other) return;
  const size_t count = other.fragmentationVectorSize;
  // A different count means neither array can be reused. An array is allocated only where `other`
  // has one, so a null array in `other` stays null here.
  if (count != fragmentationVectorSize) {
    delete[] fragmentationOffset;
    delete[] fragmentationLength;
    fragmentationOffset = other.fragmentationOffset ? new size_t[count]() : nullptr;
    fragmentationLength = other.fragmentationLength ? new size_t[count]() : nullptr;
    fragmentationVectorSize = other.fragmentationVectorSize;
  } else {
    // Same count: keep our arrays, but one that `other` lacks goes, and one
    // that we lack comes.
    if (!other.fragmentationOffset) {
      delete[] fragmentationOffset;
      fragmentationOffset = nullptr;
    } else if (!fragmentationOffset) {
      fragmentationOffset = new size_t[count]();
    }
    if (!other.fragmentationLength) {
      delete[] fragmentationLength;
      fragmentationLength = nullptr;
    } else if (!fragmentationLength) {
      fragmentationLength = new size_t[count]();
    }
  }
  // Both branches reach this point with our arrays matching `other` in count and presence, so
  // copying `count` entries stays in bounds.
  if (count > 0 && other.fragmentationOffset)
    memcpy(fragmentationOffset, other.fragmentationOffset, count * sizeof(size_t));
  if (count > 0 && other.fragmentationLength)
    memcpy(fragmentationLength, other.fragmentationLength, count * sizeof(size_t));
}

}  // namespace vrtc
