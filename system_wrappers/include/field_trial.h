// The process-wide field-trial set: named on/off switches of the media stack,
// replaced as a whole by one trial text, plus the two audio switches (FEC and
// RTX) that the SFU client sets from what the remote side supports.
//
// A trial text is a run of "name/group/" pairs; a trial is on exactly when its
// group is "Enabled". A lookup answers "Enabled", "Disabled" or "" (unknown).
//
//   vrtc::ReplaceFieldTrials("VRTC-A/Enabled/VRTC-B/Disabled/");
//   if (vrtc::IsFieldTrialEnabled("VRTC-A")) UseNewPath();
//   vrtc::SetAudioFecFieldTrial(remote_supports_fec);
//
// All functions may be called from any thread.
#ifndef SYSTEM_WRAPPERS_INCLUDE_FIELD_TRIAL_H_
#define SYSTEM_WRAPPERS_INCLUDE_FIELD_TRIAL_H_

#include <string>

namespace vrtc {

// Replaces the whole trial set by the pairs of `trials_string`. A null text
// keeps the current set; an empty text clears it. A malformed tail ends the
// parse; the pairs before it stay. With the global configuration's
// "audio_send_transport_seq" on, "VRTC-Audio-SendSideBwe" is forced on and
// "VRTC-Audio-ABWENoTWCC" off whatever the text says.
void ReplaceFieldTrials(const char* trials_string);

// "Enabled", "Disabled" or "" for a trial not in the set.
std::string FindFieldTrial(const std::string& name);

bool IsFieldTrialEnabled(const std::string& name);
bool IsFieldTrialDisabled(const std::string& name);

// The audio switches: FEC starts off, RTX starts on.
void SetAudioFecFieldTrial(bool enabled);
void SetAudioRtxFieldTrial(bool enabled);
bool IsAudioFecFieldTrialEnabled();
bool IsAudioRtxFieldTrialEnabled();

}  // namespace vrtc

#endif  // SYSTEM_WRAPPERS_INCLUDE_FIELD_TRIAL_H_
