/*
 * Runs the RandomUniform kernel inside a real interpreter, on one-node models written in memory.
 * RandomUniformModel goes from a requested shape and output type to serialized bytes, a verified
 * model and an interpreter; tests then call Prepare, Invoke and read the output back. Since the
 * kernel draws from the process-wide generator, the order of Prepare and Invoke calls across model
 * objects matters to the values seen.
 */
#include "quorrel/device/ops/random_uniform.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tflite/interpreter.h"
#include "tflite/interpreter_builder.h"
#include "tflite/kernels/kernel_util.h"
#include "tflite/model_builder.h"
#include "tflite/op_resolver.h"
#include "tools/tflite_model_writer/model_writer.h"

namespace quorrel::ops {
namespace {

using ::lexora::tools::TfliteModelWriter;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::AllOf;
using ::testing::Ge;
using ::testing::Le;
using ::tflite::TensorType;

struct OutputSpec {
  TensorType type = TensorType::FLOAT32;
  float scale = 0.0f;  // uint8 only
  int64_t zero_point = 0;
};

// One RandomUniform node; the shape input is a constant unless `fed_shape`.
class RandomUniformModel {
 public:
  // Only builds the interpreter. The kernel's own checks run later, in Prepare, so that a test can
  // observe a refusal as a return value.
  RandomUniformModel(const std::vector<int32_t>& shape, OutputSpec output, bool fed_shape = false,
                     TensorType shape_type = TensorType::INT32) {
    TfliteModelWriter writer;
    const int sg = writer.AddSubgraph("main");
    TfliteModelWriter::TensorSpec shape_spec;
    shape_spec.name = "shape";
    shape_spec.type = shape_type;
    shape_spec.shape = {static_cast<int32_t>(shape.size())};
    // A tensor backed by a buffer is constant to the interpreter. Without one, the shape has to be
    // a graph input, which is why SetInputs below depends on the same flag.
    if (!fed_shape) shape_spec.buffer = writer.AddBuffer(shape);
    const int shape_tensor = writer.AddTensor(sg, shape_spec);
    TfliteModelWriter::TensorSpec out;
    out.name = "out";
    out.type = output.type;
    if (output.type == TensorType::UINT8) {
      out.scales = {output.scale};
      out.zero_points = {output.zero_point};
    }
    const int out_tensor = writer.AddTensor(sg, out);
    writer.AddCustomOperator(sg, "RandomUniform", {shape_tensor}, {out_tensor});
    writer.SetInputs(sg, fed_shape ? std::vector<int32_t>{shape_tensor} : std::vector<int32_t>{});
    writer.SetOutputs(sg, {out_tensor});
    bytes_ = writer.Finish();
    model_ = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(bytes_.data(), bytes_.size());
    resolver_.AddCustom("RandomUniform", Register_RANDOM_UNIFORM(), 1);
    // A model that failed verification leaves the interpreter null, which Prepare reports as
    // false. Invoke and the accessors do not check, so call them only after a successful Prepare.
    if (model_ != nullptr) tflite::InterpreterBuilder(*model_, resolver_)(&interpreter_);
  }

  bool Prepare() { return interpreter_ != nullptr && interpreter_->AllocateTensors() == kTfLiteOk; }
  bool Invoke() { return interpreter_->Invoke() == kTfLiteOk; }
  const TfLiteTensor* out() const { return interpreter_->tensor(interpreter_->outputs()[0]); }
  std::vector<int> dims() const { return tflite::IntArrayToVector(out()->dims); }
  template <typename T>
  std::vector<T> values() const {
    const T* data = reinterpret_cast<const T*>(out()->data.raw);
    return std::vector<T>(data, data + tflite::NumElements(out()));
  }

