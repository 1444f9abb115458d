#include "vexo_native/VexoEngine/VEngine/opus_send_chain_stand_in.h"

#include <mutex>
#include <utility>

#include "api/peer_connection_interface.h"

namespace VexoEngine {
namespace {

std::mutex& ChainMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

OpusSendChain& Chain() {
  static OpusSendChain* chain = new OpusSendChain();
  return *chain;
}

// The factory's interface ends before the channel manager, so without the
// real chain the voice engine is never reached.
OpusSendLinks DefaultChain(IRtcContextWrapper* wrapper) {
  OpusSendLinks links;
  links.missing = wrapper->getPeerConnectionFactory() ? OpusSendLinks::kNoMediaEngine
                                                      : OpusSendLinks::kNoFactory;
  return links;
}

}  // namespace

void SetOpusSendChain(OpusSendChain chain) {
  std::lock_guard<std::mutex> lock(ChainMutex());
  Chain() = std::move(chain);
}

OpusSendLinks FindOpusSendingStreams(IRtcContextWrapper* wrapper) {
  OpusSendChain chain;
  {
    std::lock_guard<std::mutex> lock(ChainMutex());
    chain = Chain();
  }
  return chain ? chain(wrapper) : DefaultChain(wrapper);
}

}  // namespace VexoEngine
