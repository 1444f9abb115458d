// The operations of one data-channel signalling connection, as the signal
// client drives them, and the receiver of the peer connection's network
// adapter reports that the room client implements.
//
//   std::unique_ptr<SignalClientInterface> connection =
//       std::make_unique<SignalUdpClientImpl>(&room_adapter_observer, factory, /*gm=*/false);
//   connection->RegisterOpenListener([](uint32_t) { ... });
//   connection->connect(url, params, "2.6.1", "android");
//   connection->emit("VEXO:Signal:JoinRoom", body, [](std::string answer) { ... });
#ifndef VEXO_CLIENT_SIGNAL_SIGNAL_CLIENT_INTERFACE_H_
#define VEXO_CLIENT_SIGNAL_SIGNAL_CLIENT_INTERFACE_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "p2p/base/adapter_info.h"

namespace vexo {
namespace client {
namespace signal {

// One network path as the room client rates it; the connection reads only
// the score and whether the path is the selected one.
struct NetworkPathRecord {
  float score = 0.0f;
  bool selected = false;
};

// The connection-state codes handed to the room client's state listener.
enum SignalStats : int32_t {
  kSignalOpen = 0,
  kSignalClosed = 2,
  kSignalClosedByServer = 3,
  kSignalFailed = 4,
};

class SignalClientInterface {
 public:
  using CodeListener = std::function<void(uint32_t code)>;
  using CloseListener = std::function<void(const int32_t& code)>;
  using ErrorListener =
      std::function<void(const std::string& event_name, const int32_t& code, const std::string& message)>;
  using ResponseHandler = std::function<void(const std::string& data)>;
  using EmitCallback = std::function<void(std::string response)>;

  virtual void RegisterOpenListener(CodeListener listener) = 0;
  virtual void RegisterFailListener(CodeListener listener) = 0;
  virtual void RegisterCloseListener(CloseListener listener) = 0;
  virtual void ClearListeners() = 0;
  virtual void connect(const std::string& url, const std::map<std::string, std::string>& parameters,
                       const std::string& sdk_version, const std::string& device_type) = 0;
  virtual void disconnect() = 0;
  virtual bool IsConnected() = 0;
  virtual void RegisterErrorListener(ErrorListener listener) = 0;
  virtual void SetTimeout(int64_t timeout_ms) = 0;
  virtual void RegisterResponse(const std::string& event_name, ResponseHandler handler) = 0;
  virtual const std::string& GetSid() = 0;
  virtual void SetBindIp(const std::string& ip) = 0;
  virtual std::string GetReservedText() = 0;
  // 2: no selected path; 1: the selected path scores below `threshold`; 0 otherwise.
  virtual int32_t CheckNetworkInfo(const std::vector<NetworkPathRecord>& records, float threshold) = 0;
  virtual void emit(const std::string& event_name, const std::string& event_data, EmitCallback callback) = 0;
  virtual void set_online(bool online) = 0;
  virtual ~SignalClientInterface() = default;
};

// The room client's receiver of what the peer connection reports about its
// network adapters; handed the reports unchanged.
class PeerConnectionAdpterObserver {
 public:
  virtual void OnAdapterInfo(const std::vector<rtc::NetWorkInfo>& info) = 0;
  virtual void OnSelectAdapterChange(const rtc::AdapterInfo& info) = 0;

 protected:
  virtual ~PeerConnectionAdpterObserver() = default;
};

}  // namespace signal
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_SIGNAL_SIGNAL_CLIENT_INTERFACE_H_
