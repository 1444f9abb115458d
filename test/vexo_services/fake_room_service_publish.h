// The room model's answers for publishing: "VEXO:Signal:ConnectVrtcTransport",
// "VEXO:Signal:Produce", "VEXO:Signal:DataProduce" and
// "VEXO:Signal:CloseProduce", and the "VEXO:Client:StreamPublished" push an
// accepted produce sends to the other members of the room.
//
//   PublishAnswer answer = AnswerPublishRequest(method, data, peer_id, room_id, &next_id);
//   if (answer.handled) ack["data"] = answer.data;
#ifndef TEST_VEXO_SERVICES_FAKE_ROOM_SERVICE_PUBLISH_H_
#define TEST_VEXO_SERVICES_FAKE_ROOM_SERVICE_PUBLISH_H_

#include <string>

#include <nlohmann/json.hpp>

namespace vexo_test {

struct PublishAnswer {
  bool handled = false;
  // The acknowledgement's data.
  nlohmann::json data = nlohmann::json::object();
  // When not null: the "VEXO:Client:StreamPublished" push for the others.
  nlohmann::json published;
};

// Stream ids are "<room>.<peer>.<1 audio | 2 video | 4 data>.<n>";
// producer ids "producer-<n>".
PublishAnswer AnswerPublishRequest(const std::string& method, const nlohmann::json& data, const std::string& peerId,
                                   const std::string& roomId, int* nextId);

}  // namespace vexo_test

#endif  // TEST_VEXO_SERVICES_FAKE_ROOM_SERVICE_PUBLISH_H_
