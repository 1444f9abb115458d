/*
 * A process-wide engine that owns the "sdk_thread", the context, the room and the event handler.
 * Most calls post their work to "sdk_thread" through PostTask; once teardown has begun, those
 * tasks are dropped unrun. The context is built in the constructor and the room in InitializeTask,
 * each from a replaceable maker. A one-second timer chain ticks the room, and a generation number
 * retires old chains. Destruction clears everything ticks and tasks touch in one "sdk_thread"
 * task, then drops the invoker and stops the thread.
 */
#include "vexo_native/VexoEngine/VEngine/VexoEngineImp.h"

#include <exception>
#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "vexo_native/VexoEngine/VCapture/CaptureSourceProvider.h"
#include "vexo_native/VexoEngine/VCapture/VexoVideoCaptureManager.h"
#include "vexo_native/VexoEngine/VContext/VexoContextImp.h"
#include "vexo_native/vexo/client/http/http-manager.h"

namespace VexoEngine {
namespace {

std::mutex& InstanceMutex() {
  // Allocated and never freed, so the mutex stays valid for calls made while statics are destroyed
  // at process exit.
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

VexoEngineImp*& Instance() {
  static VexoEngineImp* instance = nullptr;
  return instance;
}

std::mutex& MakersMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

// Empty by default. MakeRoom then returns null and the engine runs without a room.
RtcRoomMaker& RoomMaker() {
  static RtcRoomMaker* maker = new RtcRoomMaker();
  return *maker;
}

RtcContextMaker& ContextMaker() {
  static RtcContextMaker* maker = new RtcContextMaker();
  return *maker;
}

// The maker is copied under the lock and called outside it. A maker may therefore call
// SetRtcContextMaker itself, and a concurrent Set cannot destroy the function while it runs. With
// no maker set, the default VexoContextImp is built.
std::unique_ptr<IRtcContext> MakeContext() {
  RtcContextMaker maker;
  {
    std::lock_guard<std::mutex> lock(MakersMutex());
    maker = ContextMaker();
  }
  if (maker) return maker();
  return std::make_unique<VexoContextImp>(DefaultContextDependencies());
}

std::unique_ptr<IRtcRoom> MakeRoom(IRtcContext* context) {
  RtcRoomMaker maker;
  {
    std::lock_guard<std::mutex> lock(MakersMutex());
    maker = RoomMaker();
  }
  return maker ? maker(context) : nullptr;
}

}  // namespace

// The room maker is read in InitializeTask and the context maker in the constructor, so a change
// only reaches engines built or initialised afterwards.
void SetRtcRoomMaker(RtcRoomMaker maker) {
  std::lock_guard<std::mutex> lock(MakersMutex());
  RoomMaker() = std::move(maker);
}

void SetRtcContextMaker(RtcContextMaker maker) {
  std::lock_guard<std::mutex> lock(MakersMutex());
  ContextMaker() = std::move(maker);
}

VexoEngineImp* VexoEngineImp::getInstance() {
  std::lock_guard<std::mutex> lock(InstanceMutex());
  // Created on first use; only destroyInstance deletes it.
  if (Instance() == nullptr) Instance() = new VexoEngineImp();
  return Instance();
}

void VexoEngineImp::destroyInstance() {
  std::lock_guard<std::mutex> lock(InstanceMutex());
  if (Instance() == nullptr) return;
  RTC_LOG(LS_INFO) << "VexoEngineImp::destroyInstance [ENGINE]";
  // The whole destructor runs under InstanceMutex, so a concurrent getInstance waits and then
  // builds a new engine.
  delete Instance();
  Instance() = nullptr;
}

VexoEngineImp::VexoEngineImp()
    : invoker_(std::make_unique<rtc::AsyncInvoker>()),
      event_target_(std::make_shared<RoomEventTarget>()) {
  // The thread is started before anything posts to it; startTimerService below already queues a
  // task on it.
  sdk_thread_ = rtc::Thread::Create();
  sdk_thread_->SetName("sdk_thread", nullptr);
  sdk_thread_->Start();
  event_handler_ = std::make_unique<VexoEngineEventHandlerImp>();
  context_ = MakeContext();
  // Cleared before startTimerService, whose task sets it to true and starts the first tick chain.
  timer_running_ = false;
  startTimerService();
  RTC_LOG(LS_INFO) << "VexoEngineImp::init [ENGINE]";
}

VexoEngineImp::~VexoEngineImp() {
  RTC_LOG(LS_INFO) << "VexoEngineImp::destroy [ENGINE] start";
  // Everything the ticks and tasks touch goes in one "sdk_thread" task, so
  // no tick queued behind it can reach a deleted room.
  sdk_thread_->Invoke<void>(RTC_FROM_HERE, [this] { DestroyOnSdkThread(); });
  // Drops the queued ticks and tasks (they would find nothing now) and waits
  // for none: "sdk_thread" is idle after the task above.
  invoker_.reset();
  sdk_thread_->Stop();
  sdk_thread_.reset();
  // The room that posted RTP-loss uploads is gone: end their thread now, in
  // order, rather than at process exit while the statics its job uses are
  // torn down. A later engine's first upload starts a new one.
  vexo::client::http::HttpManager::StopRtpLossUploads();
  RTC_LOG(LS_INFO) << "VexoEngineImp::destroy [ENGINE] done";
}

// Runs on "sdk_thread". torn_down_ makes any later PostTask wrapper drop its task, and bumping the
// generation ends any queued tick. A throw from leaveRoom is logged so the rest of the teardown
// still runs.
void VexoEngineImp::DestroyOnSdkThread() {
  torn_down_ = true;
  timer_running_ = false;
  ++timer_generation_;
  try {
    if (room_) {
      room_->leaveRoom();
      room_->setObserver(nullptr);
    }
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::destroy [ENGINE] exception: " << e.what();
  }
  {
    // The event hook can fire on any thread. Clearing the target under its mutex means no report
    // reaches the room once it is deleted a few lines below.
    std::lock_guard<std::mutex> lock(event_target_->mutex);
    event_target_->room = nullptr;
  }
  if (capture_source_provider_) {
    capture_source_provider_->Detach();
    SetVideoSourceProvider(nullptr);
  }
  capture_manager_ = nullptr;
  capture_manager_owner_.reset();
  // Cleared before room_.reset so the pointer callers read never outlives the room.
  room_for_callers_ = nullptr;
  room_.reset();
  context_.reset();
  // Per the handler's contract, this returns only after callbacks still running in the
  // application's handler have finished. Only then is the handler destroyed.
  event_handler_->setHandler(nullptr);
  event_handler_.reset();
}

// prefix is kept as a raw pointer until the task runs; every caller here passes a string literal.
// Exceptions from the task are logged with that prefix rather than escaping onto "sdk_thread".
void VexoEngineImp::PostTask(const char* prefix, std::function<void()> task) {
  invoker_->AsyncInvoke<void>(RTC_FROM_HERE, sdk_thread_.get(), [this, prefix, task = std::move(task)] {
    if (torn_down_) {
      RTC_LOG(LS_WARNING) << prefix << " dropped: the engine is being destroyed";
      return;
    }
    try {
      task();
    } catch (const std::exception& e) {
      RTC_LOG(LS_ERROR) << prefix << " exception: " << e.what();
    }
  });
}

int32_t VexoEngineImp::initialize(const EngineContext& context) {
  // Copied so the caller's context need not outlive the posted task. The return value of 0 says
  // only that the task was queued.
  EngineContext copy = context;
  PostTask("VexoEngineImp::initialize [ENGINE]", [this, copy] { InitializeTask(copy); });
  return 0;
}

void VexoEngineImp::InitializeTask(const EngineContext& engine_context) {
  // The room is made once; without a room maker the flag still keeps a
  // second initialisation from running the context's again.
  if (room_ || initialized_) return;
  initialized_ = true;
  if (engine_context.context == nullptr) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::initialize [ENGINE] context is null";
  }
  context_->initialize(&engine_context);

