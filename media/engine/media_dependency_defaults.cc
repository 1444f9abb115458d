/*
 * Fills each empty slot of a media engine's dependency record with a built-in component and leaves
 * every slot already set as it is. The task-queue factory comes from one function-local static
 * shared by every call; each other default is created fresh on each call.
 */
#include "media/engine/media_dependency_defaults.h"

#include <memory>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "modules/audio_processing/include/audio_processing_builder.h"

namespace vrtc {
namespace {

// Shared by every engine filled here; the record does not own its task-queue
// factory, so this one lives as long as the process.
TaskQueueFactory* ProcessDefaultTaskQueueFactory() {
  // Created once, on first use, under the language's rules for function-local statics; released
  // from its owner and never deleted, so the pointer stored in every record stays valid until the
  // process exits.
  static TaskQueueFactory* const factory = CreateDefaultTaskQueueFactory().release();
  return factory;
}

}  // namespace

void FillMediaDependencyDefaults(rtcmedia::MediaEngineDependencies* dependencies) {
  if (!dependencies->task_queue_factory) {
    dependencies->task_queue_factory = ProcessDefaultTaskQueueFactory();
  }
  if (!dependencies->audio_encoder_factory) {
    dependencies->audio_encoder_factory = CreateBuiltinAudioEncoderFactory();
  }
  if (!dependencies->audio_decoder_factory) {
    dependencies->audio_decoder_factory = CreateBuiltinAudioDecoderFactory();
  }
  if (!dependencies->audio_processing) {
    dependencies->audio_processing = AudioProcessingBuilder().Create();
  }
  if (!dependencies->video_encoder_factory) {
    dependencies->video_encoder_factory = CreateBuiltinVideoEncoderFactory();
  }
  if (!dependencies->video_decoder_factory) {
    dependencies->video_decoder_factory = CreateBuiltinVideoDecoderFactory();
  }
}

}  // namespace vrtc
