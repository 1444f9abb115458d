// The fixed-ratio chains: each stage's int32 output stays in the caller's
// scratch, and each polyphase stage takes its 8 values of history from the
// state record, which then keeps the last 8 inputs of this block.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common_audio/signal_processing/internal/spl_namespace.h"
#include "common_audio/signal_processing/resample.h"

// Runs each fixed-ratio chain as a sequence of half-band and polyphase stages over one caller
// scratch array, and ends each chain with a stage that writes int16 to out. The half-band stage
// writes its int32 output at an offset that leaves 8 free slots in front of it. SplSwapHistory
// fills those slots from the state record, so the polyphase stage reads one continuous stream
// across calls. The 22.05 kHz chains repeat the same steps over fixed sub-blocks, advancing in and
// out each time, so that every sub-block holds whole polyphase blocks.
NORVANE_SPL_NAMESPACE_BEGIN

namespace {

// Puts the stage's history in front of its new input at `input` and saves
// the last 8 new values (new_count of them follow the history) for the next
// block.
void SplSwapHistory(int32_t* input, size_t new_count, int32_t* history) {
  // The order matters: if the history were saved first, the old history would be lost before it
  // was placed in front.
  memcpy(input, history, 8 * sizeof(int32_t));
  memcpy(history, input + new_count, 8 * sizeof(int32_t));
}

}  // namespace

void VrtcSpl_Resample48khzTo16khz(const int16_t* in, int16_t* out, VrtcSplState48khzTo16khz* state,
                                  int32_t* scratch) {
  // The 480 low-passed values land at scratch[16..495], which is the full 496. Then 160 blocks of
  // 3 inputs write 320 outputs from scratch[0], and each output stays behind the inputs it has
  // already read.
  VrtcSpl_LPBy2ShortToInt(in, 480, scratch + 16, state->S_48_48);
  SplSwapHistory(scratch + 8, 480, state->S_48_32);
  VrtcSpl_Resample48khzTo32khz(scratch + 8, scratch, 160);
  VrtcSpl_DownBy2IntToShort(scratch, 320, out, state->S_32_16);
}

void VrtcSpl_ResetResample48khzTo16khz(VrtcSplState48khzTo16khz* state) {
  memset(state, 0, sizeof(*state));
}

void VrtcSpl_Resample16khzTo48khz(const int16_t* in, int16_t* out, VrtcSplState16khzTo48khz* state,
                                  int32_t* scratch) {
  // 160 samples become 320 at scratch[16..335], which matches the 336 of scratch. Then 80 blocks
  // of 4 give 240 values, which are doubled to 480.
  VrtcSpl_UpBy2ShortToInt(in, 160, scratch + 16, state->S_16_32);
  SplSwapHistory(scratch + 8, 320, state->S_32_24);
  VrtcSpl_Resample32khzTo24khz(scratch + 8, scratch, 80);
  VrtcSpl_UpBy2IntToShort(scratch, 240, out, state->S_24_48);
}

void VrtcSpl_ResetResample16khzTo48khz(VrtcSplState16khzTo48khz* state) {
  memset(state, 0, sizeof(*state));
}

void VrtcSpl_Resample48khzTo8khz(const int16_t* in, int16_t* out, VrtcSplState48khzTo8khz* state,
                                 int32_t* scratch) {
  // Halving writes 240 values at scratch[256..495]. The low-pass then writes its 240 values at
  // scratch[16..255], ending just where its input begins. After that, 80 blocks of 3 give 160
  // values, which are halved to 80.
  VrtcSpl_DownBy2ShortToInt(in, 480, scratch + 256, state->S_48_24);
  VrtcSpl_LPBy2IntToInt(scratch + 256, 240, scratch + 16, state->S_24_24);
  SplSwapHistory(scratch + 8, 240, state->S_24_16);
  VrtcSpl_Resample48khzTo32khz(scratch + 8, scratch, 80);
  VrtcSpl_DownBy2IntToShort(scratch, 160, out, state->S_16_8);
}

