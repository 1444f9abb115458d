/*
 * Implements the C exports over vexo::DlDenoise. Each creator checks its arguments, then builds
 * inside CreateOrNull, which turns any exception into a printed line and null. Destruction deletes
 * through the virtual QZAIDenoise destructor, and the multi-model creator answers null.
 */
#include "denoise/qzai_denoise.h"

#include <cstdio>
#include <exception>

#include "denoise/dl_denoise.h"

namespace {

// Nothing may cross the C boundary as an exception: print why and answer null.
template <typename Make>
norvane::QZAIDenoise* CreateOrNull(Make make) {
  try {
    return make();
  } catch (const std::exception& error) {
    std::printf("%s\n", error.what());
  } catch (...) {
    std::printf("Failed to create the denoiser\n");
  }
  // Flushed so the reason is written out before null is returned.
  std::fflush(stdout);
  return nullptr;
}

}  // namespace

extern "C" {

norvane::QZAIDenoise* CreateQZAIDenoisebyModel(const char* model_data, int model_size) {
  // These cases return null without printing anything.
  if (!model_data || model_size <= 0) return nullptr;
  return CreateOrNull([&] { return new vexo::DlDenoise(model_data, model_size); });
}

norvane::QZAIDenoise* CreateQZAIDenoise(const char* model_path) {
  if (!model_path) return nullptr;
  return CreateOrNull([&] { return new vexo::DlDenoise(model_path); });
}

norvane::QZAIDenoise* CreateQZAIDenoisebyModels() { return nullptr; }

void DestoryQZAIDenoise(norvane::QZAIDenoise* denoiser) { delete denoiser; }

}  // extern "C"