  VexoEngineEventHandlerImp* handler = event_handler_.get();
  // The callback holds a raw handler pointer. DestroyOnSdkThread resets context_ before
  // event_handler_.
  context_->getLogManage()->setLogCallback(
      [handler](const std::string& message, int32_t severity, const std::string& tag) {
        handler->onLogMessage(message.c_str(), severity, tag);
      });
  if (IRtcContextWrapper* wrapper = context_->getContextWrapper()) {
    wrapper->setFirstVideoFrameCallback([this](const std::string& remote_user_id,
                                               const std::string& second, const std::string& room_id,
                                               float width, float height) {
      onFirstVideoFrameReceived(remote_user_id, second, room_id, width, height);
    });
  }

  room_ = MakeRoom(context_.get());
  room_for_callers_ = room_.get();
  if (!room_) {
    RTC_LOG(LS_WARNING) << "VexoEngineImp::initialize [ENGINE] no room maker; the engine has no room";
  }
  {
    std::lock_guard<std::mutex> lock(event_target_->mutex);
    event_target_->room = room_.get();
  }
  std::shared_ptr<RoomEventTarget> target = event_target_;
  // The hook is process-wide and holds the target by shared pointer, so it stays callable after
  // the engine is gone. It finds the room null under the mutex.
  SetRtcEventHook([target](const std::string& type, int32_t code, std::vector<std::string>& fields) {
    std::lock_guard<std::mutex> lock(target->mutex);
    if (target->room) target->room->reportEvent(type, code, fields);
  });
  if (room_) room_->setObserver(this);
  RTC_LOG(LS_INFO) << "VexoEngineImp::initialize [ENGINE] completed";
}

void VexoEngineImp::setEventHandler(IRtcEngineEventHandler* handler) {
  // Invoke blocks until the handler is swapped, so on return the new handler is in place.
  sdk_thread_->Invoke<void>(RTC_FROM_HERE, [this, handler] { event_handler_->setHandler(handler); });
}

void VexoEngineImp::setVideoFrameEventHandler(IRtcVideoFrameEventHandler* handler) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::setVideoFrameEventHandler [VIDEO][CAPTURE] handler="
                   << (handler ? "set" : "null");
  PostTask("VexoEngineImp::setVideoFrameEventHandler [VIDEO][CAPTURE]", [this, handler] {
    {
      // Written under observers_mutex_ because videoFrameHandler() may be read from other threads.
      std::lock_guard<std::mutex> lock(observers_mutex_);
      video_frame_handler_ = handler;
    }
    if (VexoVideoCaptureManager* manager = captureManager()) {
      manager->EnableExternalCallback(handler != nullptr);
    }
  });
}

