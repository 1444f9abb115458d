// A single-owner FIFO of fixed-size elements whose read position can move
// both ways. Readers may take a pointer into the storage instead of a copy
// when the elements they ask for lie contiguously.
//
//   RingBuffer* far_end = VrtcRingBuffer_Create(448, sizeof(float));
//   VrtcRingBuffer_Write(far_end, block, 80);
//   float copy[128];
//   void* view = nullptr;
//   size_t got = VrtcRingBuffer_Read(far_end, &view, copy, 128);
//   // `view` points into the storage, or at `copy` when the data wrapped.
//   VrtcRingBuffer_MoveReadPtr(far_end, -64);   // re-read the last 64
//   VrtcRingBuffer_Free(far_end);
//
// Not thread-safe: the owner serialises all calls.
#ifndef COMMON_AUDIO_RING_BUFFER_H_
#define COMMON_AUDIO_RING_BUFFER_H_

#include <cstddef>

enum RingBufferWrap { SAME_WRAP, DIFF_WRAP };

struct RingBuffer {
  size_t read_pos;
  size_t write_pos;
  size_t element_count;
  size_t element_size;
  RingBufferWrap rw_wrap;
  char* data;
};

// Null when either size is 0 or memory fails; the buffer starts initialised.
RingBuffer* VrtcRingBuffer_Create(size_t element_count, size_t element_size);
// Positions to 0, storage zero-filled.
void VrtcRingBuffer_Init(RingBuffer* buffer);
// Null is ignored.
void VrtcRingBuffer_Free(RingBuffer* buffer);

// Reads up to element_count elements. With data_ptr, *data_ptr receives a
// pointer into the storage when the elements are contiguous (nothing is
// copied), or `data` when they wrap (both pieces are copied there), or null
// when nothing was read. Without data_ptr the elements are copied into
// `data`. Returns the number read; 0 for a null buffer or null `data`.
size_t VrtcRingBuffer_Read(RingBuffer* buffer, void** data_ptr, void* data, size_t element_count);
// Writes up to the free space; returns the number written (0 for null).
size_t VrtcRingBuffer_Write(RingBuffer* buffer, const void* data, size_t element_count);
// Moves the read position by element_count, clamped to [-free, readable]: a
// negative move re-reads elements, a positive one drops them. Returns the
// clamped move.
int VrtcRingBuffer_MoveReadPtr(RingBuffer* buffer, int element_count);
// Readable and free elements; 0 for null.
size_t VrtcRingBuffer_AvailableRead(const RingBuffer* buffer);
size_t VrtcRingBuffer_AvailableWrite(const RingBuffer* buffer);

#endif  // COMMON_AUDIO_RING_BUFFER_H_
