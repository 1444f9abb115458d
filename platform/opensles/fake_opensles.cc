/*
 * Implements an in-memory OpenSL ES engine, output mix, audio player and recorder, all sharing one
 * process-wide FakeState behind a single mutex. Each interface handle is the address of a table
 * pointer inside a FakeObject, and OwnerOf walks from that handle back to the object. Buffers
 * queued on a player or recorder are completed one at a time, either by that object's timer thread
 * while it is in state 3 or by the FakeOpenSles test hooks. Completing a buffer copies out played
 * samples or fills recorded ones, and then the registered callback runs with the mutex released.
 * Injected failures are one-shot entries keyed by function name and are consumed by the first
 * matching call.
 */
#include "platform/opensles/fake_opensles.h"

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

// The interface identifiers are the addresses of these.
struct SLInterfaceID_ {
  // Only the addresses of these structs are ever compared; the id values are not read anywhere.
  int id;
};

namespace {

const SLInterfaceID_ kEngineId{1};
const SLInterfaceID_ kPlayId{2};
const SLInterfaceID_ kRecordId{3};
const SLInterfaceID_ kVolumeId{4};
const SLInterfaceID_ kBufferQueueId{5};
const SLInterfaceID_ kSimpleBufferQueueId{6};
const SLInterfaceID_ kConfigurationId{7};

enum class Kind { kEngine, kOutputMix, kPlayer, kRecorder };

struct FakeObject;

// Each interface handle points at the `table` member of one of these; the
// owner pointer right behind it leads back to the object.
template <typename Table>
struct Slot {
  // Must stay the first member: OwnerOf reads `owner` by treating a pointer to `table` as a
  // pointer to the whole Slot.
  const Table* table;
  FakeObject* owner;
};

template <typename Table>
FakeObject* OwnerOf(const Table* const* self) {
  // The handle `self` points at Slot::table, and table is the first member of the Slot, so the
  // same address reaches `owner`.
  return reinterpret_cast<const Slot<Table>*>(self)->owner;
}

struct QueuedBuffer {
  // Caller-owned memory; the fake keeps only the pointer, so it must stay valid until the buffer
  // completes or is cleared.
  const void* data;
  SLuint32 size;
};

struct FakeObject {
  // Decides which interfaces ObjectGetInterface hands out and whether completion reads or writes
  // the buffer.
  Kind kind;
  Slot<SLObjectItf_> object;
  Slot<SLEngineItf_> engine;
  Slot<SLPlayItf_> play;
  Slot<SLRecordItf_> record;
  Slot<SLVolumeItf_> volume;
  Slot<SLAndroidSimpleBufferQueueItf_> queue;
  Slot<SLAndroidConfigurationItf_> config;
  bool realized = false;
  // Copied from the source's or sink's PCM format at creation; TimerLoop reads its rate and
  // channels to pace completions.
  SLDataFormat_PCM format{};
  // Holds whatever SetPlayState or SetRecordState last stored; only the value 3 lets the timer
  // complete buffers.
  SLuint32 state = 1;  // stopped
  std::deque<QueuedBuffer> queued;
  // Counts only accepted Enqueue calls, and Clear never resets it.
  size_t enqueue_count = 0;
  slAndroidSimpleBufferQueueCallback callback = nullptr;
  void* context = nullptr;
  std::thread timer;
  // Guarded by the state mutex, and once set it is never cleared, so a timer cannot be restarted.
  bool stop_timer = false;
  // Waits on the shared state mutex; Enqueue, SetState and StopTimer notify it.
  std::condition_variable wake;
};

struct FakeState {
  std::mutex mutex;
  bool timers = true;
  bool keep_played = true;
  std::map<std::string, SLresult> failures;
  std::function<void(int16_t*, size_t)> record_source;
  std::vector<int16_t> played;
  std::map<std::string, SLint32> configuration;
  // Every object created and not yet destroyed, of any kind.
  std::set<FakeObject*> live;
  // The newest player or recorder only; creating another one replaces this pointer, and the older
  // object stays alive.
  FakeObject* player = nullptr;
  FakeObject* recorder = nullptr;
  size_t engines = 0;
  bool engine_thread_safe = false;
};

FakeState& State() {
  // Allocated once and never freed, so timer threads and late callers still find it valid during
  // static destruction.
  static FakeState* state = new FakeState;
  return *state;
}

// Called with the state's mutex held.
bool TakeFailure(const std::string& function, SLresult* result) {
  // An injected failure fires once: it is erased here, and a second FailNext for the same name
  // before use simply overwrites the first.
  auto& failures = State().failures;
  auto it = failures.find(function);
  if (it == failures.end()) return false;
  *result = it->second;
  failures.erase(it);
  return true;
}

// Completes the oldest buffer of `object` with the mutex held; returns the
// callback to run (outside the lock) or null.
slAndroidSimpleBufferQueueCallback CompleteLocked(FakeObject* object, void** context) {
  FakeState& state = State();
  if (object->queued.empty()) return nullptr;
  QueuedBuffer buffer = object->queued.front();
  object->queued.pop_front();
  // Samples are 16-bit, so an odd trailing byte is dropped, e.g. 7 bytes give 3 samples, though
  // zero-filling still clears all 7.
  size_t samples = buffer.size / sizeof(int16_t);
  if (object->kind == Kind::kPlayer) {
    if (state.keep_played) {
      const int16_t* data = static_cast<const int16_t*>(buffer.data);
      state.played.insert(state.played.end(), data, data + samples);
    }
  } else {
    int16_t* data = static_cast<int16_t*>(const_cast<void*>(buffer.data));
    if (state.record_source) {
      // Runs with the mutex held, so the source must not call back into the fake.
      state.record_source(data, samples);
    } else {
      memset(data, 0, buffer.size);
    }
  }
  *context = object->context;
  // The buffer is consumed even when no callback is registered; the caller then gets null.
  return object->callback;
}

bool Running(const FakeObject* object) { return object->state == 3; }

// Holds the mutex except while waiting or running the callback. The period is recomputed on every
// pass from the front buffer's length.
void TimerLoop(FakeObject* object) {
  FakeState& state = State();
  std::unique_lock<std::mutex> lock(state.mutex);
  while (!object->stop_timer) {
    // OpenSL ES gives samplesPerSec in milliHertz, so this yields Hz.
    uint32_t rate_hz = object->format.samplesPerSec / 1000;
    uint32_t channels = object->format.numChannels ? object->format.numChannels : 1;
    size_t bytes = object->queued.empty() ? 0 : object->queued.front().size;
    // Duration of the front buffer at 16-bit samples, e.g. 1920 bytes of stereo at 48 kHz give
    // 1920/4 = 480 frames, and 480*1000000/48000 = 10000 µs. An empty queue or a zero rate polls
    // every 5000 µs.
    auto period = std::chrono::microseconds(
        rate_hz && bytes ? bytes / (2 * channels) * 1000000 / rate_hz : 5000);
    object->wake.wait_for(lock, period);
    // Also wakes on notifies and spuriously, so a completion is only attempted when the object is
    // not stopping and is in state 3.
    if (object->stop_timer || !Running(object)) continue;
    void* context = nullptr;
    slAndroidSimpleBufferQueueCallback callback = CompleteLocked(object, &context);
    if (!callback) continue;
    SLAndroidSimpleBufferQueueItf itf = &object->queue.table;
    // Released so the callback can call Enqueue, which takes this same mutex.
    lock.unlock();
    callback(itf, context);
    lock.lock();
  }
}

// The flag is set under the lock so the loop sees it after waking. The join happens without the
// lock because the timer thread needs the mutex to leave wait_for and exit.
void StopTimer(FakeObject* object) {
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    object->stop_timer = true;
  }
  object->wake.notify_all();
  if (object->timer.joinable()) object->timer.join();
}

