// One signalling connection of a room client as the stand-in room service
// keeps it; shared by the service's source files.
#ifndef TEST_VEXO_SERVICES_INTERNAL_FAKE_ROOM_SESSION_H_
#define TEST_VEXO_SERVICES_INTERNAL_FAKE_ROOM_SESSION_H_

#include <stddef.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test/pc/fake_peer_connection.h"
#include "test/vexo_services/fake_room_service.h"

namespace vexo_test {

struct FakeRoomService::Session {
  std::string peerId;
  std::string userId;
  std::string nickName;
  std::string roomId;
  const VexoGlobalConfig* global = nullptr;
  rtc::scoped_refptr<vrtc::test::FakePeerConnection> connection;
  rtc::scoped_refptr<vrtc::test::FakeDataChannel> channel;
  bool opened = false;
  bool joined = false;
  bool closed = false;
  size_t processed = 0;  // pump thread only
  // The ids of the session's current media transports.
  std::string sendTransport;
  std::string recvTransport;
  std::vector<nlohmann::json> requests;
};

}  // namespace vexo_test

#endif  // TEST_VEXO_SERVICES_INTERNAL_FAKE_ROOM_SESSION_H_