void VexoEngineImp::registerAudioFrameObserver(IRtcAudioFrameObserver* observer) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::registerAudioFrameObserver observer="
                   << (observer ? "set" : "null");
  PostTask("VexoEngineImp::registerAudioFrameObserver", [this, observer] {
    std::lock_guard<std::mutex> lock(observers_mutex_);
    audio_frame_observer_ = observer;
  });
}

void VexoEngineImp::registerRoomAudioFrameObserver(IRtcRoomAudioFrameObserver* observer) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::registerRoomAudioFrameObserver observer="
                   << (observer ? "set" : "null");
  auto task = [this, observer] {
    {
      std::lock_guard<std::mutex> lock(observers_mutex_);
      room_audio_frame_observer_ = observer;
    }
    IRtcContextWrapper* wrapper = context_ ? context_->getContextWrapper() : nullptr;
    if (IRoomAudioFrameForwarder* forwarder = wrapper ? wrapper->getAudioFrameObserver() : nullptr) {
      forwarder->setRoomAudioFrameObserver(observer);
    }
  };
  // Either branch runs the task synchronously, so the context's forwarder already has the observer
  // when the call returns.
  if (sdk_thread_->IsCurrent()) {
    task();
  } else {
    sdk_thread_->Invoke<void>(RTC_FROM_HERE, task);
  }
}

