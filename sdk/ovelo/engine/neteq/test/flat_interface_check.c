/* An outside caller of the engine's jitter buffer, in C11: it includes only
   the shared C header, checks every record offset at compile time, loads the
   engine library (and, when given, the SDK library first, which needs it)
   with dlopen and drives the exports through dlsym'd pointers.

     flat_interface_check <path of libovelo_engine.so> [<path of libnorvane-rtc.so>]

   Prints one line per check and exits 0 when all pass. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "modules/audio_coding/neteq/ovelo/ovelo_netEq_interface.h"
#include "sdk/ovelo/engine/include/ovelo_engine_interface.h"

/* A compile-time assertion on a byte offset: if the C header's layout drifts, the build stops and
   names record.field instead of fields being misread at run time. */
#define CHECK_OFFSET(record, field, offset) \
  _Static_assert(offsetof(record, field) == (offset), #record "." #field)

/* The RTP header record: csrcs spans the 60 bytes from 16 to 76, and the whole record is 88 bytes. */
CHECK_OFFSET(OveloNetEqRtpHeader, marker, 0);
CHECK_OFFSET(OveloNetEqRtpHeader, payload_type, 1);
CHECK_OFFSET(OveloNetEqRtpHeader, sequence_number, 2);
CHECK_OFFSET(OveloNetEqRtpHeader, timestamp, 4);
CHECK_OFFSET(OveloNetEqRtpHeader, ssrc, 8);
CHECK_OFFSET(OveloNetEqRtpHeader, csrc_count, 12);
CHECK_OFFSET(OveloNetEqRtpHeader, csrcs, 16);
CHECK_OFFSET(OveloNetEqRtpHeader, padding_length, 76);
CHECK_OFFSET(OveloNetEqRtpHeader, header_length, 80);
CHECK_OFFSET(OveloNetEqRtpHeader, payload_type_frequency, 84);
_Static_assert(sizeof(OveloNetEqRtpHeader) == 88, "header size");

/* The engine family's records. */
CHECK_OFFSET(OveloVolumeEvaluationConfig, report_voice_activity, 2);
/* Offset 2 is report_voice_activity and offset 4 is interval_ms, so the first two bytes belong to
   a field not checked here; the record totals 8 bytes. */
CHECK_OFFSET(OveloVolumeEvaluationConfig, interval_ms, 4);
_Static_assert(sizeof(OveloVolumeEvaluationConfig) == 8, "volume evaluation record size");
/* on_need_playout is the second pointer-sized slot, and the size is asserted as two pointers, so
   the check holds on 32-bit and 64-bit builds alike. */
CHECK_OFFSET(OveloEngineTransportCallbacks, on_need_playout, sizeof(void*));
_Static_assert(sizeof(OveloEngineTransportCallbacks) == 2 * sizeof(void*), "callbacks record");

/* bytes spans offsets 4 to 12, eight bytes, between value0 and value1; the record totals 20 bytes. */
CHECK_OFFSET(OveloNetEqPacketSideInfo, value0, 0);
CHECK_OFFSET(OveloNetEqPacketSideInfo, bytes, 4);
CHECK_OFFSET(OveloNetEqPacketSideInfo, value1, 12);
CHECK_OFFSET(OveloNetEqPacketSideInfo, value2, 16);
_Static_assert(sizeof(OveloNetEqPacketSideInfo) == 20, "side information size");

/* side_info's 20 bytes start at 112 and end at 132; the asserted size of 136 includes the 4 bytes
   after it. */
CHECK_OFFSET(OveloNetEqPacketInfo, ssrc, 0);
CHECK_OFFSET(OveloNetEqPacketInfo, csrcs, 4);
CHECK_OFFSET(OveloNetEqPacketInfo, csrc_count, 64);
CHECK_OFFSET(OveloNetEqPacketInfo, rtp_timestamp, 68);
CHECK_OFFSET(OveloNetEqPacketInfo, sequence_number, 72);
CHECK_OFFSET(OveloNetEqPacketInfo, receive_time_us, 80);
CHECK_OFFSET(OveloNetEqPacketInfo, audio_level, 88);
CHECK_OFFSET(OveloNetEqPacketInfo, absolute_capture_timestamp, 96);
CHECK_OFFSET(OveloNetEqPacketInfo, estimated_capture_clock_offset, 104);
CHECK_OFFSET(OveloNetEqPacketInfo, side_info, 112);
_Static_assert(sizeof(OveloNetEqPacketInfo) == 136, "packet information size");

/* Fourteen 2-byte fields at offsets 0 to 26, then added_zero_samples and the four waiting times in
   4-byte steps from 28 to 44, for 48 bytes. */
CHECK_OFFSET(OveloNetEqNetworkStatistics, current_buffer_size_ms, 0);
CHECK_OFFSET(OveloNetEqNetworkStatistics, preferred_buffer_size_ms, 2);
CHECK_OFFSET(OveloNetEqNetworkStatistics, jitter_peaks_found, 4);
CHECK_OFFSET(OveloNetEqNetworkStatistics, packet_loss_rate, 6);
CHECK_OFFSET(OveloNetEqNetworkStatistics, expand_rate, 8);
CHECK_OFFSET(OveloNetEqNetworkStatistics, speech_expand_rate, 10);
CHECK_OFFSET(OveloNetEqNetworkStatistics, preemptive_rate, 12);
CHECK_OFFSET(OveloNetEqNetworkStatistics, accelerate_rate, 14);
CHECK_OFFSET(OveloNetEqNetworkStatistics, secondary_decoded_rate, 16);
CHECK_OFFSET(OveloNetEqNetworkStatistics, secondary_discarded_rate, 18);
CHECK_OFFSET(OveloNetEqNetworkStatistics, secondary_inbandfec_decoded_rate, 20);
CHECK_OFFSET(OveloNetEqNetworkStatistics, secondary_inbandfec_discarded_rate, 22);
CHECK_OFFSET(OveloNetEqNetworkStatistics, secondary_dred_decoded_rate, 24);
CHECK_OFFSET(OveloNetEqNetworkStatistics, secondary_dred_discarded_rate, 26);
CHECK_OFFSET(OveloNetEqNetworkStatistics, added_zero_samples, 28);
CHECK_OFFSET(OveloNetEqNetworkStatistics, mean_waiting_time_ms, 32);
CHECK_OFFSET(OveloNetEqNetworkStatistics, median_waiting_time_ms, 36);
CHECK_OFFSET(OveloNetEqNetworkStatistics, min_waiting_time_ms, 40);
CHECK_OFFSET(OveloNetEqNetworkStatistics, max_waiting_time_ms, 44);
_Static_assert(sizeof(OveloNetEqNetworkStatistics) == 48, "network statistics size");

/* Eighteen fields in 8-byte steps up to offset 136, then two fields 4 bytes apart at 144 and 148,
   for 152 bytes, the size that the zero check further down compares. */
CHECK_OFFSET(OveloNetEqLifetimeStatistics, neteq_version, 0);
CHECK_OFFSET(OveloNetEqLifetimeStatistics, total_samples_received, 8);
CHECK_OFFSET(OveloNetEqLifetimeStatistics, concealed_samples, 16);
CHECK_OFFSET(OveloNetEqLifetimeStatistics, concealment_events, 24);
CHECK_OFFSET(OveloNetEqLifetimeStatistics, jitter_buffer_delay_ms, 32);
CHECK_OFFSET(OveloNetEqLifetimeStatistics, jitter_buffer_emitted_count, 40);
CHECK_OFFSET(OveloNetEqLifetimeStatistics, inserted_samples_for_deceleration, 48);
CHECK_OFFSET(OveloNetEqLifetimeStatistics, removed_samples_for_acceleration, 56);
CHECK_OFFSET(OveloNetEqLifetimeStatistics, silent_concealed_samples, 64);
CHECK_OFFSET(OveloNetEqLifetimeStatistics, fec_packets_received, 72);
CHECK_OFFSET(OveloNetEqLifetimeStatistics, fec_packets_discarded, 80);
CHECK_OFFSET(OveloNetEqLifetimeStatistics, inbandfec_packets_received, 88);
CHECK_OFFSET(OveloNetEqLifetimeStatistics, inbandfec_packets_discarded, 96);
CHECK_OFFSET(OveloNetEqLifetimeStatistics, dred_packets_received, 104);
CHECK_OFFSET(OveloNetEqLifetimeStatistics, packets_discarded, 112);
CHECK_OFFSET(OveloNetEqLifetimeStatistics, delayed_packet_outage_samples, 120);
CHECK_OFFSET(OveloNetEqLifetimeStatistics, relative_packet_arrival_delay_ms, 128);
CHECK_OFFSET(OveloNetEqLifetimeStatistics, jitter_buffer_delay_20ms_units, 136);
CHECK_OFFSET(OveloNetEqLifetimeStatistics, interruption_count, 144);
CHECK_OFFSET(OveloNetEqLifetimeStatistics, total_interruption_duration_ms, 148);
_Static_assert(sizeof(OveloNetEqLifetimeStatistics) == 152, "lifetime statistics size");

/* next_packet_available sits at 56 in a 64-byte record; the null-handle check further down
   compares only the 57 bytes through its first byte. */
CHECK_OFFSET(OveloNetEqOperationsAndState, preemptive_rate, 0);
CHECK_OFFSET(OveloNetEqOperationsAndState, accelerate_rate, 8);
CHECK_OFFSET(OveloNetEqOperationsAndState, packet_buffer_flushes, 16);
CHECK_OFFSET(OveloNetEqOperationsAndState, discarded_primary_packets, 24);
CHECK_OFFSET(OveloNetEqOperationsAndState, last_waiting_time_ms, 32);
CHECK_OFFSET(OveloNetEqOperationsAndState, current_buffer_size_ms, 40);
CHECK_OFFSET(OveloNetEqOperationsAndState, current_frame_size_ms, 48);
CHECK_OFFSET(OveloNetEqOperationsAndState, next_packet_available, 56);
_Static_assert(sizeof(OveloNetEqOperationsAndState) == 64, "operations record slot");

/* Number of failed checks so far; main returns 1 when it is not zero. */
static int failures = 0;

/* Prints one ok or FAILED line per check and counts each failure, so a run reports every check
   rather than stopping at the first one. */
static void Check(int condition, const char* what) {
  printf("%s: %s\n", condition ? "ok" : "FAILED", what);
  if (!condition) ++failures;
}

/* Declares name_ptr with the exact type of the header's declaration through __typeof__, so each
   call through it is type-checked against the shared header; dlsym gives null when the name is not
   exported. */
#define LOOK_UP(library, name) \
  __typeof__(&name) name##_ptr = (__typeof__(&name))dlsym(library, #name)

int main(int argc, char** argv) {
  /* Exit status 2 for a usage error, kept apart from 1 for a failed check. */
  if (argc < 2) {
    fprintf(stderr, "usage: %s <libovelo_engine.so> [<libnorvane-rtc.so>]\n", argv[0]);
    return 2;
  }
  /* RTLD_NOW resolves every symbol while loading, so an unresolved dependency fails here; a
     failure is counted and dlerror printed, but the run still goes on to the engine. */
  if (argc > 2) {
    void* sdk = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    Check(sdk != NULL, "the SDK library loads (with the engine as its needed library)");
    if (sdk == NULL) fprintf(stderr, "%s\n", dlerror());
  }
  /* Without the engine nothing further can be checked, so a failed load ends the run at once. */
  void* engine = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  Check(engine != NULL, "the engine library loads");
  if (engine == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }

  /* Ten flat jitter-buffer exports; each must be found before any is called. */
  LOOK_UP(engine, create_ovelo_netEq_c);
  LOOK_UP(engine, destroy_ovelo_netEq_c);
  LOOK_UP(engine, ovelo_netEq_get_version);
  LOOK_UP(engine, ovelo_netEq_insert_packet);
  LOOK_UP(engine, ovelo_netEq_get_audio_and_packet_info);
  LOOK_UP(engine, ovelo_netEq_get_lifetime_statistics);
  LOOK_UP(engine, ovelo_netEq_get_operations_and_state);
  LOOK_UP(engine, ovelo_netEq_network_statistics);
  LOOK_UP(engine, ovelo_netEq_get_nack_list);
  LOOK_UP(engine, ovelo_netEq_enable_nack);
  Check(create_ovelo_netEq_c_ptr && destroy_ovelo_netEq_c_ptr && ovelo_netEq_get_version_ptr &&
            ovelo_netEq_insert_packet_ptr && ovelo_netEq_get_audio_and_packet_info_ptr &&
            ovelo_netEq_get_lifetime_statistics_ptr && ovelo_netEq_get_operations_and_state_ptr &&
            ovelo_netEq_network_statistics_ptr && ovelo_netEq_get_nack_list_ptr &&
            ovelo_netEq_enable_nack_ptr,
        "every function is found by name");
  /* Returns before any call, so no pointer that dlsym left null is ever called. */
  if (failures) return 1;

  /* The engine family: every export by name; a handle needs the Java VM,
     so only the null-handle answers are driven here. */
  LOOK_UP(engine, create_ovelo_engine_c);
  LOOK_UP(engine, destroy_ovelo_engine_c);
  LOOK_UP(engine, ovelo_engine_get_sdk_version);
  LOOK_UP(engine, ovelo_engine_start_recording);
  LOOK_UP(engine, ovelo_engine_stop_recording);
  LOOK_UP(engine, ovelo_engine_is_recording);
  LOOK_UP(engine, ovelo_engine_start_playout);
  LOOK_UP(engine, ovelo_engine_stop_playout);
  LOOK_UP(engine, ovelo_engine_is_playing);
  LOOK_UP(engine, ovelo_engine_start_share_audio);
  LOOK_UP(engine, ovelo_engine_stop_share_audio);
  LOOK_UP(engine, ovelo_engine_is_sharing);
  LOOK_UP(engine, ovelo_engine_add_mixer_data_channel);
  LOOK_UP(engine, ovelo_engine_remove_mixer_data_channel);
  LOOK_UP(engine, ovelo_engine_push_mixer_data);
  LOOK_UP(engine, ovelo_engine_clean_mixer_data);
  LOOK_UP(engine, ovelo_engine_enable_voice_ear_monitor);
  LOOK_UP(engine, ovelo_engine_enable_in_ear_monitoring);
  LOOK_UP(engine, ovelo_engine_add_listener);
  LOOK_UP(engine, ovelo_engine_remove_listener);
  LOOK_UP(engine, ovelo_engine_register_transport);
  LOOK_UP(engine, ovelo_engine_processing_set_ear_monitor_volume);
  LOOK_UP(engine, ovelo_engine_processing_enable_voice_ai_tuner);
  LOOK_UP(engine, ovelo_engine_processing_set_voice_reverb_type);
  LOOK_UP(engine, ovelo_engine_processing_set_voice_changer_type);
  LOOK_UP(engine, ovelo_engine_processing_set_voice_capture_volume);
  LOOK_UP(engine, ovelo_engine_processing_set_music_publish_volume);
  LOOK_UP(engine, ovelo_engine_processing_set_voice_pitch);
  LOOK_UP(engine, ovelo_engine_processing_enable_volume_evaluation);
  LOOK_UP(engine, ovelo_engine_processing_enable_ai_denoise);
  LOOK_UP(engine, ovelo_engine_processing_enable_agc);
  /* These two are only checked for presence and never called, so plain void pointers are enough. */
  void* create_object = dlsym(engine, "CreateOveloEngine");
  void* destroy_object = dlsym(engine, "DestroyOveloEngine");
  Check(create_ovelo_engine_c_ptr && destroy_ovelo_engine_c_ptr && ovelo_engine_get_sdk_version_ptr &&
            ovelo_engine_start_recording_ptr && ovelo_engine_stop_recording_ptr &&
            ovelo_engine_is_recording_ptr && ovelo_engine_start_playout_ptr &&
            ovelo_engine_stop_playout_ptr && ovelo_engine_is_playing_ptr &&
            ovelo_engine_start_share_audio_ptr && ovelo_engine_stop_share_audio_ptr &&
            ovelo_engine_is_sharing_ptr && ovelo_engine_add_mixer_data_channel_ptr &&
            ovelo_engine_remove_mixer_data_channel_ptr && ovelo_engine_push_mixer_data_ptr &&
            ovelo_engine_clean_mixer_data_ptr && ovelo_engine_enable_voice_ear_monitor_ptr &&
            ovelo_engine_enable_in_ear_monitoring_ptr && ovelo_engine_add_listener_ptr &&
            ovelo_engine_remove_listener_ptr && ovelo_engine_register_transport_ptr &&
            ovelo_engine_processing_set_ear_monitor_volume_ptr &&
            ovelo_engine_processing_enable_voice_ai_tuner_ptr &&
            ovelo_engine_processing_set_voice_reverb_type_ptr &&
            ovelo_engine_processing_set_voice_changer_type_ptr &&
            ovelo_engine_processing_set_voice_capture_volume_ptr &&
            ovelo_engine_processing_set_music_publish_volume_ptr &&
            ovelo_engine_processing_set_voice_pitch_ptr &&
            ovelo_engine_processing_enable_volume_evaluation_ptr &&
            ovelo_engine_processing_enable_ai_denoise_ptr && ovelo_engine_processing_enable_agc_ptr &&
            create_object && destroy_object,
        "every engine function is found by name");
  /* Same guard: the null-handle calls below go through these pointers. */
  if (failures) return 1;
  /* A null handle answers with a fixed version string rather than failing. */
  Check(strcmp(ovelo_engine_get_sdk_version_ptr(NULL), "0.0.0.xxxxxx") == 0,
        "engine: null handle version");
  /* With a null handle, starting returns -1 and every state query returns 0. */
  Check(ovelo_engine_start_recording_ptr(NULL) == -1 && ovelo_engine_is_recording_ptr(NULL) == 0 &&
            ovelo_engine_is_playing_ptr(NULL) == 0 && ovelo_engine_is_sharing_ptr(NULL) == 0,
        "engine: null handle start and queries");
  /* pcm holds only 16 samples while the push is given the oversized 1000000000 argument; a
     null-handle push is expected to return -1. */
  int16_t pcm[16] = {0};
  Check(ovelo_engine_push_mixer_data_ptr(NULL, 0, pcm, 1000000000, 2, 2, 0, 0, 48000) == -1,
        "engine: an oversized push is refused");
  /* Destroying a null handle is expected to return without effect. */
  destroy_ovelo_engine_c_ptr(NULL);

  Check(strcmp(ovelo_netEq_get_version_ptr(NULL), "0.0.0.xxxxxx") == 0, "null handle version");
  /* The lifetime record comes back by value; all 152 bytes, its asserted size, must be zero for a
     null handle. */
  OveloNetEqLifetimeStatistics zero_lifetime = ovelo_netEq_get_lifetime_statistics_ptr(NULL);
  static const unsigned char zeros[152];
  Check(memcmp(&zero_lifetime, zeros, 152) == 0, "null handle lifetime record: 152 zero bytes");
  OveloNetEqOperationsAndState zero_operations = ovelo_netEq_get_operations_and_state_ptr(NULL);
  /* Only the first 57 bytes are compared, through the first byte of next_packet_available; the
     bytes after it up to 64 are left out. */
  Check(memcmp(&zero_operations, zeros, 57) == 0, "null handle operations record: 57 zero bytes");

  /* A real handle reports a version string different from the null-handle one. */
  OveloNetEq* handle = create_ovelo_netEq_c_ptr();
  Check(handle != NULL, "a handle is made");
  Check(strcmp(ovelo_netEq_get_version_ptr(handle), "1.1.3.1cd0e7816b") == 0, "handle version");
  /* NACK is turned on before any packet goes in, so the list asked for after the loop covers every
     packet inserted. */
  ovelo_netEq_enable_nack_ptr(handle, 100);

  /* Two seconds of PCMU silence with every fifth packet missing. */
  unsigned char payload[160];
  /* PCMU carries one byte per sample at 8 kHz, so 160 bytes is 20 ms, and the zeroed header leaves
     payload type 0, the static RTP type for PCMU. */
  memset(payload, 0xff, sizeof(payload));
  OveloNetEqPacketSideInfo side;
  memset(&side, 0, sizeof(side));
  /* A marker value that the loop looks for in every returned packet information record, to show
     side information travels through the buffer. */
  side.value1 = 0xfeedu;
  int inserted_ok = 1, pulled_ok = 1, info_ok = 1;
  /* Static to keep the 7680 samples off the stack; the same buffer is reused by every pull. */
  static int16_t samples[7680];
  /* 100 steps of 20 ms each: a packet is skipped when i % 5 == 4 (4, 9, 14, ...), leaving 80
     inserted and 20 missing, and each step pulls twice for 200 pulls of 10 ms. */
  for (int i = 0; i < 100; ++i) {
    if (i % 5 != 4) {
      OveloNetEqRtpHeader header;
      memset(&header, 0, sizeof(header));
      /* Sequence numbers and timestamps both follow i, so a skipped packet leaves a gap of one
         number and 160 timestamp units. */
      header.sequence_number = (uint16_t)i;
      header.timestamp = 160u * (uint32_t)i;
      header.ssrc = 99;
      if (ovelo_netEq_insert_packet_ptr(handle, &header, &side, payload, 160) != 0) inserted_ok = 0;
    }
    for (int pull = 0; pull < 2; ++pull) {
      uint32_t timestamp = 0;
      size_t per_channel = 0, channels = 0;
      /* count goes in as the capacity of infos (15) and comes back as the number of records
         filled. */
      int rate = 0, speech = 0, vad = 0, count = 15;
      bool muted = false;
      OveloNetEqPacketInfo infos[15];
      memset(infos, 0, sizeof(infos));
      /* Asks for 16 kHz, so a correct pull is 160 samples per channel, 10 ms, on one channel,
         though the PCMU stream is 8 kHz. */
      if (ovelo_netEq_get_audio_and_packet_info_ptr(handle, 16000, &timestamp, samples,
                                                    &per_channel, &rate, &speech, &vad, &channels,
                                                    &muted, infos, &count) != 0 ||
          per_channel != 160 || rate != 16000 || channels != 1) {
        pulled_ok = 0;
      }
      /* Only the first count records are checked; a count of zero or below skips the loop. */
      for (int k = 0; k < count; ++k) {
        if (infos[k].ssrc != 99 || infos[k].side_info.value1 != 0xfeedu) info_ok = 0;
      }
    }
  }
  Check(inserted_ok, "every packet is accepted");
  Check(pulled_ok, "every pull gives 10 ms at the asked 16 kHz");
  Check(info_ok, "packet information carries the source and side information back");
  /* count goes in as the capacity of numbers and comes back as the list length; only the bound is
     checked, since which numbers are listed depends on buffer timing. */
  uint16_t numbers[64];
  int count = 64;
  ovelo_netEq_get_nack_list_ptr(handle, 100, numbers, &count);
  Check(count >= 0 && count <= 64, "the NACK list fits the capacity");
  OveloNetEqNetworkStatistics network;
  /* The call must return 0 for a live handle. */
  Check(ovelo_netEq_network_statistics_ptr(handle, &network) == 0, "network statistics");
  OveloNetEqLifetimeStatistics lifetime = ovelo_netEq_get_lifetime_statistics_ptr(handle);
  Check(lifetime.neteq_version == 1, "lifetime version 1");
  /* Twenty packets never arrived, so some samples must have been concealed. */
  Check(lifetime.concealed_samples > 0, "missing packets were concealed");
  printf("concealed %llu of %llu samples in %llu events\n",
         (unsigned long long)lifetime.concealed_samples,
         (unsigned long long)lifetime.total_samples_received,
         (unsigned long long)lifetime.concealment_events);
  /* The exit status is 0 only if every check above passed. */
  destroy_ovelo_netEq_c_ptr(handle);
  return failures == 0 ? 0 : 1;
}
