/*
 * Keeps one process-wide video source provider behind a mutex. SetVideoSourceProvider replaces it,
 * and GetVideoSourceProvider returns a shared copy, which is null until one is set.
 */
#include "vexo_native/VexoEngine/VRoom/VideoSourceProvider.h"

#include <mutex>
#include <utility>

namespace VexoEngine {

namespace {

std::mutex& ProviderMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<VideoSourceProvider>& Provider() {
  static std::shared_ptr<VideoSourceProvider> provider;
  return provider;
}

}  // namespace

void SetVideoSourceProvider(std::shared_ptr<VideoSourceProvider> provider) {
  std::lock_guard<std::mutex> lock(ProviderMutex());
  Provider() = std::move(provider);
}

std::shared_ptr<VideoSourceProvider> GetVideoSourceProvider() {
  std::lock_guard<std::mutex> lock(ProviderMutex());
  return Provider();
}

}  // namespace VexoEngine
