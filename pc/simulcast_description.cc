/*
 * Flattens a layer table into one list, keeping alternative order and the layer order within each.
 */
#include "pc/simulcast_description.h"

namespace rtcmedia {

std::vector<SimulcastLayer> SimulcastLayerTable::ListAllLayers() const {
  std::vector<SimulcastLayer> all;
  for (const Alternatives& alternatives : list_) {
    all.insert(all.end(), alternatives.begin(), alternatives.end());
  }
  return all;
}

}  // namespace rtcmedia