IRtcAudioFrameObserver* VexoEngineImp::audioFrameObserver() {
  std::lock_guard<std::mutex> lock(observers_mutex_);
  return audio_frame_observer_;
}

IRtcRoomAudioFrameObserver* VexoEngineImp::roomAudioFrameObserver() {
  std::lock_guard<std::mutex> lock(observers_mutex_);
  return room_audio_frame_observer_;
}

IRtcVideoFrameEventHandler* VexoEngineImp::videoFrameHandler() {
  std::lock_guard<std::mutex> lock(observers_mutex_);
  return video_frame_handler_;
}

void VexoEngineImp::setPlatformContextForCapture(
    std::shared_ptr<vexo::PlatformContext> platformContext) {
  if (context_ && context_->getContextWrapper()) {
    context_->getContextWrapper()->setPlatformContext(platformContext);
  }
  // Creates the manager if absent, which makes the captureManager() dereference on the next line
  // valid.
  createVideoCaptureManagerIfNeeded();
  captureManager()->setPlatformContext(std::move(platformContext));
  RTC_LOG(LS_INFO) << "VexoEngineImp::setPlatformContextForCapture [ENGINE] done";
}

// Idempotent while running. Each start bumps the generation, so a tick from an earlier chain that
// is still queued ends instead of running beside the new one.
void VexoEngineImp::startTimerService() {
  PostTask("VexoEngineImp::startTimerService [ENGINE]", [this] {
    if (timer_running_) {
      RTC_LOG(LS_WARNING) << "VexoEngineImp::startTimerService [ENGINE] already running";
      return;
    }
    timer_running_ = true;
    // A tick of an earlier chain still queued ends at its next run.
    ++timer_generation_;
    RTC_LOG(LS_INFO) << "VexoEngineImp::startTimerService [ENGINE] success";
    TimerTick(timer_generation_);
  });
}

// Only the flag is cleared; the chain's next tick sees it and stops. For example, start
// (generation 1), then stop, then start again (generation 2): the queued tick(1) finds 1 ≠ 2 and
// ends.
void VexoEngineImp::stopTimerService() {
  PostTask("VexoEngineImp::stopTimerService [ENGINE]", [this] {
    if (timer_running_) {
      timer_running_ = false;
      RTC_LOG(LS_INFO) << "VexoEngineImp::stopTimerService [ENGINE] success";
    } else {
      RTC_LOG(LS_WARNING) << "VexoEngineImp::stopTimerService [ENGINE] already stopped";
    }
  });
}

void VexoEngineImp::onTimerTick() {
  // Called off "sdk_thread", it reposts itself there and then ticks with the current generation.
  if (!sdk_thread_->IsCurrent()) {
    PostTask("VexoEngineImp::onTimerTick [ENGINE]", [this] { onTimerTick(); });
    return;
  }
  TimerTick(timer_generation_);
}

// Ticks the room, logging rather than propagating its exceptions, then schedules itself 1000 ms
// later with the same generation. The delayed task goes through invoker_, so resetting the invoker
// discards it.
void VexoEngineImp::TimerTick(uint64_t generation) {
  if (!timer_running_ || generation != timer_generation_) {
    RTC_LOG(LS_INFO) << "VexoEngineImp::onTimerTick [ENGINE] stopped";
    return;
  }
  try {
    if (room_) room_->onTimerTick();
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoEngineImp::onTimerTick [ENGINE] exception: " << e.what();
  }
  invoker_->AsyncInvokeDelayed<void>(
      RTC_FROM_HERE, sdk_thread_.get(), [this, generation] { TimerTick(generation); }, 1000);
}

}  // namespace VexoEngine
