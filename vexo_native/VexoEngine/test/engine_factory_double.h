// The peer-connection test double as the context wrapper's factory, and
// every dependency of a context as a test double with handles the test keeps.
//
//   engine_test::ContextDoubles doubles;
//   VexoEngine::VexoContextImp context(doubles.Dependencies());
//   context.getContextWrapper()->getPeerConnectionFactory();   // doubles.factory->made == 1
#ifndef VEXO_NATIVE_VEXOENGINE_TEST_ENGINE_FACTORY_DOUBLE_H_
#define VEXO_NATIVE_VEXOENGINE_TEST_ENGINE_FACTORY_DOUBLE_H_

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "test/pc/fake_peer_connection.h"
#include "vexo_native/VexoEngine/VContext/context_platform.h"
#include "vexo_native/VexoEngine/test/engine_test_support.h"

namespace engine_test {

// The peer-connection test double, answering the module it was made with.
class AdmFactoryDouble : public vrtc::test::FakePeerConnectionFactory {
 public:
  AdmFactoryDouble(rtc::Thread* signaling, rtc::scoped_refptr<vrtc::AudioDeviceModule> adm)
      : FakePeerConnectionFactory(signaling), adm_(std::move(adm)) {}
  vrtc::AudioDeviceModule* GetAudioDeviceModule() const override { return adm_.get(); }

 private:
  rtc::scoped_refptr<vrtc::AudioDeviceModule> adm_;
};

struct FactoryRecord {
  std::mutex mutex;
  int made = 0;
  std::vector<std::string> thread_names;  // network, worker, signaling of the last
  bool had_encoder_factory = false;
};

inline VexoEngine::PeerConnectionFactoryMaker FactoryDoubleMaker(std::shared_ptr<FactoryRecord> record) {
  return [record](VexoEngine::FactoryComponents components)
             -> rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> {
    std::lock_guard<std::mutex> lock(record->mutex);
    ++record->made;
    record->thread_names = {components.network_thread->name(), components.worker_thread->name(),
                            components.signaling_thread->name()};
    record->had_encoder_factory = components.video_encoder_factory != nullptr;
    return new rtc::RefCountedObject<AdmFactoryDouble>(components.signaling_thread, components.adm);
  };
}

// Everything a context is made of, with handles the test keeps.
struct ContextDoubles {
  FixedDeviceFacts* facts = nullptr;  // owned by the context once made
  std::shared_ptr<RecordingConfigStore> config = std::make_shared<RecordingConfigStore>();
  std::shared_ptr<ReportCounts> reports = std::make_shared<ReportCounts>();
  std::shared_ptr<MediaRecord> media = std::make_shared<MediaRecord>();
  std::shared_ptr<FactoryRecord> factory = std::make_shared<FactoryRecord>();

  // The facts object is handed over; keep using `facts` while the context
  // lives.
  VexoEngine::ContextDependencies Dependencies() {
    VexoEngine::ContextDependencies deps;
    auto owned_facts = std::make_unique<FixedDeviceFacts>();
    facts = owned_facts.get();
    deps.device = std::move(owned_facts);
    deps.config = std::make_unique<ForwardingStore>(config);
    deps.reports = std::make_unique<RecordingReportServices>(reports);
    deps.media = std::make_unique<FakeMediaPlatform>(media);
    deps.factory_maker = FactoryDoubleMaker(factory);
    return deps;
  }

 private:
  // The context owns its store; this one forwards to the test's.
  class ForwardingStore : public VexoEngine::ConfigStore {
   public:
    explicit ForwardingStore(std::shared_ptr<RecordingConfigStore> to) : to_(std::move(to)) {}
    void SetBaseInfo(const std::string& k, const std::string& v) override { to_->SetBaseInfo(k, v); }
    std::string GetBaseInfo(const std::string& k) override { return to_->GetBaseInfo(k); }
    void Init(const std::string& d) override { to_->Init(d); }
    void SetDispatchConfigDir(const std::string& d) override { to_->SetDispatchConfigDir(d); }
    std::string GetConfigString(const std::string& k) override { return to_->GetConfigString(k); }
    int64_t GetConfigInt(const std::string& k, int64_t d) override { return to_->GetConfigInt(k, d); }

   private:
    std::shared_ptr<RecordingConfigStore> to_;
  };
};

}  // namespace engine_test

#endif  // VEXO_NATIVE_VEXOENGINE_TEST_ENGINE_FACTORY_DOUBLE_H_