// --- object interface ---
SLresult ObjectRealize(SLObjectItf self, SLboolean) {
  std::lock_guard<std::mutex> lock(State().mutex);
  SLresult failure;
  // On an injected failure, `realized` stays false and every interface except configuration
  // remains unavailable.
  if (TakeFailure("Realize", &failure)) return failure;
  OwnerOf(self)->realized = true;
  return SL_RESULT_SUCCESS;
}

SLresult ObjectGetInterface(SLObjectItf self, const SLInterfaceID iid, void* out) {
  FakeObject* object = OwnerOf(self);
  // As on the platform, the Android configuration may be set before the
  // object is realized; every other interface needs a realized object.
  if (!object->realized && iid != &kConfigurationId) return SL_RESULT_PRECONDITIONS_VIOLATED;
  const void* handle = nullptr;
  switch (object->kind) {
    case Kind::kEngine:
      if (iid == &kEngineId) handle = &object->engine.table;
      break;
    case Kind::kOutputMix:
      break;
    case Kind::kPlayer:
      if (iid == &kPlayId) handle = &object->play.table;
      if (iid == &kVolumeId) handle = &object->volume.table;
      // Both buffer-queue IDs lead to the same queue on a player, while a recorder only answers to
      // the Android simple one.
      if (iid == &kBufferQueueId || iid == &kSimpleBufferQueueId) handle = &object->queue.table;
      if (iid == &kConfigurationId) handle = &object->config.table;
      break;
    case Kind::kRecorder:
      if (iid == &kRecordId) handle = &object->record.table;
      if (iid == &kSimpleBufferQueueId) handle = &object->queue.table;
      if (iid == &kConfigurationId) handle = &object->config.table;
      break;
  }
  // An output mix never has any interface, so every request on it lands here.
  if (!handle) return SL_RESULT_FEATURE_UNSUPPORTED;
  *static_cast<const void**>(out) = handle;
  return SL_RESULT_SUCCESS;
}

