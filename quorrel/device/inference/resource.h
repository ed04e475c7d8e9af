// Base of every object a submission keeps alive until its fence is resolved (buffers,
// executable sets).
#ifndef QUORREL_DEVICE_INFERENCE_RESOURCE_H_
#define QUORREL_DEVICE_INFERENCE_RESOURCE_H_

namespace quorrel::device::inference {

class Resource {
 public:
  virtual ~Resource() = default;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_RESOURCE_H_
