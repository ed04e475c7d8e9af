// Fixture of the command tests: a block with its allocator and a fake driver whose
// queue evaluates the commands.
#ifndef QUORREL_DEVICE_INFERENCE_IR_COMMAND_TEST_UTIL_H_
#define QUORREL_DEVICE_INFERENCE_IR_COMMAND_TEST_UTIL_H_

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/arena.h"
#include "base/logging.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/ir/block.h"
#include "quorrel/device/inference/ir/value_allocator.h"
#include "quorrel/device/inference/testing/fake_driver.h"

namespace quorrel::device::inference {

class CommandTest : public ::testing::Test {
 protected:
  // A device buffer holding `values`.
  template <typename T>
  std::shared_ptr<Buffer> DeviceBuffer(const std::vector<T>& values) {
    auto buffer = driver_.allocator()->Allocate(MemoryType::kDeviceLocal, BufferUsage::kAll,
                                                values.size() * sizeof(T));
    LX_CHECK_OK(buffer.status());
    if (!values.empty()) {
      LX_CHECK_OK((*buffer)->WriteData(0, values.data(), values.size() * sizeof(T)));
    }
    return *std::move(buffer);
  }
  // Binds a zeroed device buffer of the value's size, as allocation would.
  void Bind(Value* value) {
    const uint64_t size =
        static_cast<uint64_t>(value->attr().shape.element_count()) * DataTypeSize(value->data_type());
    auto buffer = driver_.allocator()->Allocate(MemoryType::kDeviceLocal, BufferUsage::kAll, size);
    LX_CHECK_OK(buffer.status());
    LX_CHECK_OK(value->MakeBuffer(*std::move(buffer)));
  }
  template <typename T>
  static std::vector<T> Read(Buffer* buffer) {
    std::vector<T> values(buffer->byte_length() / sizeof(T));
    LX_CHECK_OK(buffer->ReadData(0, values.data(), values.size() * sizeof(T)));
    return values;
  }
  // A plain value of `attr` with a buffer holding `values`.
  template <typename T>
  Value* Input(TensorAttr attr, const std::vector<T>& values) {
    Value* value = *values_.Allocate(attr);
    LX_CHECK_OK(value->MakeBuffer(DeviceBuffer(values)));
    return value;
  }
  DeviceQueue* queue() const { return driver_.dispatch_queues()[0]; }
  std::vector<std::string> Log() const {
    std::vector<std::string> log;
    for (const auto& operation : driver_.operations()) log.push_back(operation.DebugString());
    return log;
  }

  testing::FakeDriver driver_{"fake", 1};
  lexora::Arena arena_;
  ValueAllocator values_{&arena_};
  Block block_{&arena_, &values_, 0};
};

inline ScalarValue Int32Scalar(int32_t v) {
  ScalarValue scalar;
  scalar.type = DataType::kInt32;
  std::memcpy(scalar.value, &v, sizeof(v));
  return scalar;
}

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_IR_COMMAND_TEST_UTIL_H_