void ObjectDestroy(SLObjectItf self) {
  FakeObject* object = OwnerOf(self);
  // Must run before this function takes the mutex, because StopTimer locks it and std::mutex is
  // not recursive.
  StopTimer(object);
  std::lock_guard<std::mutex> lock(State().mutex);
  FakeState& state = State();
  state.live.erase(object);
  // Cleared so that the test hooks report nothing queued instead of reading a deleted object.
  if (state.player == object) state.player = nullptr;
  if (state.recorder == object) state.recorder = nullptr;
  delete object;
}

const SLObjectItf_ kObjectTable = {ObjectRealize, ObjectGetInterface, ObjectDestroy};

// Declared early because CreateMediaObject uses it, while its definition needs the interface
// tables defined further down.
FakeObject* NewObject(Kind kind);

// --- engine interface ---
SLresult ReadFormat(SLDataSource* source, SLDataSink* sink, SLDataFormat_PCM* format) {
  const SLDataFormat_PCM* pcm = nullptr;
  // The source's format is preferred (a player's buffer-queue source), and the sink's is used only
  // when the source has none (a recorder).
  if (source && source->pFormat) pcm = static_cast<const SLDataFormat_PCM*>(source->pFormat);
  if (!pcm && sink && sink->pFormat) pcm = static_cast<const SLDataFormat_PCM*>(sink->pFormat);
  // A missing format or any non-PCM format type is rejected, and nothing is created.
  if (!pcm || pcm->formatType != SL_DATAFORMAT_PCM) return SL_RESULT_PARAMETER_INVALID;
  *format = *pcm;
  return SL_RESULT_SUCCESS;
}

SLresult CreateMediaObject(Kind kind, const char* name, SLObjectItf* out, SLDataSource* source,
                           SLDataSink* sink) {
  SLDataFormat_PCM format;
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    SLresult failure;
    // The injected failure is checked before the format, so it wins even for an invalid format.
    if (TakeFailure(name, &failure)) return failure;
  }
  SLresult result = ReadFormat(source, sink, &format);
  if (result != SL_RESULT_SUCCESS) return result;
  // Called before the lock below, because NewObject takes the mutex itself.
  FakeObject* object = NewObject(kind);
  object->format = format;
  std::lock_guard<std::mutex> lock(State().mutex);
  (kind == Kind::kPlayer ? State().player : State().recorder) = object;
  // Only objects created while timers are enabled get a thread. The thread blocks on the mutex
  // until this function returns.
  if (State().timers) object->timer = std::thread(TimerLoop, object);
  *out = &object->object.table;
  return SL_RESULT_SUCCESS;
}