 private:
  // The model points into these bytes and the interpreter uses the model and the resolver's
  // registration. Members are destroyed in reverse order, so the interpreter goes first and the
  // bytes last.
  std::string bytes_;
  std::unique_ptr<tflite::FlatBufferModel> model_;
  tflite::MutableOpResolver resolver_;
  std::unique_ptr<tflite::Interpreter> interpreter_;
};

TEST(RandomUniformTest, FloatOutputsTakeTheShapeOfTheInput) {
  struct Case {
    std::vector<int32_t> shape;
    std::vector<int> dims;
    size_t count;
  };
  // An empty shape makes a scalar with one value, while a zero dimension makes an output with no
  // values at all.
  for (const Case& c : std::vector<Case>{{{2, 3}, {2, 3}, 6}, {{}, {}, 1}, {{4, 0}, {4, 0}, 0}}) {
    SCOPED_TRACE(c.shape.size());
    RandomUniformModel m(c.shape, {});
    ASSERT_TRUE(m.Prepare());
    ASSERT_TRUE(m.Invoke());
    EXPECT_EQ(m.dims(), c.dims);
    const std::vector<float> values = m.values<float>();
    EXPECT_EQ(values.size(), c.count);
    EXPECT_THAT(values, Each(AllOf(Ge(0.0f), Le(1.0f))));
  }
}

TEST(RandomUniformTest, QuantizedOutputsStayWithinTheirRange) {
  struct Case {
    float scale;
    int64_t zero_point;
    int lowest, highest;
  };
  // 1/255 in single precision has an inverse just under 255.
  for (const Case& c : std::vector<Case>{{1.0f / 256, 0, 0, 255},
                                         {1.0f / 255, 0, 0, 254},
                                         {2.0f, 9, 9, 9},
                                         {1.0f / 16, 200, 200, 216}}) {
    SCOPED_TRACE(c.scale);
    RandomUniformModel m({4096}, {TensorType::UINT8, c.scale, c.zero_point});
    ASSERT_TRUE(m.Prepare());
    ASSERT_TRUE(m.Invoke());
    const std::vector<uint8_t> values = m.values<uint8_t>();
    ASSERT_EQ(values.size(), 4096u);
    // Traced for the last two cases: scale 2 has inverse 0.5, truncated to 0, so every value
    // equals the zero point 9; scale 1/16 spans 200 to 216, and as fractions are dropped the
    // largest value met is 215.
    EXPECT_EQ(*std::min_element(values.begin(), values.end()), c.lowest);
    EXPECT_EQ(*std::max_element(values.begin(), values.end()), c.highest - (c.highest > c.lowest ? 1 : 0))
        << "the top value itself needs a draw of exactly 1.0";
  }
}

TEST(RandomUniformTest, PreparingRestartsTheSequence) {
  RandomUniformModel first({5}, {});
  ASSERT_TRUE(first.Prepare());
  ASSERT_TRUE(first.Invoke());
  // The second model must be prepared after the first has been invoked: preparing reseeds the one
  // shared generator, and draws made in between would shift the sequence.
  RandomUniformModel second({5}, {});
  ASSERT_TRUE(second.Prepare());
  ASSERT_TRUE(second.Invoke());
  EXPECT_EQ(first.values<float>(), second.values<float>());
  // Invoke does not reseed, so this run continues with draws 6 to 10 and differs from the first
  // five.
  ASSERT_TRUE(second.Invoke());
  EXPECT_NE(first.values<float>(), second.values<float>());
}

TEST(RandomUniformTest, RefusesShapesItCannotTrust) {
  EXPECT_FALSE(RandomUniformModel({2, 3}, {}, /*fed_shape=*/true).Prepare());
  EXPECT_FALSE(RandomUniformModel({2, -1}, {}).Prepare());
  // Each dimension is acceptable alone, but the 2^32 elements exceed the 32-bit limit of the
  // kernel.
  EXPECT_FALSE(RandomUniformModel({65536, 65536}, {}).Prepare());
  // A scale of 0 has no finite inverse to map the range with.
  EXPECT_FALSE(RandomUniformModel({2}, {TensorType::UINT8, 0.0f, 0}).Prepare());
  EXPECT_FALSE(RandomUniformModel({2}, {TensorType::INT32}).Prepare());
}

}  // namespace
}  // namespace quorrel::ops
