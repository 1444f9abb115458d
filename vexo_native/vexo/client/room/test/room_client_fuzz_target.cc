/*
 * Feeds fuzz input to one RoomClient as if the room service sent it. Fixture builds a test global
 * config, a config manager loaded from an empty default section, and a RoomClient whose event sink
 * and listener do nothing, with RTP-loss callback registration off and an upload that discards its
 * input. Each step runs on the room thread through RunOnRoomThreadForTesting, chooses a handler
 * from the first byte modulo 6, passes the rest as text, and ends with releaseRoom(false).
 */
#include "vexo_native/vexo/client/room/test/room_client_fuzz_target.h"

#include <memory>
#include <string>

#include "rtc_base/vexo_global_config.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"
#include "vexo_native/vexo/client/room/room-client.h"

namespace vexo {
namespace client {
namespace room {
namespace room_test {
namespace {

// Every report is dropped, and the local log file size always reads 0.
class NullSink : public RoomEventSink {
 public:
  void reportWithRoomInfo(const std::string&, int32_t, const report::EventReport::RoomInfo&,
                          const std::vector<std::string>&) override {}
  void startTimeSendServer() override {}
  void stopTimeSendServer() override {}
  int64_t getLocalLogFileSize() override { return 0; }
  void updateNetworkInfo(int32_t, float) override {}
};

// Every callback is empty, and the selected local address is always "".
class NullListener : public RoomClient::Listener {
 public:
  std::string getSelectedLocalAddress() override { return ""; }
  void onNetworkScores(const std::vector<NetworkScoreInfo>&) override {}
  void onNetworkQuality(const std::string&) override {}
  void onNetworkWeak() override {}
  void onRoomEvent(int32_t, int32_t, const std::string&) override {}
  void onRemoteTrack(rtc::scoped_refptr<vrtc::MediaStreamTrackInterface>, const std::string&, const std::string&,
                     bool) override {}
  void onDataConsumer(const std::string&, const std::string&) override {}
  void onDataMessage(const std::string&, const std::string&, const uint8_t*, size_t, bool) override {}
  void onLocalStreamUnpublished(const std::string&, const std::string&) override {}
  void onRemoteStreamRemoved(const std::string&, const std::string&, const std::string&) override {}
  void onRemoteDataStreamRemoved(const std::string&, const std::string&) override {}
  void onNetworkAdapterChange(const rtc::AdapterInfo&) override {}
  void onKeyFrameRequested(const std::string&) override {}
  void onTargetBitrateUpdated(const std::string&, uint32_t) override {}
  void onMediaNetworkChange(bool) override {}
  void onSEIMessage(const std::string&, const std::string&) override {}
  void onH265Downgrade() override {}
};

struct Fixture {
  Fixture() {
    global = VexoGlobalConfig::CreateForTesting();
    config = config_manager::SDKConfigManager::CreateForTesting();
    config->installConfigDocument({{"default", nlohmann::json::object()}});
    config->loadConfig();
    RoomClient::Environment environment;
    environment.config = config.get();
    environment.global = global.get();
    environment.events = &sink;
    environment.register_rtp_loss_callback = false;
    environment.upload_rtp_loss = [](const std::string&, const std::string&) {};
    client = std::make_shared<RoomClient>(environment);
    // The listener is a member of the fixture, which is never destroyed, so this pointer stays
    // valid for the whole run.
    client->setListener(&listener);
  }
  std::unique_ptr<VexoGlobalConfig> global;
  std::unique_ptr<config_manager::SDKConfigManager> config;
  NullSink sink;
  NullListener listener;
  std::shared_ptr<RoomClient> client;
};

}  // namespace

void FuzzRoomClientOnce(const uint8_t* data, size_t size) {
  // Allocated once and never deleted, so the client is not torn down at process exit and every
  // step reuses it.
  static Fixture* const fixture = new Fixture();  // one room client for the whole run
  if (size == 0) return;
  const uint8_t selector = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  RoomClient* client = fixture->client.get();
  client->RunOnRoomThreadForTesting([client, selector, &text] {
    switch (selector % 6) {
      case 0:
        client->OnResponseConnect(text);
        break;
      case 1:
        client->OnResponseJoinRooms(text);
        break;
      case 2:
        client->OnResponseGetChannelConsumers(text);
        break;
      case 3:
        // The rest of the selector picks a state from 0 to 6: selector 9 gives case 3 with state 9
        // / 6 = 1, and 255 gives case 3 with 42 % 7 = 0.
        client->OnSignalState(static_cast<int32_t>(selector / 6) % 7, text);
        break;
      case 4:
        // Bit 0x40 chooses the numeric argument: selector 70 gives case 4 (70 % 6) and 1, since 70
        // & 0x40 is 64.
        client->OnSignalError("fuzz", selector & 0x40 ? 1 : 0, text);
        break;
      default:
        // A connect answer and then a join answer from one input.
        client->OnResponseConnect(text);
        client->OnResponseJoinRooms(text);
        break;
    }
    // Releasing after every handler, whichever case ran, keeps a joined room or its records from
    // being carried into the next input.
    client->releaseRoom(false);
  });
}

}  // namespace room_test
}  // namespace room
}  // namespace client
}  // namespace vexo