SLresult EngineCreateAudioPlayer(SLEngineItf, SLObjectItf* out, SLDataSource* source,
                                 SLDataSink* sink, SLuint32, const SLInterfaceID*,
                                 const SLboolean*) {
  // The interface-request arguments are ignored here, as in the recorder and output-mix creators.
  return CreateMediaObject(Kind::kPlayer, "CreateAudioPlayer", out, source, sink);
}

SLresult EngineCreateAudioRecorder(SLEngineItf, SLObjectItf* out, SLDataSource* source,
                                   SLDataSink* sink, SLuint32, const SLInterfaceID*,
                                   const SLboolean*) {
  return CreateMediaObject(Kind::kRecorder, "CreateAudioRecorder", out, source, sink);
}

SLresult EngineCreateOutputMix(SLEngineItf, SLObjectItf* out, SLuint32, const SLInterfaceID*,
                               const SLboolean*) {
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    SLresult failure;
    if (TakeFailure("CreateOutputMix", &failure)) return failure;
  }
  *out = &NewObject(Kind::kOutputMix)->object.table;
  return SL_RESULT_SUCCESS;
}

const SLEngineItf_ kEngineTable = {EngineCreateAudioPlayer, EngineCreateAudioRecorder,
                                   EngineCreateOutputMix};

// --- play / record ---
SLresult SetState(FakeObject* object, const char* name, SLuint32 value) {
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    SLresult failure;
    if (TakeFailure(name, &failure)) return failure;
    // Any value is stored unchecked. It is set under the lock so the timer reads a consistent
    // state.
    object->state = value;
  }
  // Wakes the timer so that a change to or from state 3 takes effect now rather than after the
  // current period.
  object->wake.notify_all();
  return SL_RESULT_SUCCESS;
}

SLresult GetState(FakeObject* object, SLuint32* value) {
  std::lock_guard<std::mutex> lock(State().mutex);
  *value = object->state;
  return SL_RESULT_SUCCESS;
}

SLresult PlaySetPlayState(SLPlayItf self, SLuint32 state) {
  return SetState(OwnerOf(self), "SetPlayState", state);
}
SLresult PlayGetPlayState(SLPlayItf self, SLuint32* state) { return GetState(OwnerOf(self), state); }
const SLPlayItf_ kPlayTable = {PlaySetPlayState, PlayGetPlayState};

SLresult RecordSetRecordState(SLRecordItf self, SLuint32 state) {
  return SetState(OwnerOf(self), "SetRecordState", state);
}
SLresult RecordGetRecordState(SLRecordItf self, SLuint32* state) {
  return GetState(OwnerOf(self), state);
}
const SLRecordItf_ kRecordTable = {RecordSetRecordState, RecordGetRecordState};

// The volume is accepted and discarded, and reads always report 0 mB.
SLresult VolumeSet(SLVolumeItf, SLmillibel) { return SL_RESULT_SUCCESS; }
SLresult VolumeGet(SLVolumeItf, SLmillibel* level) {
  *level = 0;
  return SL_RESULT_SUCCESS;
}
const SLVolumeItf_ kVolumeTable = {VolumeSet, VolumeGet};

// --- buffer queue ---
SLresult QueueEnqueue(SLAndroidSimpleBufferQueueItf self, const void* data, SLuint32 size) {
  FakeObject* object = OwnerOf(self);
  std::lock_guard<std::mutex> lock(State().mutex);
  SLresult failure;
  if (TakeFailure("Enqueue", &failure)) return failure;
  // At most two buffers are queued; a third call fails and is neither stored nor counted.
  if (object->queued.size() >= 2) return SL_RESULT_BUFFER_INSUFFICIENT;
  object->queued.push_back({data, size});
  ++object->enqueue_count;
  // Lets the timer recompute its period from the new front buffer instead of finishing a 5000 µs
  // poll.
  object->wake.notify_all();
  return SL_RESULT_SUCCESS;
}

