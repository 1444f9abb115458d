// Random sequences of mutes, answers, tracks, ticks and closes against
// models written from the publish and subscribe state tables: after every
// step the user's state, wish, observer calls and requests must equal the
// model's.
#include <random>

#include <nlohmann/json.hpp>

#include "gtest/gtest.h"
#include "vexo_native/VexoEngine/VRoom/VexoLocalUserImp.h"
#include "vexo_native/VexoEngine/VRoom/VexoRemoteUserImp.h"
#include "vexo_native/VexoEngine/VRoom/test/room_media_test_support.h"

namespace VexoEngine {
namespace {

using Strings = std::vector<std::string>;
// Each of the 300 sequences builds a fresh user, context, observer and clock. The seeds are fixed,
// so the step trace printed with a failed assertion is enough to replay it.
constexpr int kSequences = 300;
constexpr int kSteps = 60;

// Gives the local observer's line format with an elapsed time of 0. For example, Transition("audio
// ", 0, 1) gives "audio 0->1 0".
std::string Transition(const char* prefix, int from, int to) {
  return std::string(prefix) + std::to_string(from) + "->" + std::to_string(to) + " 0";
}

// The microphone's publish table.
struct PublishModel {
  // Unmute sets 1 and sends a publish request, the answer sets 2, and a mute or a timeout sets 3.
  int state = 0;  // Idle
  // Starts at 0 and becomes 1 after an unmute and 2 after a mute or a timeout. It is compared with
  // uiAudioState().
  int wish = 0;
  bool answered = false;  // the stream id is known
  // The time of the last publish request. Tick measures the 10000 ms timeout from it.
  int64_t startMs = 0;
  Strings events;
  Strings calls;

  // The wish changes even when nothing is sent. No request goes out while the state is 1 or 2, and
  // the method always returns 0.
  int Unmute(int64_t now) {
    wish = 1;
    if (state == 1 || state == 2) return 0;
    calls.push_back("publishLocalAudio");
    events.push_back(Transition("audio ", state, 1));
    state = 1;
    startMs = now;
    return 0;
  }
  // The wish is set before the -1 return. A later Answer therefore still unpublishes.
  int Mute() {
    wish = 2;
    if (state == 3) return 0;
    if (!answered) return -1;
    calls.push_back("unPublishStream a.1");
    events.push_back(Transition("audio ", state, 3));
    state = 3;
    return 0;
  }
  // Sets the state to 2 from any state. If a mute is pending, only the 2->3 line and the unpublish
  // request are expected, and no line for the move to 2.
  void Answer() {
    answered = true;
    const int previous = state;
    state = 2;
    if (wish == 2) {
      Mute();
    } else {
      events.push_back(Transition("audio ", previous, 2));
    }
  }
  // Times out a request that is still unanswered. For example, a request at 1000 fails at 11000
  // (11000 - 1000 = 10000). It records no unpublish call.
  void Tick(int64_t now) {
    if (state == 1 && now - startMs >= 10000) {
      wish = 2;
      state = 3;
      events.push_back(Transition("audio ", 1, 3));
    }
  }
};

TEST(UserStatePropertyTest, LocalAudioFollowsThePublishTable) {
  std::mt19937 random(67);
  for (int sequence = 0; sequence < kSequences; ++sequence) {
    auto context = std::make_shared<room_media_test::RecordingRoomContext>();
    room_media_test::RecordingLocalObserver observer;
    // The clock starts at 1000 ms, so startMs is never 0 after a request.
    rtc::ManualMonotonicClock clock(1000);
    VexoLocalUserImp user(context, "r", "me");
    user.setObserver(&observer);
    user.setClockForTesting(&clock);
    PublishModel model;
    std::string trace;
    for (int step = 0; step < kSteps; ++step) {
      // The five actions are 0 unmute, 1 mute, 2 answer, 3 clock advance and 4 timer tick.
      const int action = static_cast<int>(random() % 5);
      trace += std::to_string(action);
      int got = 0;
      int want = 0;
      switch (action) {
        case 0:
          got = user.muteLocalAudioStream(false);
          want = model.Unmute(clock.NowMillis());
          break;
        case 1:
          got = user.muteLocalAudioStream(true);
          want = model.Mute();
          break;
        case 2:
          // The answer names the audio stream "a.1". That is the id the model expects in
          // "unPublishStream a.1".
          user.onPublishStreamSuccess({{"streamInfos", {{{"kind", "audio"}, {"streamId", "a.1"}}}}});
          model.Answer();
          break;
        case 3:
          // Each advance is below 6000 ms, so a timeout needs at least two advances.
          clock.AdvanceMs(static_cast<int64_t>(random() % 6000));
          break;
        default:
          user.onTimerTick();
          model.Tick(clock.NowMillis());
          break;
      }
      ASSERT_EQ(got, want) << "sequence " << sequence << " steps " << trace;
      ASSERT_EQ(user.audioPublishState(), model.state) << "sequence " << sequence << " steps " << trace;
      ASSERT_EQ(user.uiAudioState(), model.wish) << "sequence " << sequence << " steps " << trace;
      // Take drains the recorded lines, so each step compares only the lines it produced itself.
      ASSERT_EQ(observer.lines.Take(), model.events) << "sequence " << sequence << " steps " << trace;
      ASSERT_EQ(context->take(), model.calls) << "sequence " << sequence << " steps " << trace;
      model.events.clear();
      model.calls.clear();
    }
  }
}

// A remote user's video subscription table, with the render calls left out.
struct SubscribeModel {
  // Unmute sets 1 with a subscribe request, a track sets 2, and a mute, a timeout or a close sets
  // 3.
  int state = 0;
  int wish = 0;
  // Starts true because the test sets stream id "v" before the first step. Only Close clears it.
  bool hasId = true;
  int64_t startMs = 0;
  Strings events;
  Strings calls;

