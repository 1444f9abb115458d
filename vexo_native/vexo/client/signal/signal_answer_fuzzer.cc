// Request answers as the service sends them, through the signal client's
// answer decoding.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "vexo_native/vexo/client/signal/signal_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexo::client::signal::SignalAnswer answer =
      vexo::client::signal::ParseSignalAnswer(std::string(reinterpret_cast<const char*>(data), size));
  if (answer.has_status) (void)vexo::client::signal::SignalErrorCodeForStatus(answer.status);
  return 0;
}