SLresult QueueClear(SLAndroidSimpleBufferQueueItf self) {
  std::lock_guard<std::mutex> lock(State().mutex);
  SLresult failure;
  if (TakeFailure("Clear", &failure)) return failure;
  // Buffers are dropped without being completed: no samples are recorded or kept, no callback
  // runs, and enqueue_count is unchanged.
  OwnerOf(self)->queued.clear();
  return SL_RESULT_SUCCESS;
}

SLresult QueueGetState(SLAndroidSimpleBufferQueueItf self, SLAndroidSimpleBufferQueueState* out) {
  std::lock_guard<std::mutex> lock(State().mutex);
  FakeObject* object = OwnerOf(self);
  out->count = static_cast<SLuint32>(object->queued.size());
  // Reports the total number of accepted enqueues, not a position within the queue.
  out->index = static_cast<SLuint32>(object->enqueue_count);
  return SL_RESULT_SUCCESS;
}

SLresult QueueRegisterCallback(SLAndroidSimpleBufferQueueItf self,
                               slAndroidSimpleBufferQueueCallback callback, void* context) {
  std::lock_guard<std::mutex> lock(State().mutex);
  FakeObject* object = OwnerOf(self);
  // Replaces any earlier callback. Null makes later completions consume buffers silently.
  object->callback = callback;
  object->context = context;
  return SL_RESULT_SUCCESS;
}

const SLAndroidSimpleBufferQueueItf_ kQueueTable = {QueueEnqueue, QueueClear, QueueGetState,
                                                    QueueRegisterCallback};

SLresult ConfigSet(SLAndroidConfigurationItf, const SLchar* key, const void* value,
                   SLuint32 size) {
  // Only 4-byte values are accepted. They are stored process-wide under `key`, so the last set
  // wins whichever object it came from.
  if (size != sizeof(SLint32)) return SL_RESULT_PARAMETER_INVALID;
  SLint32 v;
  memcpy(&v, value, sizeof(v));
  std::lock_guard<std::mutex> lock(State().mutex);
  State().configuration[key] = v;
  return SL_RESULT_SUCCESS;
}
const SLAndroidConfigurationItf_ kConfigTable = {ConfigSet};

FakeObject* NewObject(Kind kind) {
  FakeObject* object = new FakeObject;
  object->kind = kind;
  // Every slot is filled whatever the kind; ObjectGetInterface decides which of them a kind
  // exposes.
  object->object = {&kObjectTable, object};
  object->engine = {&kEngineTable, object};
  object->play = {&kPlayTable, object};
  object->record = {&kRecordTable, object};
  object->volume = {&kVolumeTable, object};
  object->queue = {&kQueueTable, object};
  object->config = {&kConfigTable, object};
  std::lock_guard<std::mutex> lock(State().mutex);
  State().live.insert(object);
  return object;
}

void RunCallbackOf(FakeObject* object, bool complete) {
  FakeState& state = State();
  std::unique_lock<std::mutex> lock(state.mutex);
  // A null object (no player or recorder) means nothing runs.
  if (!object) return;
  void* context = object->context;
  slAndroidSimpleBufferQueueCallback callback = object->callback;
  // With `complete` false, the current callback runs and no buffer is consumed.
  if (complete) callback = CompleteLocked(object, &context);
  if (!callback) return;
  SLAndroidSimpleBufferQueueItf itf = &object->queue.table;
  lock.unlock();
  callback(itf, context);
}

}  // namespace

