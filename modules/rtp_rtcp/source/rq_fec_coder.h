// The RQ FEC coder interface: the encoder and decoder wrappers own the symbol
// buffers (slots of 1,400 bytes) and check every argument; the erasure
// arithmetic sits behind vrtc::RqErasureCoder. This system ships no RQ coder:
// the default one refuses, so encoding returns -4 and decoding -2 and RQ FEC
// tags media without sending repair packets. Any coder that keeps the slot
// layout below may be plugged in.
//
//   vrtc::RqfecEncoderWrapper encoder;               // switched-off coder
//   encoder.Init();
//   int m = encoder.CalculateFecPackets(k, rate);
//   memcpy(encoder.GetSymbolBuffer(i), symbol, size); // source slots 0..k-1
//   int ret = encoder.Encode(k, m, size, 0);          // repair in k..k+m-1
//
// Source symbol: the packet length (2 bytes, little-endian) and the packet's
// bytes, zero-filled to the symbol size. Repair symbols have the symbol size
// and no prefix. The decoder files media index i into slot i and repair index
// i into slot i + capacity - total.
#ifndef MODULES_RTP_RTCP_SOURCE_RQ_FEC_CODER_H_
#define MODULES_RTP_RTCP_SOURCE_RQ_FEC_CODER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

namespace vrtc {

constexpr int kRqSymbolSlotSize = 1400;
constexpr int kRqLengthPrefixSize = 2;

// Error codes of the wrappers.
constexpr int kRqNotSupported = -4;
constexpr int kRqAlgorithmFailed = -2;
constexpr int kRqAllocationFailed = -10;
constexpr int kRqInvalidCapacity = -11;
constexpr int kRqEmptyPacketList = -12;
constexpr int kRqInvalidPacketSize = -13;
constexpr int kRqInvalidParameters = -14;
constexpr int kRqCapacityExceeded = -15;
constexpr int kRqPacketSizeMismatch = -16;

class RqErasureCoder {
 public:
  virtual ~RqErasureCoder() = default;
  // Reads source symbols 0..k-1 of `symbol_size` bytes from `slots` and
  // writes repair symbols k..k+m-1. 0 or a negative error.
  virtual int Encode(uint8_t* const* slots, int k, int m, int symbol_size) = 0;
  // `slots` as the decoder files them (`received` flags per slot, `capacity`
  // slots). Rebuilds the missing media symbols 0..total-repair-1 into their
  // slots and lists their indices; the number rebuilt (>= 1) or a negative
  // error.
  virtual int Decode(uint8_t* const* slots, const uint8_t* received, int capacity, int total,
                     int repair, int symbol_size, std::vector<int>* rebuilt) = 0;
};

// The coder of this system: not available.
RqErasureCoder* SwitchedOffRqCoder();

class RqfecEncoderWrapper {
 public:
  // `coder` null: SwitchedOffRqCoder(). Not owned.
  explicit RqfecEncoderWrapper(RqErasureCoder* coder = nullptr);
  ~RqfecEncoderWrapper();
  RqfecEncoderWrapper(const RqfecEncoderWrapper&) = delete;
  RqfecEncoderWrapper& operator=(const RqfecEncoderWrapper&) = delete;

  int Init();
  // 0 when at least `n` slots exist or could be made, else -1.
  int VerifyAndAllocateBuffer(int n);
  // Repair packets for k media at `rate` (1/255): 0 for nothing to do, -1
  // when the group cannot be held.
  int CalculateFecPackets(int k, int rate);
  uint8_t* GetSymbolBuffer(int index);
  int Encode(int k, int m, int symbol_size, int header_size);
  int capacity() const { return capacity_; }
  int method() const { return 1; }

 private:
  RqErasureCoder* const coder_;
  std::vector<uint8_t*> slots_;
  std::unique_ptr<uint8_t[]> buffer_;
  int capacity_ = -1;
};

class RqfecDecoderWrapper {
 public:
  struct Packet {
    const uint8_t* data;
    size_t length;
    int index;
  };

  explicit RqfecDecoderWrapper(RqErasureCoder* coder = nullptr);
  ~RqfecDecoderWrapper();
  RqfecDecoderWrapper(const RqfecDecoderWrapper&) = delete;
  RqfecDecoderWrapper& operator=(const RqfecDecoderWrapper&) = delete;

  int Init();
  // Clears the received flags; grows to at least `n` slots. 0 or -1.
  int VerifyAndAllocateBuffer(int n);
  // Media packets are whole packets, repair packets their payloads. Returns
  // the number of rebuilt packets (>= 1, appended to `out`) or an error.
  int Decode(const std::vector<Packet>& packets, int total, int repair,
             std::vector<std::vector<uint8_t>>* out);
  int capacity() const { return capacity_; }
  // False for the switched-off coder, whose every decode fails: a receiver
  // then has no reason to assemble a group for it.
  bool CanRebuild() const { return coder_ != SwitchedOffRqCoder(); }

 private:
  RqErasureCoder* const coder_;
  std::vector<uint8_t*> slots_;
  std::unique_ptr<uint8_t[]> buffer_;
  std::unique_ptr<uint8_t[]> received_;
  int capacity_ = -1;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RQ_FEC_CODER_H_
