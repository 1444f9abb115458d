// Float32 kernels of the operations a Graph holds. Each reads its operands
// and writes its output through `data`, one pointer per tensor of the graph.
// The graph's builder has checked shapes and operands, so a kernel only
// computes.
//
//   for (const Operation& op : graph.operations) RunOperation(graph, op, data);
#ifndef PLATFORM_TFLITE_INTERNAL_KERNELS_H_
#define PLATFORM_TFLITE_INTERNAL_KERNELS_H_

#include <vector>

#include "platform/tflite/internal/graph.h"

namespace platform_tflite {

void RunOperation(const Graph& graph, const Operation& op,
                  const std::vector<float*>& data);

}  // namespace platform_tflite

#endif  // PLATFORM_TFLITE_INTERNAL_KERNELS_H_
