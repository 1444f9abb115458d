/*
 * Keeps one process-wide set of codec providers behind a mutex and builds the built-in encoder
 * factory from a copy of them. The constructor snapshots the providers and asks them for the
 * internal factory. Every later query and encoder creation goes through that snapshot, so
 * replacing the providers afterwards changes only factories made later.
 */
#include "api/video_codecs/builtin_video_encoder_factory.h"

#include <mutex>

namespace vrtc {
namespace {

struct ProviderRegistry {
  std::mutex mutex;
  BuiltinVideoCodecProviders providers;
};

ProviderRegistry& GetProviderRegistry() {
  // Allocated and never freed, so the registry outlives static destruction; the function-local
  // static makes first-use initialization thread-safe.
  static ProviderRegistry* registry = new ProviderRegistry();
  return *registry;
}

BuiltinVideoCodecProviders CurrentProviders() {
  ProviderRegistry& registry = GetProviderRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Returns a copy made under the lock, so no caller reads the shared providers unlocked.
  return registry.providers;
}

}  // namespace

void SetBuiltinVideoCodecProviders(BuiltinVideoCodecProviders providers) {
  ProviderRegistry& registry = GetProviderRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.providers = std::move(providers);
}

// providers_ is declared before internal_encoder_factory_, so it is initialized first and the
// internal factory comes from the snapshot; with no internal-factory provider the factory
// advertises nothing.
BuiltinVideoEncoderFactory::BuiltinVideoEncoderFactory()
    : providers_(CurrentProviders()),
      internal_encoder_factory_(providers_.create_internal_encoder_factory
                                    ? providers_.create_internal_encoder_factory()
                                    : nullptr) {}

BuiltinVideoEncoderFactory::~BuiltinVideoEncoderFactory() = default;

std::vector<SdpVideoFormat> BuiltinVideoEncoderFactory::GetSupportedFormats() const {
  if (!internal_encoder_factory_) return {};
  return internal_encoder_factory_->GetSupportedFormats();
}

std::vector<SdpVideoFormat> BuiltinVideoEncoderFactory::GetImplementations() const {
  if (!internal_encoder_factory_) return {};
  return internal_encoder_factory_->GetImplementations();
}

VideoEncoderFactory::CodecInfo BuiltinVideoEncoderFactory::QueryVideoEncoder(
    const SdpVideoFormat& /*format*/) const {
  CodecInfo info;
  info.is_hardware_accelerated = false;
  info.has_internal_source = false;
  return info;
}

std::unique_ptr<VideoEncoder> BuiltinVideoEncoderFactory::CreateVideoEncoder(
    const SdpVideoFormat& format) {
  if (!internal_encoder_factory_ || !providers_.is_same_codec ||
      !providers_.create_encoder_simulcast_proxy) {
    return nullptr;
  }
  // The first internal format that is_same_codec accepts wins; the proxy gets the requested format
  // and a pointer to the internal factory, which this factory keeps owning.
  for (const SdpVideoFormat& supported : internal_encoder_factory_->GetSupportedFormats()) {
    if (providers_.is_same_codec(format.name, format.parameters, supported.name,
                                 supported.parameters)) {
      return providers_.create_encoder_simulcast_proxy(internal_encoder_factory_.get(), format);
    }
  }
  return nullptr;
}

std::unique_ptr<VideoEncoderFactory> CreateVideoEncoderFactoryOverRegisteredProviders() {
  return std::make_unique<BuiltinVideoEncoderFactory>();
}

}  // namespace vrtc