  // Records no line when the state does not change. The remote observer drops the elapsed time, so
  // no elapsed value appears.
  void SetState(int to) {
    if (to == state) return;
    events.push_back("videoSub bob " + std::to_string(state) + "->" + std::to_string(to));
    state = to;
  }
  // Sends layer 0 and model 1 for stream "v". Nothing is sent without an id.
  void Unmute(int64_t now) {
    wish = 1;
    if (state == 1 || !hasId || state == 2) return;
    calls.push_back("subscribeStreamByInfo v 0 1");
    SetState(1);
    startMs = now;
  }
  // A mute is also held back while a subscribe is pending (state 1). The unsubscribe waits for the
  // track.
  void Mute() {
    wish = 2;
    if (state == 1 || !hasId || state == 3) return;
    calls.push_back("unSubscribeStream v");
    SetState(3);
  }
  // With wish 2 and state 1, Mute returns at once. The state then stays 1 until a tick times it
  // out.
  void Track() {
    if (wish == 2) {
      Mute();
      return;
    }
    SetState(2);
  }
  // "> 9999" is the same as the audio model's ">= 10000".
  void Tick(int64_t now) {
    if (state == 1 && now - startMs > 9999) {
      wish = 2;
      events.push_back("videoSub bob 1->3");
      state = 3;
    }
  }
  // The consumer closed: track gone, state 3, id cleared.
  void Close() {
    // The order matters. Take state 0 and wish 0: Track gives 0->2, SetState gives 2->3, and Mute
    // only sets wish 2. No request is sent.
    Track();
    SetState(3);
    Mute();
    hasId = false;
    events.push_back("muteVideo bob 1");
  }
};

TEST(UserStatePropertyTest, RemoteVideoFollowsTheSubscribeTable) {
  std::mt19937 random(130);
  for (int sequence = 0; sequence < kSequences; ++sequence) {
    auto context = std::make_shared<room_media_test::RecordingRoomContext>();
    room_media_test::RecordingRemoteObserver observer;
    rtc::ManualMonotonicClock clock(1000);
    VexoRemoteUserImp user(context, "r", "bob", "2");
    user.setVideoStreamId("v");
    user.setObserver(&observer);
    user.setClockForTesting(&clock);
    auto track = rtc::make_ref_counted<room_media_test::TestVideoTrack>("t");
    SubscribeModel model;
    std::string trace;
    for (int step = 0; step < kSteps; ++step) {
      // Out of 12 actions, 3 unmute, 2 mute, 2 track, 2 advance the clock, 2 tick and 1 closes.
      const int action = static_cast<int>(random() % 12);
      trace += std::to_string(action) + ",";
      if (action < 3) {
        user.muteRemoteVideoStream(false);
        model.Unmute(clock.NowMillis());
      } else if (action < 5) {
        user.muteRemoteVideoStream(true);
        model.Mute();
      } else if (action < 7) {
        // Once the id is cleared by a close, no more tracks arrive.
        if (model.hasId) {
          user.setVideoTrack(track);
          model.Track();
        }
      } else if (action < 9) {
        clock.AdvanceMs(static_cast<int64_t>(random() % 6000));
      } else if (action < 11) {
        user.onTimerTick();
        model.Tick(clock.NowMillis());
      } else if (model.hasId) {
        // Replays a closed consumer: drop the track, stop rendering, force the state to
        // unsubscribed, then clear the id.
        user.setVideoTrack(nullptr);
        user.stopRender();
        user.setVideoSubscribeState(kSubscribeUnsubscribed);
        user.setVideoStreamId("");
        model.Close();
      }
      ASSERT_EQ(user.videoSubscribeState(), model.state) << "sequence " << sequence << " steps " << trace;
      ASSERT_EQ(user.uiVideoState(), model.wish) << "sequence " << sequence << " steps " << trace;
      ASSERT_EQ(observer.lines.Take(), model.events) << "sequence " << sequence << " steps " << trace;
      Strings requests;
      // rfind(..., 0) is a prefix test. Every render request is dropped because the model leaves
      // them out.
      for (const std::string& call : context->take()) {
        if (call.rfind("renderVideo", 0) != 0) requests.push_back(call);
      }
      ASSERT_EQ(requests, model.calls) << "sequence " << sequence << " steps " << trace;
      model.events.clear();
      model.calls.clear();
    }
  }
}

}  // namespace
}  // namespace VexoEngine
