// The simulcast layers of a media section: per direction a list of
// alternatives, each a non-empty list of layers (RID and paused flag).
//
//   rtcmedia::SimulcastDescription simulcast;
//   simulcast.send_layers().AppendLayer(rtcmedia::SimulcastLayer("f", false));
//   simulcast.send_layers().AppendAlternatives(
//       {rtcmedia::SimulcastLayer("h", false), rtcmedia::SimulcastLayer("q", true)});
//   for (const rtcmedia::SimulcastLayer& layer : simulcast.send_layers().ListAllLayers()) ...
#ifndef PC_SIMULCAST_DESCRIPTION_H_
#define PC_SIMULCAST_DESCRIPTION_H_

#include <stddef.h>

#include <string>
#include <vector>

namespace rtcmedia {

struct SimulcastLayer {
  SimulcastLayer() = default;
  SimulcastLayer(const std::string& rid, bool is_paused) : rid(rid), is_paused(is_paused) {}
  bool operator==(const SimulcastLayer& o) const {
    return rid == o.rid && is_paused == o.is_paused;
  }

  std::string rid;
  bool is_paused = false;
};

class SimulcastLayerTable {
 public:
  using Alternatives = std::vector<SimulcastLayer>;

  // A new alternative holding just `layer`.
  void AppendLayer(const SimulcastLayer& layer) { list_.push_back({layer}); }
  // `layers` as one alternative.
  void AppendAlternatives(const std::vector<SimulcastLayer>& layers) { list_.push_back(layers); }
  // Every layer of every alternative, in order.
  std::vector<SimulcastLayer> ListAllLayers() const;

  size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  const Alternatives& operator[](size_t i) const { return list_[i]; }
  std::vector<Alternatives>::const_iterator begin() const { return list_.begin(); }
  std::vector<Alternatives>::const_iterator end() const { return list_.end(); }
  bool operator==(const SimulcastLayerTable& o) const { return list_ == o.list_; }

 private:
  std::vector<Alternatives> list_;
};

class SimulcastDescription {
 public:
  const SimulcastLayerTable& send_layers() const { return send_layers_; }
  SimulcastLayerTable& send_layers() { return send_layers_; }
  const SimulcastLayerTable& receive_layers() const { return receive_layers_; }
  SimulcastLayerTable& receive_layers() { return receive_layers_; }
  bool empty() const { return send_layers_.empty() && receive_layers_.empty(); }

 private:
  SimulcastLayerTable send_layers_;
  SimulcastLayerTable receive_layers_;
};

}  // namespace rtcmedia

#endif  // PC_SIMULCAST_DESCRIPTION_H_