extern "C" {

const SLInterfaceID SL_IID_ENGINE = &kEngineId;
const SLInterfaceID SL_IID_PLAY = &kPlayId;
const SLInterfaceID SL_IID_RECORD = &kRecordId;
const SLInterfaceID SL_IID_VOLUME = &kVolumeId;
const SLInterfaceID SL_IID_BUFFERQUEUE = &kBufferQueueId;
const SLInterfaceID SL_IID_ANDROIDSIMPLEBUFFERQUEUE = &kSimpleBufferQueueId;
const SLInterfaceID SL_IID_ANDROIDCONFIGURATION = &kConfigurationId;

SLresult slCreateEngine(SLObjectItf* engine, SLuint32 option_count, const SLEngineOption* options,
                        SLuint32, const SLInterfaceID*, const SLboolean*) {
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    SLresult failure;
    if (TakeFailure("slCreateEngine", &failure)) return failure;
    ++State().engines;
    // Reset on every engine, so it reflects only the latest call's options: true if any option is
    // THREADSAFE with nonzero data.
    State().engine_thread_safe = false;
    for (SLuint32 i = 0; i < option_count; ++i) {
      if (options[i].feature == SL_ENGINEOPTION_THREADSAFE && options[i].data) {
        State().engine_thread_safe = true;
      }
    }
  }
  *engine = &NewObject(Kind::kEngine)->object.table;
  return SL_RESULT_SUCCESS;
}

}  // extern "C"

namespace platform {

// The live set and the newest player and recorder pointers are not reset, so LiveObjects still
// counts what an earlier owner left undestroyed.
FakeOpenSles::FakeOpenSles() {
  FakeState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.timers = true;
  state.keep_played = true;
  state.failures.clear();
  state.record_source = nullptr;
  state.played.clear();
  state.configuration.clear();
  state.engines = 0;
  state.engine_thread_safe = false;
}

FakeOpenSles::~FakeOpenSles() {
  std::lock_guard<std::mutex> lock(State().mutex);
  // A later completion then zero-fills recorder buffers instead of calling a source supplied by
  // this owner.
  State().record_source = nullptr;
}

void FakeOpenSles::SetTimerThreadsEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().timers = enabled;
}

void FakeOpenSles::SetKeepPlayedSamples(bool keep) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().keep_played = keep;
}

void FakeOpenSles::FailNext(const std::string& function, SLresult result) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().failures[function] = result;
}

void FakeOpenSles::SetRecordSource(std::function<void(int16_t*, size_t)> source) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().record_source = std::move(source);
}

bool FakeOpenSles::CompletePlayerBuffer() {
  size_t before = PlayerQueuedBuffers();
  // The count is taken and released before the completion runs, so the result is still true when
  // no callback is registered.
  if (before == 0) return false;
  RunCallbackOf(State().player, true);
  return true;
}

bool FakeOpenSles::CompleteRecorderBuffer() {
  if (RecorderQueuedBuffers() == 0) return false;
  RunCallbackOf(State().recorder, true);
  return true;
}

void FakeOpenSles::FirePlayerCallback() { RunCallbackOf(State().player, false); }
void FakeOpenSles::FireRecorderCallback() { RunCallbackOf(State().recorder, false); }

std::vector<int16_t> FakeOpenSles::PlayedSamples() const {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().played;
}

size_t FakeOpenSles::PlayerQueuedBuffers() const {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().player ? State().player->queued.size() : 0;
}

size_t FakeOpenSles::RecorderQueuedBuffers() const {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().recorder ? State().recorder->queued.size() : 0;
}

size_t FakeOpenSles::PlayerEnqueueCount() const {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().player ? State().player->enqueue_count : 0;
}

size_t FakeOpenSles::RecorderEnqueueCount() const {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().recorder ? State().recorder->enqueue_count : 0;
}

SLDataFormat_PCM FakeOpenSles::PlayerFormat() const {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().player ? State().player->format : SLDataFormat_PCM{};
}

SLDataFormat_PCM FakeOpenSles::RecorderFormat() const {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().recorder ? State().recorder->format : SLDataFormat_PCM{};
}

SLint32 FakeOpenSles::ConfigurationValue(const std::string& key) const {
  std::lock_guard<std::mutex> lock(State().mutex);
  auto it = State().configuration.find(key);
  // A key explicitly set to -1 reads the same as one never set.
  return it == State().configuration.end() ? -1 : it->second;
}

size_t FakeOpenSles::EnginesCreated() const {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().engines;
}

bool FakeOpenSles::LastEngineThreadSafe() const {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().engine_thread_safe;
}

size_t FakeOpenSles::LiveObjects() const {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().live.size();
}

}  // namespace platform