void VrtcSpl_ResetResample48khzTo8khz(VrtcSplState48khzTo8khz* state) {
  memset(state, 0, sizeof(*state));
}

void VrtcSpl_Resample22khzTo16khz(const int16_t* in, int16_t* out, VrtcSplState22khzTo16khz* state,
                                  int32_t* scratch) {
  // Each of the 5 sub-blocks takes 44 samples and doubles them to 88, which make 8 blocks of 11.
  // Those give 64 values, which are halved to 32. 5 times 32 gives 160, and 16 + 88 = 104 of
  // scratch.
  for (int block = 0; block < 5; ++block, in += 44, out += 32) {
    VrtcSpl_UpBy2ShortToInt(in, 44, scratch + 16, state->S_22_44);
    SplSwapHistory(scratch + 8, 88, state->S_44_32);
    VrtcSpl_Resample44khzTo32khz(scratch + 8, scratch, 8);
    VrtcSpl_DownBy2IntToShort(scratch, 64, out, state->S_32_16);
  }
}

void VrtcSpl_ResetResample22khzTo16khz(VrtcSplState22khzTo16khz* state) {
  memset(state, 0, sizeof(*state));
}

void VrtcSpl_Resample16khzTo22khz(const int16_t* in, int16_t* out, VrtcSplState16khzTo22khz* state,
                                  int32_t* scratch) {
  // The 40 samples are doubled to 80 at scratch[8..87], after the history at scratch[0..7]. Then 5
  // blocks of 16 give 55 int16 samples straight to out, and 4 times 55 gives 220.
  for (int block = 0; block < 4; ++block, in += 40, out += 55) {
    VrtcSpl_UpBy2ShortToInt(in, 40, scratch + 8, state->S_16_32);
    SplSwapHistory(scratch, 80, state->S_32_22);
    VrtcSpl_Resample32khzTo22khzToShort(scratch, out, 5);
  }
}

void VrtcSpl_ResetResample16khzTo22khz(VrtcSplState16khzTo22khz* state) {
  memset(state, 0, sizeof(*state));
}

void VrtcSpl_Resample22khzTo8khz(const int16_t* in, int16_t* out, VrtcSplState22khzTo8khz* state,
                                 int32_t* scratch) {
  for (int block = 0; block < 2; ++block, in += 110, out += 40) {
    VrtcSpl_LPBy2ShortToInt(in, 110, scratch + 8, state->S_22_22);
    SplSwapHistory(scratch, 110, state->S_22_16);
    // The stage writes over its own input, which is possible because each block is computed in
    // locals and writes 8 values while advancing 11. 10 blocks give 80 values, which are halved to
    // 40 per sub-block.
    VrtcSpl_Resample44khzTo32khz(scratch, scratch, 10);
    VrtcSpl_DownBy2IntToShort(scratch, 80, out, state->S_16_8);
  }
}

void VrtcSpl_ResetResample22khzTo8khz(VrtcSplState22khzTo8khz* state) {
  memset(state, 0, sizeof(*state));
}

void VrtcSpl_Resample8khzTo22khz(const int16_t* in, int16_t* out, VrtcSplState8khzTo22khz* state,
                                 int32_t* scratch) {
  for (int block = 0; block < 2; ++block, in += 40, out += 110) {
    // The 40 samples are doubled to 80 at scratch[18..97], which is the full 98. Then 5 blocks of
    // 16 give 55 values at scratch[0..54], which are doubled to 110, and 2 times 110 gives 220.
    VrtcSpl_UpBy2ShortToInt(in, 40, scratch + 18, state->S_8_16);
    SplSwapHistory(scratch + 10, 80, state->S_16_11);
    VrtcSpl_Resample32khzTo22khz(scratch + 10, scratch, 5);
    VrtcSpl_UpBy2IntToShort(scratch, 55, out, state->S_11_22);
  }
}

void VrtcSpl_ResetResample8khzTo22khz(VrtcSplState8khzTo22khz* state) {
  memset(state, 0, sizeof(*state));
}

NORVANE_SPL_NAMESPACE_END
