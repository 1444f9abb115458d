/*
 * Answers the room model's publishing requests as a pure function of its arguments and the
 * caller's id counter. Connect-transport and close-produce are acknowledged with empty data,
 * produce and data-produce get new stream and producer ids, and a media produce also yields the
 * stream-published push for the other members. Any other method comes back unhandled.
 */
#include "test/vexo_services/fake_room_service_publish.h"

#include "vexo_native/vexo/client/signal/signal_method_names.h"

namespace vexo_test {

using nlohmann::json;

PublishAnswer AnswerPublishRequest(const std::string& method, const json& data, const std::string& peerId,
                                   const std::string& roomId, int* nextId) {
  namespace signal = vexo::client::signal;
  PublishAnswer answer;
  if (method == signal::kSignalConnectVrtcTransport || method == signal::kSignalCloseProduce) {
    answer.handled = true;
    return answer;
  }
  const bool media = method == signal::kSignalProduce;
  // Methods other than the four publishing ones leave `handled` false and the counter untouched,
  // so the caller can try its other answers.
  if (!media && method != signal::kSignalDataProduce) return answer;
  answer.handled = true;
  const std::string kind = media ? data.value("kind", "") : "data";
  const std::string kindCode = kind == "audio" ? "1" : (kind == "video" ? "2" : "4");
  // The counter is advanced before use, and any kind other than audio or video gets code 4. For
  // example, with *nextId at 4, a video produce by peer 7 in room r yields stream "r.7.2.5" and
  // "producer-5".
  const int n = ++*nextId;
  const std::string streamId = roomId + "." + peerId + "." + kindCode + "." + std::to_string(n);
  answer.data = {{"streamId", streamId}, {"producerId", "producer-" + std::to_string(n)}};
  if (media) {
    answer.published = {{"streamInfos", json::array({{{"kind", kind},
                                                       {"peerId", peerId},
                                                       {"streamId", streamId},
                                                       {"streamName", data.value("streamName", "")}}})}};
  }
  return answer;
}

}  // namespace vexo_test
