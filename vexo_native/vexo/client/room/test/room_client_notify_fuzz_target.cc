/*
 * Delivers one room notification to a RoomClient whose registries are seeded with records for it
 * to act on. NotifyFixture builds the client once, with EnableMas on and two default settings, and
 * reads the notification names from it a single time. Each run seeds the registries on the room
 * thread, dispatches the named event with the text, checks the records for broken invariants, then
 * releases the registries and clears the reconnect state. release() keeps the reconnect state, so
 * without the final reset a reconnect set by one notification would carry into the next.
 * FuzzRoomNotificationOnce picks the event name from the first byte.
 */
#include "vexo_native/vexo/client/room/test/room_client_notify_fuzz_target.h"

#include <memory>
#include <string>
#include <vector>

#include "rtc_base/vexo_global_config.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"
#include "vexo_native/vexo/client/room/room-client.h"

namespace vexo {
namespace client {
namespace room {
namespace room_test {
namespace {

// Every report is dropped, and the local log file size always reads 0.
class SilentSink : public RoomEventSink {
 public:
  void reportWithRoomInfo(const std::string&, int32_t, const report::EventReport::RoomInfo&,
                          const std::vector<std::string>&) override {}
  void startTimeSendServer() override {}
  void stopTimeSendServer() override {}
  int64_t getLocalLogFileSize() override { return 0; }
  void updateNetworkInfo(int32_t, float) override {}
};

struct NotifyFixture {
  NotifyFixture() {
    global = VexoGlobalConfig::CreateForTesting();
    // EnableMas is on, and the default section sets get_audio_volumes_on_local to "false" and
    // video_max_down_layer to "0", before the client is built from them.
    global->EnableMas = true;
    config = config_manager::SDKConfigManager::CreateForTesting();
    config->installConfigDocument(
        {{"default", {{"get_audio_volumes_on_local", "false"}, {"video_max_down_layer", "0"}}}});
    config->loadConfig();
    RoomClient::Environment environment;
    environment.config = config.get();
    environment.global = global.get();
    environment.events = &sink;
    environment.register_rtp_loss_callback = false;
    environment.upload_rtp_loss = [](const std::string&, const std::string&) {};
    client = std::make_shared<RoomClient>(environment);
    // Names are read once here, so every later step picks from the same list.
    names = client->NotificationNamesForTesting();
  }
  std::unique_ptr<VexoGlobalConfig> global;
  std::unique_ptr<config_manager::SDKConfigManager> config;
  SilentSink sink;
  std::shared_ptr<RoomClient> client;
  std::vector<std::string> names;
};

// Records a notification may find: every kind, every state, a stream
// transport record waiting for its tid, local producers of every kind.
void SeedRecords(RoomManager* rooms) {
  int n = 0;
  for (int32_t kind = 0; kind <= 4; ++kind) {
    for (int32_t state = 0; state <= 1; ++state) {
      auto record = std::make_unique<StreamConsumerInfo>("7.3." + std::to_string(++n) + "." + std::to_string(kind),
                                                         std::make_unique<stream::ConsumerWrapper>());
      record->kind = kind;
      record->setConsumeState(state);
      record->isNeed = state == 1;
      record->peerId = "3";
      rooms->addStream(std::move(record));
    }
  }
  auto waiting = std::make_unique<StreamConsumerInfo>("tid-1", "7.3.30.1", 0, 1, nullptr,
                                                      std::make_unique<stream::ConsumerWrapper>());
  waiting->isNeed = true;
  rooms->addStream(std::move(waiting));
  // Producers of kinds 1 to 4, stream "7.4.<kind>.0" and ids "p1" to "p4", each with an empty
  // wrapper.
  for (int32_t kind = 1; kind <= 4; ++kind) {
    auto producer = std::make_unique<StreamProducerInfo>("7.4." + std::to_string(kind) + ".0",
                                                         "p" + std::to_string(kind),
                                                         std::make_unique<stream::ProducerWrapper>());
    producer->kind = kind;
    rooms->addProducer(std::move(producer));
  }
}

// Traps when a record's kind is outside 0 to 5, or when consume state 2 is set without a consumer,
// in both the main and the room-wide audio registries.
void CheckInvariants(RoomManager* rooms) {
  auto check = [](StreamConsumerInfo* record) {
    if (record->kind < 0 || record->kind > 5) __builtin_trap();
    if (record->getConsumeState() == 2 && !record->hasConsumer()) __builtin_trap();
  };
  rooms->forEachConsumerNotOfKind(-1, check);
  rooms->forEachCommonAudioConsumer(check);
}

}  // namespace

// Built on first use and never deleted; RunRoomNotification, RoomNotificationNames and
// FuzzRoomNotificationOnce all share it.
static NotifyFixture* NotifyFixtureInstance() {
  static NotifyFixture* const fixture = new NotifyFixture();  // one room client for the whole run
  return fixture;
}

void RunRoomNotification(const std::string& event, const std::string& text) {
  RoomClient* client = NotifyFixtureInstance()->client.get();
  client->RunOnRoomThreadForTesting([client, &event, &text] {
    RoomManager* rooms = client->roomManagerForTesting();
    SeedRecords(rooms);
    client->DispatchNotificationForTesting(event, text);
    CheckInvariants(rooms);
    // release() destroys the seeded and the added records, so the next run seeds into empty
    // registries.
    rooms->release();
    rooms->setReconnectState(0);
  });
}

// Returns a copy of the list taken when the fixture was built.
std::vector<std::string> RoomNotificationNames() { return NotifyFixtureInstance()->names; }

// Does nothing on empty input or when no names exist; otherwise the first byte modulo the list
// size picks the event, so byte 12 with 5 names picks names[2], and the rest is its text.
void FuzzRoomNotificationOnce(const uint8_t* data, size_t size) {
  const std::vector<std::string>& names = NotifyFixtureInstance()->names;
  if (size == 0 || names.empty()) return;
  RunRoomNotification(names[data[0] % names.size()], std::string(reinterpret_cast<const char*>(data + 1), size - 1));
}

}  // namespace room_test
}  // namespace room
}  // namespace client
}  // namespace vexo
