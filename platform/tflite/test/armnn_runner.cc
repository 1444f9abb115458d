/*
 * Runs a TensorFlow Lite file through Arm NN so tests can compare answers. Load builds an
 * implementation and calls Init. Init parses the file and records the binding of each input and
 * output of subgraph 0 in the parser's order. It then creates a runtime, optimises the network for
 * CpuRef and loads it, storing the id. Run wraps the caller's vectors as Arm NN tensors over those
 * bindings and enqueues one workload. Any exception Arm NN throws is turned into a false return.
 */
#include "platform/tflite/test/armnn_runner.h"

#include <armnn/ArmNN.hpp>
#include <armnnTfLiteParser/ITfLiteParser.hpp>

#include <exception>
#include <utility>

namespace platform_tflite {
namespace {

class ArmnnRunnerImpl : public ArmnnRunner {
 public:
  bool Init(const std::string& path, std::string* error) {
    try {
      auto parser = armnnTfLiteParser::ITfLiteParser::Create();
      armnn::INetworkPtr network = parser->CreateNetworkFromBinaryFile(path.c_str());
      // Arm NN binds tensors by name; the graph's order comes from the parser.
      for (const std::string& name : parser->GetSubgraphInputTensorNames(0)) {
        inputs_.push_back(parser->GetNetworkInputBindingInfo(0, name));
      }
      for (const std::string& name : parser->GetSubgraphOutputTensorNames(0)) {
        outputs_.push_back(parser->GetNetworkOutputBindingInfo(0, name));
      }
      runtime_ = armnn::IRuntime::Create(armnn::IRuntime::CreationOptions());
      // A null optimised network is refused here; anything thrown by the parser, Optimize or
      // LoadNetwork lands in the catch below.
      armnn::IOptimizedNetworkPtr optimized =
          armnn::Optimize(*network, {armnn::Compute::CpuRef}, runtime_->GetDeviceSpec());
      if (!optimized) {
        *error = "Arm NN could not optimise the network";
        return false;
      }
      // LoadNetwork writes the new network's id into network_id_, which Run passes back to the
      // runtime.
      if (runtime_->LoadNetwork(network_id_, std::move(optimized)) != armnn::Status::Success) {
        *error = "Arm NN could not load the network";
        return false;
      }
      return true;
    } catch (const std::exception& e) {
      *error = e.what();
      return false;
    }
  }

  size_t input_count() const override { return inputs_.size(); }
  size_t output_count() const override { return outputs_.size(); }

  bool Run(const std::vector<std::vector<float>>& inputs,
           std::vector<std::vector<float>>* outputs) override {
    // A wrong count or size is refused before any tensor is made, so `outputs` is left untouched.
    if (inputs.size() != inputs_.size()) return false;
    armnn::InputTensors input_tensors;
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (inputs[i].size() != inputs_[i].second.GetNumElements()) return false;
      input_tensors.emplace_back(inputs_[i].first, armnn::ConstTensor(inputs_[i].second, inputs[i].data()));
    }
    // Every output vector is sized before its data pointer is taken; resizing any of them before
    // EnqueueWorkload would leave Arm NN writing into freed storage.
    outputs->assign(outputs_.size(), {});
    armnn::OutputTensors output_tensors;
    for (size_t j = 0; j < outputs_.size(); ++j) {
      (*outputs)[j].assign(outputs_[j].second.GetNumElements(), 0.0f);
      output_tensors.emplace_back(outputs_[j].first, armnn::Tensor(outputs_[j].second, (*outputs)[j].data()));
    }
    try {
      return runtime_->EnqueueWorkload(network_id_, input_tensors, output_tensors) ==
             armnn::Status::Success;
    } catch (const std::exception&) {
      return false;
    }
  }

 private:
  // Empty until Init creates the runtime, and released through IRuntime::Destroy, the deleter Arm
  // NN's runtime pointer type expects.
  armnn::IRuntimePtr runtime_{nullptr, &armnn::IRuntime::Destroy};
  armnn::NetworkId network_id_ = 0;
  std::vector<armnnTfLiteParser::BindingPointInfo> inputs_;
  std::vector<armnnTfLiteParser::BindingPointInfo> outputs_;
};

}  // namespace

std::unique_ptr<ArmnnRunner> ArmnnRunner::Load(const std::string& path, std::string* error) {
  auto runner = std::make_unique<ArmnnRunnerImpl>();
  // On failure, `error` already holds the reason and the half-built runner is destroyed here.
  if (!runner->Init(path, error)) return nullptr;
  return runner;
}

}  // namespace platform_tflite
