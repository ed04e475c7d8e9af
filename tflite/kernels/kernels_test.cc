/*
 * Runs the builtin kernels through small models built in memory, and calls the vector kernels
 * directly. An OpModel collects operands, writes a one-operator model, loads it and allocates it,
 * so operands and outputs are declared before Build and values are set and read after it. Expected
 * values are literals or come from plain reference loops. What a kernel can refuse from types,
 * shapes and constants shows as a false Build, and what depends on input values as a false Invoke.
 * The VectorKernelsTest cases repeat for each variant the processor supports.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tflite/interpreter.h"
#include "tflite/interpreter_builder.h"
#include "tflite/kernels/kernel_util.h"
#include "tflite/kernels/register.h"
#include "tflite/kernels/vector_kernels.h"
#include "tflite/model_builder.h"
#include "tools/tflite_model_writer/model_writer.h"

namespace tflite {
namespace {

using ::lexora::tools::TfliteModelWriter;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Pointwise;
using ::testing::FloatNear;

// An absolute bound, not a relative one. Tests with larger results, longer sums or quantized
// operands pass their own.
constexpr float kTolerance = 1e-5f;

// Quantization parameters of one tensor: a single scale and zero point for the whole tensor, or
// one pair for each index along dimension. The default has no scales at all, which leaves the
// tensor unquantized.
struct Quant {
  std::vector<float> scales;
  std::vector<int64_t> zero_points;
  int dimension = 0;
};

// One operator between graph inputs, constants and outputs, declared in operand order.
class OpModel {
 public:
  // The index returned is the tensor's number in the subgraph and is what Set, Get and Shape take
  // after Build. The tensor joins both the graph inputs and the operator's operands, so the order
  // of calls fixes the operand order. Buffer 0 means that the model holds no data for it.
  int Input(TensorType type, std::vector<int32_t> shape, Quant q = {}) {
    const int t = Add(type, std::move(shape), 0, q);
    inputs_.push_back(t);
    operands_.push_back(t);
    return t;
  }
  // The values are stored in the model itself, so a kernel can read them while preparing, and the
  // tensor is an operand without being a graph input. The caller has to pair T with type, such as
  // int8_t with INT8.
  template <typename T>
  int Const(TensorType type, std::vector<int32_t> shape, const std::vector<T>& values,
            Quant q = {}) {
    const int t = Add(type, std::move(shape), writer_.AddBuffer(values), q);
    operands_.push_back(t);
    return t;
  }
  // An absent operand still takes a slot in the list, so the operands declared after it keep their
  // positions.
  void Optional() { operands_.push_back(-1); }
  // Outputs stay out of operands_. A shape left empty is a placeholder: the kernel sizes the
  // output while preparing or invoking, which is why tests can check Shape afterwards.
  int Output(TensorType type, std::vector<int32_t> shape = {}, Quant q = {}) {
    const int t = Add(type, std::move(shape), 0, q);
    outputs_.push_back(t);
    return t;
  }

  // Builds and allocates; false when the interpreter refuses the model.
  bool Build(BuiltinOperator op, BuiltinOptions options_type = BuiltinOptions::NONE,
             TfliteModelWriter::OptionsFn options = nullptr) {
    // The operator is added this late because its operand and output lists are complete only once
    // the test has made all its declarations.
    writer_.AddOperator(sg_, op, operands_, outputs_, options_type, std::move(options));
    writer_.SetInputs(sg_, inputs_);
    writer_.SetOutputs(sg_, outputs_);
    // Kept in a member because BuildFromBuffer does not copy: the model reads from these bytes for
    // as long as it lives.
    bytes_ = writer_.Finish();
    model_ = FlatBufferModel::BuildFromBuffer(bytes_.data(), bytes_.size());
    // A model that does not load, an interpreter that cannot be built and a failed allocation all
    // come back as false, so a test that expects a refusal does not learn which stage refused.
    if (model_ == nullptr) return false;
    if (InterpreterBuilder(*model_, resolver_)(&interpreter_) != kTfLiteOk) return false;
    return interpreter_->AllocateTensors() == kTfLiteOk;
  }

  template <typename T>
  void Set(int tensor, const std::vector<T>& values) {
    TfLiteTensor* t = interpreter_->tensor(tensor);
    // The byte counts must match exactly, so a wrong element type or a forgotten resize stops here
    // before the copy. The assertion returns from Set alone; the calling test runs on with the
    // failure recorded.
    ASSERT_EQ(t->bytes, values.size() * sizeof(T));
    std::memcpy(t->data.raw, values.data(), t->bytes);
  }
  // Resizes an input, reallocates and fills it.
  template <typename T>
  bool SetWithShape(int tensor, std::vector<int> shape, const std::vector<T>& values) {
    // A resize makes the old allocation stale, so AllocateTensors has to run before Set fetches
    // the data pointer.
    if (interpreter_->ResizeInputTensor(tensor, shape) != kTfLiteOk ||
        interpreter_->AllocateTensors() != kTfLiteOk) {
      return false;
    }
    Set(tensor, values);
    return true;
  }
  bool Invoke() { return interpreter_->Invoke() == kTfLiteOk; }
  template <typename T>
  std::vector<T> Get(int tensor) {
    // Shape and pointer are read afresh on each call, because a tensor sized while invoking may
    // have a new buffer. The values are copied out, so the result outlives the next Invoke.
    const TfLiteTensor* t = interpreter_->tensor(tensor);
    const T* data = reinterpret_cast<const T*>(t->data.raw_const);
    return std::vector<T>(data, data + NumElements(t));
  }
  std::vector<int> Shape(int tensor) { return IntArrayToVector(interpreter_->tensor(tensor)->dims); }
  Interpreter& interpreter() { return *interpreter_; }

 private:
  int Add(TensorType type, std::vector<int32_t> shape, uint32_t buffer, const Quant& q) {
    TfliteModelWriter::TensorSpec spec;
    // The running count gives each tensor its own name: t0, t1 and so on.
    spec.name = "t" + std::to_string(count_++);
    spec.type = type;
    spec.shape = std::move(shape);
    spec.buffer = buffer;
    spec.scales = q.scales;
    spec.zero_points = q.zero_points;
    spec.quantized_dimension = q.dimension;
    return writer_.AddTensor(sg_, spec);
  }

  TfliteModelWriter writer_;
  // Initialised by a call on writer_, so writer_ must stay declared above it.
  int sg_ = writer_.AddSubgraph("main");
  int count_ = 0;
  std::vector<int32_t> inputs_, outputs_, operands_;
  // Members are destroyed in reverse order, so the interpreter goes first, then the model, the
  // resolver and last the bytes the model reads. Moving bytes_ below them would free the buffer
  // while it is still referred to.
  std::string bytes_;
  ops::builtin::BuiltinOpResolver resolver_;
  std::unique_ptr<FlatBufferModel> model_;
  std::unique_ptr<Interpreter> interpreter_;
};

// Pointwise also compares the lengths, so a result with missing or extra values fails. FloatNear
// does not match NaN with NaN, which is why tests that expect NaN use std::isnan.
auto Near(const std::vector<float>& expected, float tolerance = kTolerance) {
  return Pointwise(FloatNear(tolerance), expected);
}

// ---------------- Binary arithmetic ----------------

struct BinaryCase {
  const char* name;
  BuiltinOperator op;
  // An empty shape is a scalar: it goes with exactly one value in the list that follows.
  std::vector<int32_t> a_shape;
  std::vector<float> a;
  std::vector<int32_t> b_shape;
  std::vector<float> b;
  // Reaches the kernel through the options table. SQUARED_DIFFERENCE is built without one, so the
  // value has no effect in its case.
  ActivationFunctionType activation;
  std::vector<int> out_shape;
  std::vector<float> expected;
};

// Each arithmetic operator has an options table of its own type, although only the activation is
// set in it. The table type goes out through type, and the returned callback writes the table
// later, inside Build, so act is captured by value.
TfliteModelWriter::OptionsFn BinaryOptions(BuiltinOperator op, ActivationFunctionType act,
                                           BuiltinOptions* type) {
  switch (op) {
    case BuiltinOperator::ADD:
      *type = BuiltinOptions::AddOptions;
      return [act](auto& fbb) { return CreateAddOptions(fbb, act).Union(); };
    case BuiltinOperator::SUB:
      *type = BuiltinOptions::SubOptions;
      return [act](auto& fbb) { return CreateSubOptions(fbb, act).Union(); };
    case BuiltinOperator::MUL:
      *type = BuiltinOptions::MulOptions;
      return [act](auto& fbb) { return CreateMulOptions(fbb, act).Union(); };
    case BuiltinOperator::DIV:
      *type = BuiltinOptions::DivOptions;
      return [act](auto& fbb) { return CreateDivOptions(fbb, act).Union(); };
    // SQUARED_DIFFERENCE comes here: it is built with no options, and the null callback matches
    // type NONE.
    default:
      *type = BuiltinOptions::NONE;
      return nullptr;
  }
}

// The subtraction cases with the stretched operand first catch a kernel that swaps operands to
// simplify a broadcast: 10 - {1, 2, 3} must be {9, 8, 7}, not the negatives. In "sub relu6" the
// differences 9, 4 and -3 become 6, 4 and 0, so both ends of the clamp are met.
TEST(BinaryKernelTest, FloatCasesWithBroadcasting) {
  const auto kNone = ActivationFunctionType::NONE;
  const std::vector<BinaryCase> cases = {
      {"add same shape", BuiltinOperator::ADD, {2, 2}, {1, 2, 3, 4}, {2, 2}, {10, 20, 30, 40},
       kNone, {2, 2}, {11, 22, 33, 44}},
      {"add row broadcast", BuiltinOperator::ADD, {2, 3}, {1, 2, 3, 4, 5, 6}, {3}, {10, 20, 30},
       kNone, {2, 3}, {11, 22, 33, 14, 25, 36}},
      {"add outer broadcast", BuiltinOperator::ADD, {2, 1}, {1, 2}, {1, 3}, {10, 20, 30}, kNone,
       {2, 3}, {11, 21, 31, 12, 22, 32}},
      {"add scalar with relu", BuiltinOperator::ADD, {4}, {-3, -1, 1, 3}, {}, {1},
       ActivationFunctionType::RELU, {4}, {0, 0, 2, 4}},
      {"add rank 4 broadcast", BuiltinOperator::ADD, {2, 1, 2, 1}, {1, 2, 3, 4}, {1, 2, 1, 2},
       {10, 20, 30, 40}, kNone, {2, 2, 2, 2},
       {11, 21, 12, 22, 31, 41, 32, 42, 13, 23, 14, 24, 33, 43, 34, 44}},
      {"sub scalar first", BuiltinOperator::SUB, {}, {10}, {3}, {1, 2, 3}, kNone, {3},
       {9, 8, 7}},
      {"sub relu6", BuiltinOperator::SUB, {3}, {10, 5, -2}, {3}, {1, 1, 1},
       ActivationFunctionType::RELU6, {3}, {6, 4, 0}},
      {"mul broadcast", BuiltinOperator::MUL, {2, 2}, {1, 2, 3, 4}, {2, 1}, {2, -1}, kNone,
       {2, 2}, {2, 4, -3, -4}},
      {"sub a row against a column", BuiltinOperator::SUB, {3}, {1, 2, 3}, {2, 1}, {10, 20},
       kNone, {2, 3}, {-9, -8, -7, -19, -18, -17}},
      {"sub one value per row, first", BuiltinOperator::SUB, {2, 2, 1}, {10, 20, 30, 40},
       {2, 2, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, kNone, {2, 2, 3},
       {9, 8, 7, 16, 15, 14, 23, 22, 21, 30, 29, 28}},
      {"mul relu_n1_to_1", BuiltinOperator::MUL, {3}, {0.5f, 3, -3}, {3}, {1, 1, 1},
       ActivationFunctionType::RELU_N1_TO_1, {3}, {0.5f, 1, -1}},
      {"div", BuiltinOperator::DIV, {3}, {1, 9, -4}, {3}, {4, 3, 8}, kNone, {3},
       {0.25f, 3, -0.5f}},
      {"squared difference broadcast", BuiltinOperator::SQUARED_DIFFERENCE, {2, 2},
       {1, 2, 3, 4}, {2}, {1, 4}, kNone, {2, 2}, {0, 4, 4, 0}},
  };
  for (const BinaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    OpModel m;
    const int a = m.Input(TensorType::FLOAT32, c.a_shape);
    const int b = m.Input(TensorType::FLOAT32, c.b_shape);
    // Declared without a shape, so the later check of Shape(out) tests the shape the kernel worked
    // out from the two operands and not one written in the model.
    const int out = m.Output(TensorType::FLOAT32);
    BuiltinOptions type;
    auto options = BinaryOptions(c.op, c.activation, &type);
    ASSERT_TRUE(m.Build(c.op, type, options));
    m.Set(a, c.a);
    m.Set(b, c.b);
    ASSERT_TRUE(m.Invoke());
    EXPECT_EQ(m.Shape(out), c.out_shape);
    EXPECT_THAT(m.Get<float>(out), Near(c.expected));
  }
}

// Integer division truncates toward zero, so -7 / 2 is -3 and not -4. The divisor is a graph
// input, so a zero in it cannot be seen while building and has to fail the invocation.
TEST(BinaryKernelTest, IntegerArithmeticAndDivisionByZero) {
  OpModel m;
  const int a = m.Input(TensorType::INT32, {4});
  const int b = m.Input(TensorType::INT32, {4});
  const int out = m.Output(TensorType::INT32);
  BuiltinOptions type;
  auto options = BinaryOptions(BuiltinOperator::DIV, ActivationFunctionType::NONE, &type);
  ASSERT_TRUE(m.Build(BuiltinOperator::DIV, type, options));
  m.Set<int32_t>(a, {7, -7, 9, 1});
  m.Set<int32_t>(b, {2, 2, 3, 1});
  ASSERT_TRUE(m.Invoke());
  EXPECT_THAT(m.Get<int32_t>(out), ElementsAre(3, -3, 3, 1));
  // One zero among four divisors fails the whole call; the kernel may not skip that element or
  // divide by it, since integer division by zero is undefined in C++.
  m.Set<int32_t>(b, {2, 0, 3, 1});
  EXPECT_FALSE(m.Invoke());
  // The one quotient past the range wraps to the lowest value itself.
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // kMin / -1 would be 2^31, one past the int32 range. The other pairs show that ordinary
  // quotients next to it are untouched: 9 / -1 is -9, kMin / 1 stays kMin and -9 / 2 truncates to
  // -4.
  m.Set<int32_t>(a, {kMin, 9, kMin, -9});
  m.Set<int32_t>(b, {-1, -1, 1, 2});
  ASSERT_TRUE(m.Invoke());
  EXPECT_THAT(m.Get<int32_t>(out), ElementsAre(kMin, -9, kMin, -4));

  // Built without an options table, so the kernel has to read its absence as no activation. The
  // second operand repeats for both rows: 1 + 100, 2 - 100, 3 + 100, 4 - 100.
  OpModel add;
  const int x = add.Input(TensorType::INT32, {2, 2});
  const int y = add.Input(TensorType::INT32, {2});
  const int sum = add.Output(TensorType::INT32);
  ASSERT_TRUE(add.Build(BuiltinOperator::ADD));
  add.Set<int32_t>(x, {1, 2, 3, 4});
  add.Set<int32_t>(y, {100, -100});
  ASSERT_TRUE(add.Invoke());
  EXPECT_THAT(add.Get<int32_t>(sum), ElementsAre(101, -98, 103, -96));
}

// Integer results past the type's range wrap as two's complement (the sanitizer build
// reports any signed overflow left in the kernels).
TEST(BinaryKernelTest, Int64ArithmeticWrapsOnOverflow) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    BuiltinOperator op;
    std::vector<int64_t> a, b, expected;
  };
  // kMax + 1 becomes kMin and kMin - 1 becomes kMax. kMax * 2 is 2^64 - 2, which is -2 in 64 bits,
  // and kMin * -1 is 2^63, which is kMin again. The last element of each case is an ordinary
  // result, so a kernel that saturates or wraps too eagerly fails too.
  const Case cases[] = {
      {BuiltinOperator::ADD, {kMax, kMin, 5}, {1, -1, -7}, {kMin, kMax, -2}},
      {BuiltinOperator::SUB, {kMin, kMax, 5}, {1, -1, 7}, {kMax, kMin, -2}},
      {BuiltinOperator::MUL, {kMax, kMin, -3}, {2, -1, 4}, {-2, kMin, -12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    const int n = static_cast<int>(c.a.size());
    OpModel m;
    const int a = m.Input(TensorType::INT64, {n});
    const int b = m.Input(TensorType::INT64, {n});
    const int out = m.Output(TensorType::INT64);
    BuiltinOptions type;
    auto options = BinaryOptions(c.op, ActivationFunctionType::NONE, &type);
    ASSERT_TRUE(m.Build(c.op, type, options));
    m.Set<int64_t>(a, c.a);
    m.Set<int64_t>(b, c.b);
    ASSERT_TRUE(m.Invoke());
    EXPECT_EQ(m.Get<int64_t>(out), c.expected);
  }
}

// Neither 2 nor 3 is 1, so these shapes have no common broadcast, and the operand types must agree
// because the kernel does not convert. Both are known before any data arrives, hence the refusal
// in Build.
TEST(BinaryKernelTest, RefusesShapesThatDoNotBroadcastAndMixedTypes) {
  OpModel m;
  m.Input(TensorType::FLOAT32, {2});
  m.Input(TensorType::FLOAT32, {3});
  m.Output(TensorType::FLOAT32);
  EXPECT_FALSE(m.Build(BuiltinOperator::MUL));

  OpModel mixed;
  mixed.Input(TensorType::FLOAT32, {2});
  mixed.Input(TensorType::INT32, {2});
  mixed.Output(TensorType::FLOAT32);
  EXPECT_FALSE(mixed.Build(BuiltinOperator::ADD));
}

// ---------------- Unary and softmax ----------------

TEST(UnaryKernelTest, MatchesTheMathLibrary) {
  const std::vector<float> x = {-2.0f, -0.5f, 0.0f, 0.25f, 3.0f};
  // RSQRT gets its own inputs because the reciprocal root is finite for positive values alone; x
  // holds zero and negatives.
  const std::vector<float> positive = {0.25f, 1.0f, 4.0f, 9.0f, 100.0f};
  struct Case {
    BuiltinOperator op;
    std::vector<float> input;
    // A plain function pointer is enough, since the lambdas capture nothing and convert to it.
    float (*reference)(float);
  } cases[] = {
      {BuiltinOperator::TANH, x, [](float v) { return std::tanh(v); }},
      {BuiltinOperator::LOGISTIC, x, [](float v) { return 1.0f / (1.0f + std::exp(-v)); }},
      {BuiltinOperator::RELU, x, [](float v) { return v > 0 ? v : 0.0f; }},
      {BuiltinOperator::RSQRT, positive, [](float v) { return 1.0f / std::sqrt(v); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EnumNameBuiltinOperator(c.op));
    OpModel m;
    const int in = m.Input(TensorType::FLOAT32, {5});
    const int out = m.Output(TensorType::FLOAT32);
    ASSERT_TRUE(m.Build(c.op));
    m.Set(in, c.input);
    ASSERT_TRUE(m.Invoke());
    std::vector<float> expected;
    for (float v : c.input) expected.push_back(c.reference(v));
    EXPECT_THAT(m.Get<float>(out), Near(expected));
  }
}

TEST(SoftmaxKernelTest, SoftmaxAndLogSoftmaxOverTheLastAxis) {
  // The second row holds 1000, whose exponential overflows even a double. The kernel has to
  // subtract the row maximum before the exponential: 1000 becomes 0 and counts as 1, and the other
  // two values shrink to practically nothing.
  const std::vector<float> x = {1, 2, 3, -1, 0, 1000};
  for (float beta : {1.0f, 0.5f}) {
    SCOPED_TRACE(beta);
    OpModel m;
    const int in = m.Input(TensorType::FLOAT32, {2, 3});
    const int out = m.Output(TensorType::FLOAT32);
    ASSERT_TRUE(m.Build(BuiltinOperator::SOFTMAX, BuiltinOptions::SoftmaxOptions,
                        [beta](auto& fbb) { return CreateSoftmaxOptions(fbb, beta).Union(); }));
    m.Set(in, x);
    ASSERT_TRUE(m.Invoke());
    std::vector<float> expected;
    for (int r = 0; r < 2; ++r) {
      const float* row = x.data() + 3 * r;
      // Subtracting the maximum divides each exponential and their sum by the same factor, so the
      // quotients stay the same while no exponent is above 0.
      const float mx = *std::max_element(row, row + 3);
      double sum = 0;
      for (int i = 0; i < 3; ++i) sum += std::exp(beta * (row[i] - mx));
      for (int i = 0; i < 3; ++i) expected.push_back(std::exp(beta * (row[i] - mx)) / sum);
    }
    EXPECT_THAT(m.Get<float>(out), Near(expected));
  }
  OpModel log;
  const int in = log.Input(TensorType::FLOAT32, {3});
  const int out = log.Output(TensorType::FLOAT32);
  ASSERT_TRUE(log.Build(BuiltinOperator::LOG_SOFTMAX));
  log.Set<float>(in, {0, 0, std::log(2.0f)});
  ASSERT_TRUE(log.Invoke());
  // probabilities 1/4, 1/4, 1/2
  EXPECT_THAT(log.Get<float>(out), Near({std::log(0.25f), std::log(0.25f), std::log(0.5f)}));
}

// ---------------- Matrix products ----------------

auto FullyConnected(ActivationFunctionType act = ActivationFunctionType::NONE,
                    bool keep_num_dims = false, bool asymmetric = false) {
  // Captured by value because Build calls this after FullyConnected has returned; references to
  // the parameters would dangle by then.
  return [=](flatbuffers::FlatBufferBuilder& fbb) {
    return CreateFullyConnectedOptions(fbb, act, FullyConnectedOptionsWeightsFormat::DEFAULT,
                                       keep_num_dims, asymmetric)
        .Union();
  };
}

TEST(FullyConnectedKernelTest, FloatWithBiasActivationAndKeptDims) {
  // out[b][u] = sum_d x[b][d] * w[u][d] + bias[u]
  OpModel m;
  const int x = m.Input(TensorType::FLOAT32, {2, 3});
  m.Const<float>(TensorType::FLOAT32, {2, 3}, {1, 0, -1, 2, 1, 0});
  m.Const<float>(TensorType::FLOAT32, {2}, {0.5f, -10});
  const int out = m.Output(TensorType::FLOAT32);
  ASSERT_TRUE(m.Build(BuiltinOperator::FULLY_CONNECTED, BuiltinOptions::FullyConnectedOptions,
                      FullyConnected(ActivationFunctionType::RELU)));
  m.Set<float>(x, {1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(m.Invoke());
  EXPECT_THAT(m.Shape(out), ElementsAre(2, 2));
  // row 0: (1-3)+0.5=-1.5 -> 0 ; (2+2)-10=-6 -> 0 ; row 1: (4-6)+0.5=-1.5 -> 0 ; 13-10=3
  EXPECT_THAT(m.Get<float>(out), Near({0, 0, 0, 3}));

  // With kept dimensions the leading axes {1, 2} stay and depth 3 becomes 2 units, where the first
  // model gives a plain matrix. The bias slot is present but absent-marked. Unit 0 sums each row
  // and unit 1 picks its last value: 6 and 3, then 15 and 6.
  OpModel keep;
  const int k = keep.Input(TensorType::FLOAT32, {1, 2, 3});
  keep.Const<float>(TensorType::FLOAT32, {2, 3}, {1, 1, 1, 0, 0, 1});
  keep.Optional();
  const int kout = keep.Output(TensorType::FLOAT32);
  ASSERT_TRUE(keep.Build(BuiltinOperator::FULLY_CONNECTED, BuiltinOptions::FullyConnectedOptions,
                         FullyConnected(ActivationFunctionType::NONE, true)));
  keep.Set<float>(k, {1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(keep.Invoke());
  EXPECT_THAT(keep.Shape(kout), ElementsAre(1, 2, 2));
  EXPECT_THAT(keep.Get<float>(kout), Near({6, 3, 15, 6}));
}

// Reference of the hybrid product: per-row symmetric int8 quantization of the input.
std::vector<float> HybridReference(const std::vector<float>& x, int batches, int depth,
                                   const std::vector<int8_t>& w, int units,
                                   const std::vector<float>& w_scales,
                                   const std::vector<float>& bias) {
  std::vector<float> out;
  for (int b = 0; b < batches; ++b) {
    float max_abs = 0;
    for (int d = 0; d < depth; ++d) max_abs = std::max(max_abs, std::fabs(x[b * depth + d]));
    // The row's largest magnitude maps to 127. Each row has its own scale, so a large row does not
    // cost a small one its precision.
    const float scale = max_abs / 127.0f;
    for (int u = 0; u < units; ++u) {
      int32_t acc = 0;
      for (int d = 0; d < depth; ++d) {
        // An all-zero row has scale 0, and dividing by it would give NaN; its quantized values are
        // taken as 0, so the output is the bias alone.
        const int32_t q = max_abs == 0 ? 0 : static_cast<int32_t>(std::round(x[b * depth + d] / scale));
        acc += q * w[u * depth + d];
      }
      // The integer sum returns to floats through both scales: the row's own and the weights',
      // which is shared when there is one and taken per unit otherwise.
      out.push_back(acc * scale * w_scales[w_scales.size() == 1 ? 0 : u] + bias[u]);
    }
  }
  return out;
}

// The parameter is the number of input rows.
class HybridFullyConnectedTest : public ::testing::TestWithParam<int> {};

// Few rows run as direct dot products, many through the 8-bit GEMM: both must agree with
// the reference.
INSTANTIATE_TEST_SUITE_P(RowCounts, HybridFullyConnectedTest, ::testing::Values(3, 9));

TEST_P(HybridFullyConnectedTest, Int8WeightsPerTensorAndPerChannel) {
  const int batches = GetParam(), depth = 5, units = 4;
  std::vector<float> x;
  // The factor cycles through 1, 2 and 3, so magnitudes vary within a row, and the row maxima,
  // hence the row scales, differ from each other.
  for (int i = 0; i < batches * depth; ++i) x.push_back(std::sin(0.7f * i) * (i % 3 + 1));
  for (int d = 0; d < depth; ++d) x[2 * depth + d] = 0.0f;  // an all-zero row
  std::vector<int8_t> w;
  // The remainder lies in 0 to 254, so the weights lie in -127 to 127, the symmetric int8 range,
  // and the cast changes nothing.
  for (int i = 0; i < units * depth; ++i) w.push_back(static_cast<int8_t>((i * 37) % 255 - 127));
  const std::vector<float> bias = {0.5f, -1, 0, 2};
  for (const std::vector<float>& scales :
       {std::vector<float>{0.02f}, std::vector<float>{0.01f, 0.02f, 0.03f, 0.04f}}) {
    SCOPED_TRACE(scales.size());
    OpModel m;
    const int in = m.Input(TensorType::FLOAT32, {batches, depth});
    // Symmetric weights: one zero point of 0 for each scale, with the scales running along
    // dimension 0, the units. Four scales therefore match the four units.
    m.Const(TensorType::INT8, {units, depth}, w,
            Quant{scales, std::vector<int64_t>(scales.size(), 0), 0});
    m.Const(TensorType::FLOAT32, {units}, bias);
    const int out = m.Output(TensorType::FLOAT32);
    ASSERT_TRUE(m.Build(BuiltinOperator::FULLY_CONNECTED, BuiltinOptions::FullyConnectedOptions,
                        FullyConnected()));
    m.Set(in, x);
    ASSERT_TRUE(m.Invoke());
    const std::vector<float> expected = HybridReference(x, batches, depth, w, units, scales, bias);
    // The reference quantizes as the kernel does, so the bound is tight. The float product below
    // differs by the quantization error itself and gets a much wider one.
    EXPECT_THAT(m.Get<float>(out), Near(expected, 1e-4f));
    // And close to the float product with dequantized weights.
    std::vector<float> exact;
    for (int b = 0; b < batches; ++b) {
      for (int u = 0; u < units; ++u) {
        float acc = bias[u];
        for (int d = 0; d < depth; ++d) {
          acc += x[b * depth + d] * w[u * depth + d] * scales[scales.size() == 1 ? 0 : u];
        }
        exact.push_back(acc);
      }
    }
    EXPECT_THAT(m.Get<float>(out), Near(exact, 0.05f));
  }
}

TEST(FullyConnectedKernelTest, HybridAsymmetricInputsStayCloseToFloat) {
  // One small and one larger row count, as in the parameterised test above, so that the zero point
  // is handled whichever way the product is computed.
  for (int rows : {1, 9}) {
    SCOPED_TRACE(rows);
    OpModel m;
    const int in = m.Input(TensorType::FLOAT32, {rows, 4});
    // The operand list ends after the weights, with no slot for a bias at all. The kernel has to
    // accept this as well as a slot marked absent.
    m.Const<int8_t>(TensorType::INT8, {2, 4}, {127, 0, -127, 64, 1, 2, 3, 4}, Quant{{0.01f}, {0}});
    const int out = m.Output(TensorType::FLOAT32);
    ASSERT_TRUE(m.Build(BuiltinOperator::FULLY_CONNECTED, BuiltinOptions::FullyConnectedOptions,
                        FullyConnected(ActivationFunctionType::NONE, false, true)));
    std::vector<float> x, expected;
    for (int r = 0; r < rows; ++r) {
      x.insert(x.end(), {1.0f, 2.0f, 3.0f, 4.0f});  // all positive: the zero point matters
      // 0.01 * (127 - 381 + 256) = 0.02 ; 0.01 * (1 + 4 + 9 + 16) = 0.30
      expected.insert(expected.end(), {0.02f, 0.30f});
    }
    m.Set(in, x);
    ASSERT_TRUE(m.Invoke());
    EXPECT_THAT(m.Get<float>(out), Near(expected, 0.01f));
  }
}

// An input depth of 3 cannot meet weights of depth 4. Both shapes are in the model, so the kernel
// refuses while preparing and no data is needed.
TEST(FullyConnectedKernelTest, RefusesMismatchedDepth) {
  OpModel m;
  m.Input(TensorType::FLOAT32, {2, 3});
  m.Const<float>(TensorType::FLOAT32, {2, 4}, std::vector<float>(8, 1));
  m.Output(TensorType::FLOAT32);
  EXPECT_FALSE(m.Build(BuiltinOperator::FULLY_CONNECTED, BuiltinOptions::FullyConnectedOptions,
                       FullyConnected()));
}

TEST(BatchMatMulKernelTest, AdjointsAndBatchBroadcasting) {
  // lhs [2, 2, 3] (two batches), rhs [3, 2] shared by both; reference loop below.
  std::vector<float> lhs(12), rhs(6);
  // One operand has both signs and the other grows quadratically, so mixing up two indices changes
  // the sums instead of cancelling out.
  for (int i = 0; i < 12; ++i) lhs[i] = static_cast<float>(i) - 5;
  for (int i = 0; i < 6; ++i) rhs[i] = static_cast<float>(i * i) * 0.5f;
  for (bool adj_x : {false, true}) {
    for (bool adj_y : {false, true}) {
      SCOPED_TRACE(::testing::Message() << adj_x << adj_y);
      // With adjoints the stored layouts are transposed; the logical product is the same.
      std::vector<int32_t> lshape = adj_x ? std::vector<int32_t>{2, 3, 2} : std::vector<int32_t>{2, 2, 3};
      std::vector<int32_t> rshape = adj_y ? std::vector<int32_t>{2, 3} : std::vector<int32_t>{3, 2};
      // L and R read the stored values by logical index. For batch 1, row 0 and k = 2, the adjoint
      // layout reads lhs[6 + 4 + 0], the plain one lhs[6 + 0 + 2]. The same buffers serve all four
      // combinations, so the expected product is recomputed for each.
      auto L = [&](int b, int i, int k) { return adj_x ? lhs[b * 6 + k * 2 + i] : lhs[b * 6 + i * 3 + k]; };
      auto R = [&](int k, int j) { return adj_y ? rhs[j * 3 + k] : rhs[k * 2 + j]; };
      std::vector<float> expected;
      for (int b = 0; b < 2; ++b)
        for (int i = 0; i < 2; ++i)
          for (int j = 0; j < 2; ++j) {
            float acc = 0;
            for (int k = 0; k < 3; ++k) acc += L(b, i, k) * R(k, j);
            expected.push_back(acc);
          }
      OpModel m;
      const int a = m.Input(TensorType::FLOAT32, lshape);
      const int b = m.Input(TensorType::FLOAT32, rshape);
      const int out = m.Output(TensorType::FLOAT32);
      ASSERT_TRUE(m.Build(BuiltinOperator::BATCH_MATMUL, BuiltinOptions::BatchMatMulOptions,
                          [=](auto& fbb) { return CreateBatchMatMulOptions(fbb, adj_x, adj_y).Union(); }));
      m.Set(a, lhs);
      m.Set(b, rhs);
      ASSERT_TRUE(m.Invoke());
      EXPECT_THAT(m.Shape(out), ElementsAre(2, 2, 2));
      EXPECT_THAT(m.Get<float>(out), Near(expected));
    }
  }
}

TEST(BatchMatMulKernelTest, BroadcastsBothBatchDimensions) {
  // lhs [2,1,1,2] x rhs [1,3,2,1] -> [2,3,1,1]; out[i][j] = l[i] . r[j]
  OpModel m;
  const int a = m.Input(TensorType::FLOAT32, {2, 1, 1, 2});
  const int b = m.Input(TensorType::FLOAT32, {1, 3, 2, 1});
  const int out = m.Output(TensorType::FLOAT32);
  ASSERT_TRUE(m.Build(BuiltinOperator::BATCH_MATMUL, BuiltinOptions::BatchMatMulOptions,
                      [](auto& fbb) { return CreateBatchMatMulOptions(fbb).Union(); }));
  m.Set<float>(a, {1, 2, 3, 4});
  // The three right-hand columns are {1, 0}, {0, 1} and {1, 1}: they pick the first value of a
  // row, the second, and their sum. From {1, 2} and {3, 4} that gives 1, 2, 3 and 3, 4, 7, so a
  // wrong pairing of batches is easy to see.
  m.Set<float>(b, {1, 0, 0, 1, 1, 1});
  ASSERT_TRUE(m.Invoke());
  EXPECT_THAT(m.Shape(out), ElementsAre(2, 3, 1, 1));
  EXPECT_THAT(m.Get<float>(out), Near({1, 2, 3, 3, 4, 7}));
}

TEST(BatchMatMulKernelTest, HybridInt8RightHandSide) {
  // lhs [2, 3] float, rhs [3, 2] int8 with scale 0.1; reference: per-row symmetric
  // quantization of lhs, exact integer products.
  const std::vector<float> lhs = {1.0f, -2.0f, 0.5f, 0.0f, 0.0f, 0.0f};
  const std::vector<int8_t> rhs = {10, -20, 30, 40, -50, 60};
  for (bool adj_y : {false, true}) {
    SCOPED_TRACE(adj_y);
    std::vector<int8_t> stored = rhs;
    // Stored as {10, 30, -50} and {-20, 40, 60}, the columns of rhs become rows, and with adj_y
    // set the kernel undoes it. Both rounds therefore share one expectation.
    if (adj_y) stored = {10, 30, -50, -20, 40, 60};  // [2, 3]: the transpose
    OpModel m;
    const int a = m.Input(TensorType::FLOAT32, {2, 3});
    m.Const(TensorType::INT8, adj_y ? std::vector<int32_t>{2, 3} : std::vector<int32_t>{3, 2},
            stored, Quant{{0.1f}, {0}});
    const int out = m.Output(TensorType::FLOAT32);
    ASSERT_TRUE(m.Build(BuiltinOperator::BATCH_MATMUL, BuiltinOptions::BatchMatMulOptions,
                        [adj_y](auto& fbb) {
                          return CreateBatchMatMulOptions(fbb, false, adj_y).Union();
                        }));
    m.Set(a, lhs);
    ASSERT_TRUE(m.Invoke());
    // Row 0: scale 2/127, q = round(x * 63.5) = [64, -127, 32] (63.5 rounds away from 0).
    const float s = 2.0f / 127.0f;
    // The sum is 640 - 3810 - 1600 = -4770, which scales to about -7.51 where the float product is
    // -7.5. For c1 it is -1280 - 5080 + 1920 = -4440, about -6.99 where the float product is -7.
    const float c0 = (64 * 10 + -127 * 30 + 32 * -50) * s * 0.1f;
    const float c1 = (64 * -20 + -127 * 40 + 32 * 60) * s * 0.1f;
    const std::vector<float> got = m.Get<float>(out);
    EXPECT_THAT(got, Near({c0, c1, 0.0f, 0.0f}, 1e-4f));
    // Close to the float product: 1*1 - 2*3 + 0.5*-5 = -7.5 ; -2 - 8 + 3 = -7
    EXPECT_THAT(std::vector<float>(got.begin(), got.begin() + 2), Near({-7.5f, -7.0f}, 0.05f));
  }
}

TEST(HybridKernelTest, NonFiniteRowsGiveNaNAndLeaveTheirNeighboursAlone) {
  for (bool asymmetric : {false, true}) {
    SCOPED_TRACE(asymmetric);
    OpModel fc;
    const int in = fc.Input(TensorType::FLOAT32, {3, 2});
    fc.Const<int8_t>(TensorType::INT8, {1, 2}, {10, 20}, Quant{{0.1f}, {0}});
    const int out = fc.Output(TensorType::FLOAT32);
    ASSERT_TRUE(fc.Build(BuiltinOperator::FULLY_CONNECTED, BuiltinOptions::FullyConnectedOptions,
                         FullyConnected(ActivationFunctionType::NONE, false, asymmetric)));
    // Row 0 is finite and gives 0.1 * (10 + 20) = 3. Row 1 has an infinity and row 2 a NaN, so
    // neither has a usable scale; their whole result must be NaN and not a number that looks
    // plausible.
    fc.Set<float>(in, {1.0f, 1.0f, INFINITY, 1.0f, 2.0f, NAN});
    ASSERT_TRUE(fc.Invoke());
    const std::vector<float> got = fc.Get<float>(out);
    EXPECT_NEAR(got[0], 3.0f, 0.05f);
    EXPECT_TRUE(std::isnan(got[1]));
    EXPECT_TRUE(std::isnan(got[2]));
  }
}

TEST(HybridKernelTest, ZeroRowsGiveExactlyTheBiasInEveryQuantizationMode) {
  // Row 1 is all zeros between rows that are not: its products must be exactly 0 (the
  // bias for FULLY_CONNECTED), and its neighbours must not be disturbed by it.
  const int depth = 3, units = 2;
  const std::vector<float> x = {1.0f, -2.0f, 0.5f, 0.0f, 0.0f, 0.0f, 3.0f, 1.0f, 2.0f};
  const std::vector<int8_t> w = {10, -20, 30, 40, -50, 60};  // [units, depth]
  const std::vector<float> bias = {0.25f, -4.0f};
  for (bool asymmetric : {false, true}) {
    SCOPED_TRACE(asymmetric);
    OpModel fc;
    const int in = fc.Input(TensorType::FLOAT32, {3, depth});
    fc.Const(TensorType::INT8, {units, depth}, w, Quant{{0.1f}, {0}});
    fc.Const(TensorType::FLOAT32, {units}, bias);
    const int out = fc.Output(TensorType::FLOAT32);
    ASSERT_TRUE(fc.Build(BuiltinOperator::FULLY_CONNECTED, BuiltinOptions::FullyConnectedOptions,
                         FullyConnected(ActivationFunctionType::NONE, false, asymmetric)));
    fc.Set(in, x);
    ASSERT_TRUE(fc.Invoke());
    const std::vector<float> got = fc.Get<float>(out);
    // Compared exactly, since a product term of 0 leaves nothing to round. Two units per row put
    // row 1 at indices 2 and 3.
    EXPECT_EQ(got[2], bias[0]);
    EXPECT_EQ(got[3], bias[1]);
    // Float products: row 0: 6.5 + 0.25, 17 - 4 ; row 2: 7 + 0.25, 19 - 4.
    EXPECT_THAT(got, Near({6.75f, 13.0f, 0.25f, -4.0f, 7.25f, 15.0f}, 0.1f));

    OpModel bmm;
    const int a = bmm.Input(TensorType::FLOAT32, {3, depth});
    // The same {units, depth} weights as above. Reading the right side as an adjoint makes the
    // product that of FULLY_CONNECTED without its bias, so the two kernels can be held to the same
    // numbers.
    bmm.Const(TensorType::INT8, {units, depth}, w, Quant{{0.1f}, {0}});
    const int y = bmm.Output(TensorType::FLOAT32);
    ASSERT_TRUE(bmm.Build(BuiltinOperator::BATCH_MATMUL, BuiltinOptions::BatchMatMulOptions,
                          [asymmetric](auto& fbb) {
                            return CreateBatchMatMulOptions(fbb, false, true, asymmetric).Union();
                          }));
    bmm.Set(a, x);
    ASSERT_TRUE(bmm.Invoke());
    const std::vector<float> product = bmm.Get<float>(y);
    EXPECT_EQ(product[2], 0.0f);
    EXPECT_EQ(product[3], 0.0f);
    EXPECT_THAT(product, Near({6.5f, 17.0f, 0.0f, 0.0f, 7.0f, 19.0f}, 0.1f));
  }
}

TEST(BatchMatMulKernelTest, HybridBatchedRightHandSideWithAdjointsAndAsymmetricRows) {
  // lhs [2, k, m] read transposed, rhs two int8 matrices [2, k, n]: each batch must meet its
  // own matrix (and its own column sums) in every layout.
  const int m = 3, k = 21, n = 5;
  std::vector<float> lhs(2 * k * m);
  for (size_t i = 0; i < lhs.size(); ++i) lhs[i] = std::cos(0.3f * i) * 2.0f + 0.5f;
  std::vector<int8_t> rhs(2 * k * n);
  // 251 is prime and there are 210 entries, so no two of them are equal: using the other batch's
  // matrix or a wrong column changes each factor. The values lie in -125 to 125.
  for (size_t i = 0; i < rhs.size(); ++i) rhs[i] = static_cast<int8_t>((i * 53) % 251 - 125);
  const float scale = 0.05f;
  for (bool asymmetric : {false, true}) {
    SCOPED_TRACE(asymmetric);
    OpModel mm;
    const int a = mm.Input(TensorType::FLOAT32, {2, k, m});
    mm.Const(TensorType::INT8, {2, k, n}, rhs, Quant{{scale}, {0}});
    const int y = mm.Output(TensorType::FLOAT32);
    ASSERT_TRUE(mm.Build(BuiltinOperator::BATCH_MATMUL, BuiltinOptions::BatchMatMulOptions,
                         [asymmetric](auto& fbb) {
                           return CreateBatchMatMulOptions(fbb, true, false, asymmetric).Union();
                         }));
    mm.Set(a, lhs);
    ASSERT_TRUE(mm.Invoke());
    std::vector<float> expected;
    for (int b = 0; b < 2; ++b) {
      for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
          float acc = 0;
          for (int kk = 0; kk < k; ++kk) {
            // Both sides are stored with k as their rows, so a step of kk moves by a whole row: m
            // values on the left, n on the right.
            acc += lhs[b * k * m + kk * m + i] * rhs[b * k * n + kk * n + j] * scale;
          }
          expected.push_back(acc);
        }
      }
    }
    // Rounding each of 21 values by up to half a step of 2.5 / 127, against weights up to 6.25:
    // a wrong matrix or column sum is off by whole units.
    EXPECT_THAT(mm.Get<float>(y), Near(expected, 0.35f));
  }
}

// ---------------- Instruction-set variants ----------------

std::vector<float> RandomFloats(size_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  // A fixed seed repeats the same values in each run of one build. The distribution's output may
  // differ between standard libraries, so no test may count on particular numbers.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

// Every variant the processor runs, against plain loops (exact for the 8-bit products)
// and against the baseline variant within each operation's tolerance.
class VectorKernelsTest : public ::testing::TestWithParam<int> {
 protected:
  const ops::builtin::internal::VectorKernels& kernels() const {
    return ops::builtin::internal::SupportedKernels(GetParam());
  }
  const ops::builtin::internal::VectorKernels& baseline() const {
    // Index 0 is the variant the others are compared with. When the parameter is itself 0, such a
    // comparison is of a variant with itself, and the plain reference loops are what test it.
    return ops::builtin::internal::SupportedKernels(0);
  }
};

INSTANTIATE_TEST_SUITE_P(
    Supported, VectorKernelsTest,
    ::testing::Range(0, ops::builtin::internal::SupportedKernelCount()),
    [](const ::testing::TestParamInfo<int>& info) {
      // The name becomes part of the test's name, so variant names have to be unique and made of
      // characters GoogleTest accepts there: letters, digits and underscores.
      return std::string(ops::builtin::internal::SupportedKernels(info.param).name);
    });

TEST_P(VectorKernelsTest, Int8ProductsAreExactAtEveryBlockEdge) {
  // Depths around the vector widths (8, 16 and 32 values), row and unit counts around the
  // register blocks, and the extreme values -128 * -128.
  for (int depth : {1, 7, 16, 31, 33, 64, 100, 517}) {
    for (int rows : {1, 2, 3, 5, 9, 40}) {
      for (int units : {1, 3, 4, 6, 9}) {
        // The seed comes from the shape, so a failing shape can be run again with the same data,
        // whatever ran before it.
        std::mt19937 rng(depth * 1000 + rows * 10 + units);
        std::vector<int8_t> w(static_cast<size_t>(units) * depth);
        // The activations are 8-bit values held in 16 bits, the form int8_matmul takes; the
        // weights stay in 8.
        std::vector<int16_t> x(static_cast<size_t>(rows) * depth);
        for (int8_t& v : w) v = static_cast<int8_t>(static_cast<int>(rng() % 256) - 128);
        for (int16_t& v : x) v = static_cast<int16_t>(static_cast<int>(rng() % 256) - 128);
        // Each product is 16384, the largest two int8 values can give, and two of them make 32768,
        // one past the int16 range. A variant that adds pairs in 16 bits would fail here. The full
        // sum is 64 * 16384 = 1048576.
        if (depth == 64) {
          std::fill(w.begin(), w.end(), static_cast<int8_t>(-128));
          std::fill(x.begin(), x.end(), static_cast<int16_t>(-128));
        }
        // Filled with -1 so that an entry the kernel leaves unwritten does not pass for a sum of
        // 0.
        std::vector<int32_t> got(static_cast<size_t>(rows) * units, -1);
        kernels().int8_matmul(w.data(), units, depth, x.data(), rows, got.data());
        std::vector<int32_t> expected;
        for (int r = 0; r < rows; ++r) {
          for (int u = 0; u < units; ++u) {
            int32_t sum = 0;
            for (int d = 0; d < depth; ++d) sum += w[u * depth + d] * x[r * depth + d];
            expected.push_back(sum);
          }
        }
        ASSERT_EQ(got, expected) << depth << " " << rows << " " << units;
      }
    }
  }
}

TEST_P(VectorKernelsTest, RowQuantizationFollowsOneRule) {
  // Against the rule written out in scalar code: halves round away from zero, symmetric rows
  // clamp at -127, asymmetric rows at -128 around their zero point.
  std::vector<float> random = RandomFloats(77, 8, -3.0f, 5.0f);
  random[0] = 5.0f;    // the maximum: symmetric scale 5 / 127
  random[1] = -3.0f;   // the minimum
  random[2] = 2.5f * 5.0f / 127.0f;  // 2.5 steps, rounds to 3 (not to even)
  random[3] = -random[2];
  // Values at and next to every half step between -3 and 5.
  std::vector<float> halves = {5.0f, -3.0f};
  for (int k = -76; k < 127; ++k) {
    // k runs from -76 to 126, which gives -75.5 to 126.5 steps, or about -2.97 to 4.98. No value
    // passes the two extremes placed first, so the scale of the row is still the one these steps
    // were computed with.
    const float v = (k + 0.5f) * (5.0f / 127.0f);
    halves.insert(halves.end(), {v, std::nextafter(v, 0.0f), std::nextafter(v, 10.0f)});
  }
  for (bool asymmetric : {false, true}) {
    SCOPED_TRACE(asymmetric);
    for (const std::vector<float>& row : {random, halves}) {
      std::vector<int16_t> q(row.size(), 99);
      const auto result = kernels().quantize_row(row.data(), row.size(), asymmetric, q.data());
      // The asymmetric scale spreads the whole range, 5 - (-3) = 8, over 255 steps; the symmetric
      // one spreads the largest magnitude, 5, over 127.
      const float scale = asymmetric ? 8.0f / 255.0f : 5.0f / 127.0f;
      // Chosen so that the minimum lands on -128: -128 + 3 * 255 / 8 is -32.375, which rounds to
      // -32. Then -3 becomes -96 - 32 = -128 and 5 becomes 159 - 32 = 127, the two ends of the
      // range.
      const int32_t zero_point =
          asymmetric ? static_cast<int32_t>(std::round(-128.0f - -3.0f / scale)) : 0;
      EXPECT_FLOAT_EQ(result.scale, scale);
      EXPECT_EQ(result.zero_point, zero_point);
      for (size_t i = 0; i < row.size(); ++i) {
        // The rounding comes before the zero point is added, so the direction of a half depends on
        // the sign of the value itself. Added first, the negative zero point would send some
        // positive halves the other way.
        const float v = std::round(row[i] / result.scale) + zero_point;
        ASSERT_EQ(q[i], std::min(127.0f, std::max(asymmetric ? -128.0f : -127.0f, v)))
            << i << " " << row[i];
      }
    }
    std::vector<int16_t> q(random.size());
    kernels().quantize_row(random.data(), random.size(), asymmetric, q.data());
    // The planted values were built as 2.5 steps of the symmetric scale; under the asymmetric one
    // they are not halves.
    if (!asymmetric) {
      EXPECT_EQ(q[2], 3);
      EXPECT_EQ(q[3], -3);
    }
    const std::vector<float>& row = random;
    if (!asymmetric) {
      // Scale exactly 1, so that the steps are the values themselves: halves, and the floats
      // just below them, away from the scalar tail.
      const float below = std::nextafter(0.5f, 0.0f);
      // The float just below 0.5 catches a kernel that rounds by adding 0.5 and truncating: in
      // float that sum is rounded up to 1, yet the right answer is 0. In the same way the float
      // just below 1.5 must give 1, while 126.5 gives 127.
      std::vector<float> exact = {127.0f, below, -below, 0.5f, -0.5f, 1.5f, -2.5f, 126.5f,
                                  -126.5f, std::nextafter(1.5f, 0.0f), 3.0f, -0.0f};
      std::vector<int16_t> expected = {127, 0, 0, 1, -1, 2, -3, 127, -127, 1, 3, 0};
      // Filled up with the value just below 0.5, so that each of the added places repeats the
      // hardest case.
      while (exact.size() < 64) {
        exact.push_back(below);
        expected.push_back(0);
      }
      std::vector<int16_t> qe(exact.size());
      EXPECT_EQ(kernels().quantize_row(exact.data(), exact.size(), false, qe.data()).scale, 1.0f);
      EXPECT_EQ(qe, expected);
    }

    std::vector<float> zeros(40, 0.0f);
    std::vector<int16_t> qz(zeros.size(), 99);
    // A row of zeros has no range to derive a scale from. It reports scale 0 and zero point 0 in
    // both modes and writes zeros over the 99s, so that later products are exactly 0.
    const auto zero = kernels().quantize_row(zeros.data(), zeros.size(), asymmetric, qz.data());
    EXPECT_EQ(zero.scale, 0.0f);
    EXPECT_EQ(zero.zero_point, 0);
    EXPECT_THAT(qz, ::testing::Each(0));

    for (float bad : {INFINITY, -INFINITY, NAN}) {
      std::vector<float> with_bad = row;
      // Position 40 lies inside the 77 values, so the check for finite values cannot stop at the
      // ends. The codes are zeroed and the NaN travels in the scale, which makes the whole row NaN
      // once the sums are scaled back.
      with_bad[40] = bad;
      std::vector<int16_t> qb(row.size(), 99);
      const auto b = kernels().quantize_row(with_bad.data(), with_bad.size(), asymmetric,
                                            qb.data());
      EXPECT_TRUE(std::isnan(b.scale)) << bad;
      EXPECT_THAT(qb, ::testing::Each(0));
    }
  }
  // Scaling back: per unit and shared weight scales, with and without a zero point.
  const std::vector<int32_t> acc = {100, -250, 7, 0, 12345};
  // The weight sum of each unit. Codes shifted by a zero point z add z times this sum to the
  // product, and it has to be taken off again: with z = -3 the first unit is 100 + 9 = 109, then
  // 109 * 0.1 * 0.5 = 5.45.
  const std::vector<int32_t> sums = {3, -4, 5, 6, -7};
  const std::vector<float> weight_scales = {0.5f, 0.25f, 2.0f, 1.0f, 0.125f};
  for (int32_t zero_point : {0, -3}) {
    for (bool per_unit : {false, true}) {
      std::vector<float> out(acc.size());
      kernels().dequantize_row(acc.data(), acc.size(), zero_point, sums.data(), 0.1f,
                               weight_scales.data(), per_unit, out.data());
      for (size_t u = 0; u < acc.size(); ++u) {
        const float expected =
            (acc[u] - zero_point * sums[u]) * 0.1f * weight_scales[per_unit ? u : 0];
        // A relative bound, so it shrinks with the value. Unit 3 without a zero point expects 0
        // and has to be met exactly.
        EXPECT_NEAR(out[u], expected, 1e-6f * std::fabs(expected)) << zero_point << per_unit;
      }
    }
  }
}

TEST_P(VectorKernelsTest, FloatProductsInEveryLayoutAgreeWithTheBaseline) {
  struct Shape {
    int m, k, n;
  };
  // The small-matrix path's blocks of outputs and their tails: one query against a cache in
  // both layouts, and more outputs than one block holds.
  for (const Shape s : {Shape{1, 300, 9}, Shape{5, 37, 19}, Shape{64, 64, 48}, Shape{7, 1, 3},
                        Shape{1, 64, 20}, Shape{1, 20, 64}, Shape{3, 40, 150}}) {
    const std::vector<float> a = RandomFloats(static_cast<size_t>(s.m) * s.k, 1);
    const std::vector<float> b = RandomFloats(static_cast<size_t>(s.k) * s.n, 2);
    // ta and tb say that an operand is stored transposed. The same random buffer is read under
    // either layout, so the four products differ in value while the sizes stay m x k and k x n.
    for (bool ta : {false, true}) {
      for (bool tb : {false, true}) {
        SCOPED_TRACE(::testing::Message() << s.m << "x" << s.k << "x" << s.n << " " << ta << tb);
        std::vector<float> got(static_cast<size_t>(s.m) * s.n), want(got.size());
        kernels().matmul(a.data(), ta, b.data(), tb, s.m, s.k, s.n, got.data());
        baseline().matmul(a.data(), ta, b.data(), tb, s.m, s.k, s.n, want.data());
        // And one entry by hand, so that the baseline itself is checked.
        double corner = 0;
        // The corner is the last row times the last column, computed in double precision for
        // whichever layout is set. It sits where the leftovers of all block sizes meet, the
        // likeliest place for a wrong index.
        for (int kk = 0; kk < s.k; ++kk) {
          corner += (ta ? a[kk * s.m + s.m - 1] : a[(s.m - 1) * s.k + kk]) *
                    (tb ? b[(s.n - 1) * s.k + kk] : b[kk * s.n + s.n - 1]);
        }
        EXPECT_NEAR(want.back(), corner, 1e-4 * s.k);
        // Sums of k products of values below 1 in magnitude, in different orders.
        EXPECT_THAT(got, Near(want, 2e-6f * s.k));
      }
    }
  }
}

// A query's score against a key is the same bits wherever the key lies in the cache: in a
// block of four scores summed side by side or alone in the tail.
TEST_P(VectorKernelsTest, AScoreDoesNotDependOnWhereItsKeyLies) {
  constexpr int n = 5;
  for (const int k : {16, 37, 64}) {
    const std::vector<float> a = RandomFloats(k, 5);
    const std::vector<float> b = RandomFloats(static_cast<size_t>(n) * k, 6);
    std::vector<float> want(n);
    kernels().matmul(a.data(), false, b.data(), true, 1, k, n, want.data());
    // Shifts 1 to 4 move each of the five keys through the other positions. After a shift, place j
    // holds key (j + shift) % 5, so its score is compared with the first run's score of that key,
    // bit for bit.
    for (int shift = 1; shift < n; ++shift) {
      std::vector<float> rotated(b.size()), got(n);
      for (int j = 0; j < n; ++j) {
        std::copy_n(b.begin() + static_cast<size_t>((j + shift) % n) * k, k,
                    rotated.begin() + static_cast<size_t>(j) * k);
      }
      kernels().matmul(a.data(), false, rotated.data(), true, 1, k, n, got.data());
      for (int j = 0; j < n; ++j) EXPECT_EQ(got[j], want[(j + shift) % n]) << k << " " << j;
    }
  }
}

TEST_P(VectorKernelsTest, RowSumsAndMeansAreTheRowsDoubleSums) {
  // Row lengths around the vector width; values whose sums a double holds exactly, so that
  // the order of the additions cannot show.
  for (int depth : {0, 1, 15, 16, 17, 40, 256}) {
    const int rows = 3;
    // The depth is the seed as well. At depth 0 there is no data at all, and the kernel still has
    // to write one result for each row.
    const std::vector<float> x = RandomFloats(static_cast<size_t>(rows) * depth, depth);
    for (bool mean : {false, true}) {
      std::vector<float> got(rows, -1.0f);
      kernels().row_sums(x.data(), rows, depth, mean, got.data());
      for (int r = 0; r < rows; ++r) {
        double sum = 0;
        for (int d = 0; d < depth; ++d) sum += x[r * depth + d];
        // An empty row has sum 0, and its mean is 0 as well instead of 0 / 0. The sum is narrowed
        // to float once, at the end; a kernel that added in float could differ in the last bits.
        EXPECT_EQ(got[r], static_cast<float>(mean && depth > 0 ? sum / depth : sum))
            << depth << " " << mean << " " << r;
      }
    }
  }
}

// Packed weights give the product of the general path, with row counts around the row
// block and unit counts around the panel (the last panel padded), and one row against
// panels of whole pages side by side. The gaps between panels hold NaN: no product reads
// them.
TEST_P(VectorKernelsTest, PackedWeightsGiveTheGeneralProduct) {
  struct Shape {
    int m, k, n;
  };
  for (const Shape s : {Shape{1, 300, 9}, Shape{5, 37, 19}, Shape{8, 64, 48}, Shape{7, 1, 3},
                        Shape{4, 16, 16}, Shape{3, 20, 33}, Shape{13, 24, 17},
                        Shape{1, 256, 80}}) {
    SCOPED_TRACE(testing::Message() << s.m << "x" << s.k << "x" << s.n);
    const std::vector<float> a = RandomFloats(static_cast<size_t>(s.m) * s.k, 3);
    const std::vector<float> b = RandomFloats(static_cast<size_t>(s.n) * s.k, 4);
    // PackedWeightsSize also counts what lies between and after the weights, so the buffer can be
    // longer than n * k. A NaN read from there would spread into the sums and fail the comparison.
    std::vector<float> packed(ops::builtin::internal::PackedWeightsSize(s.n, s.k),
                              std::numeric_limits<float>::quiet_NaN());
    ops::builtin::internal::PackWeights(b.data(), s.n, s.k, packed.data());
    std::vector<float> got(static_cast<size_t>(s.m) * s.n, -1.0f), want(got.size());
    kernels().packed_matmul(a.data(), s.m, s.k, packed.data(), s.n, got.data());
    // b holds one unit per row, which for a general product is the right-hand side transposed;
    // hence the true flag.
    baseline().matmul(a.data(), false, b.data(), true, s.m, s.k, s.n, want.data());
    EXPECT_THAT(got, Near(want, 2e-6f * s.k));
  }
}

// A packed product's value is the same bits whatever rows and units are computed beside it:
// a decoder's row comes out the same alone or in a batch. Row counts on both sides of each
// variant's row block, unit counts past several panels side by side, and a depth whose
// panels outgrow the cache that passes of rows share.
TEST_P(VectorKernelsTest, APackedProductDoesNotDependOnItsNeighbours) {
  struct Shape {
    int m, k, n;
  };
  for (const Shape s : {Shape{13, 37, 300}, Shape{6, 16, 130}, Shape{11, 2100, 70}}) {
    SCOPED_TRACE(testing::Message() << s.m << "x" << s.k << "x" << s.n);
    const std::vector<float> a = RandomFloats(static_cast<size_t>(s.m) * s.k, 8);
    const std::vector<float> b = RandomFloats(static_cast<size_t>(s.n) * s.k, 9);
    std::vector<float> packed(ops::builtin::internal::PackedWeightsSize(s.n, s.k));
    ops::builtin::internal::PackWeights(b.data(), s.n, s.k, packed.data());
    std::vector<float> all(static_cast<size_t>(s.m) * s.n);
    kernels().packed_matmul(a.data(), s.m, s.k, packed.data(), s.n, all.data());
    // Each row is multiplied again by itself, against the same packed weights, and must match its
    // part of the full result exactly. A tolerance would hide a row path that adds in another
    // order.
    for (int r = 0; r < s.m; ++r) {
      std::vector<float> alone(s.n);
      kernels().packed_matmul(a.data() + static_cast<size_t>(r) * s.k, 1, s.k, packed.data(), s.n,
                              alone.data());
      EXPECT_TRUE(std::equal(alone.begin(), alone.end(), all.begin() + static_cast<size_t>(r) * s.n))
          << "row " << r;
    }
    // The first unit, one further in and the last are each packed as a matrix of their own. The
    // unit then stands first in a panel without neighbours, and its column must still carry the
    // same bits.
    for (const int u : {0, 17, s.n - 1}) {
      std::vector<float> unit(ops::builtin::internal::PackedWeightsSize(1, s.k));
      ops::builtin::internal::PackWeights(b.data() + static_cast<size_t>(u) * s.k, 1, s.k,
                                          unit.data());
      std::vector<float> column(s.m);
      kernels().packed_matmul(a.data(), s.m, s.k, unit.data(), 1, column.data());
      for (int r = 0; r < s.m; ++r) {
        EXPECT_EQ(column[r], all[static_cast<size_t>(r) * s.n + u]) << "row " << r << " unit " << u;
      }
    }
  }
}

// Weights that are all halves pack as halves and give, bit for bit, the product of the
// float packing; one weight that is not a half keeps the floats.
TEST_P(VectorKernelsTest, HalfPackedWeightsGiveTheFloatPackedProduct) {
  struct Shape {
    int m, k, n;
  };
  for (const Shape s : {Shape{1, 300, 9}, Shape{8, 64, 48}, Shape{5, 37, 19}, Shape{13, 24, 17},
                        Shape{1, 256, 80}}) {
    SCOPED_TRACE(testing::Message() << s.m << "x" << s.k << "x" << s.n);
    const std::vector<float> a = RandomFloats(static_cast<size_t>(s.m) * s.k, 3);
    // The loop below rounds these to multiples of 1/2048. Up to magnitude 1 such a value needs at
    // most 11 significant bits, which is what a half holds, so the conversion loses nothing and
    // equal bits can be asked for.
    std::vector<float> b = RandomFloats(static_cast<size_t>(s.n) * s.k, 4);
    // Multiples of 2^-11 in (-1, 1), and one half subnormal.
    for (float& v : b) v = std::round(v * 2048.0f) / 2048.0f;
    b[1] = std::ldexp(3.0f, -24);
    const size_t size = ops::builtin::internal::PackedWeightsSize(s.n, s.k);
    // NaN in the gaps between panels, as above.
    std::vector<float> packed(size, std::numeric_limits<float>::quiet_NaN());
    // 0x7e00 is a quiet NaN in half precision, the counterpart of the NaN in the float buffer.
    std::vector<uint16_t> halves(size, 0x7e00);
    ops::builtin::internal::PackWeights(b.data(), s.n, s.k, packed.data());
    ASSERT_TRUE(ops::builtin::internal::PackWeightsHalf(b.data(), s.n, s.k, halves.data()));
    std::vector<float> got(static_cast<size_t>(s.m) * s.n, -1.0f), want(got.size());
    kernels().packed_half_matmul(a.data(), s.m, s.k, halves.data(), s.n, got.data());
    kernels().packed_matmul(a.data(), s.m, s.k, packed.data(), s.n, want.data());
    EXPECT_EQ(got, want);
    // 1 + 2^-11 needs twelve significant bits, one more than a half has. It is the last weight, so
    // the packing must look at all of them before it reports success.
    b.back() = 1.0f + std::ldexp(1.0f, -11);
    EXPECT_FALSE(ops::builtin::internal::PackWeightsHalf(b.data(), s.n, s.k, halves.data()));
  }
}

// Weights arranged ahead for the general product give its very bits: shapes whose depth
// and units take several blocks, units and rows off the kernel's register blocks, and more
// rows than one block of them. The padding after each block holds NaN, so that a product
// reading it would show.
TEST_P(VectorKernelsTest, ArrangedGeneralWeightsGiveTheGeneralProductsBits) {
  namespace internal = ops::builtin::internal;
  // A variant may leave this pointer null, so it has to be checked before the general packing
  // functions are called.
  if (kernels().general_packed_matmul == nullptr) GTEST_SKIP() << "no arranged weights";
  struct Shape {
    int m, k, n;
  };
  for (const Shape s : {Shape{33, 512, 512}, Shape{40, 301, 70}, Shape{37, 2048, 45},
                        Shape{64, 100, 601}, Shape{9, 40, 3}, Shape{300, 64, 33}}) {
    SCOPED_TRACE(testing::Message() << s.m << "x" << s.k << "x" << s.n);
    const std::vector<float> a = RandomFloats(static_cast<size_t>(s.m) * s.k, 11);
    const std::vector<float> b = RandomFloats(static_cast<size_t>(s.n) * s.k, 12);
    // The blocking is the contract between packing and product: the same object sizes the buffer,
    // arranges the weights and is handed to general_packed_matmul. A packed_size of 0 says that
    // this shape is not blocked.
    const internal::GeneralBlocking blocking = kernels().general_blocking(s.m, s.k, s.n);
    ASSERT_GT(blocking.packed_size, 0u);
    std::vector<float> packed(blocking.packed_size, std::numeric_limits<float>::quiet_NaN());
    kernels().pack_general(b.data(), s.k, s.n, blocking, packed.data());
    std::vector<float> got(static_cast<size_t>(s.m) * s.n, -1.0f), want(got.size());
    ASSERT_TRUE(kernels().general_packed_matmul(a.data(), s.m, s.k, packed.data(), blocking,
                                                s.n, got.data()));
    // The expected values come from the same variant, not from the baseline, because variants may
    // round differently and this comparison is exact.
    kernels().matmul(a.data(), false, b.data(), true, s.m, s.k, s.n, want.data());
    EXPECT_EQ(got, want);
  }
  // Products the general product does not block: one row or unit, a few rows against small
  // weights, a tiny product.
  for (const Shape s : {Shape{1, 512, 512}, Shape{64, 512, 1}, Shape{8, 64, 64}, Shape{9, 5, 4}}) {
    // With size 0 there is nothing to arrange, and a caller has to use matmul for these shapes.
    EXPECT_EQ(kernels().general_blocking(s.m, s.k, s.n).packed_size, 0u)
        << s.m << "x" << s.k << "x" << s.n;
  }
  // Weights arranged in blocks other than the shape's own are refused, and nothing is
  // written. The blocks are made wrong by hand: which shapes the product blocks alike
  // depends on the host's cache sizes.
  const int m = 64, k = 512, n = 512;
  const internal::GeneralBlocking right = kernels().general_blocking(m, k, n);
  std::vector<float> packed(right.packed_size);
  kernels().pack_general(RandomFloats(static_cast<size_t>(n) * k, 13).data(), k, n, right,
                         packed.data());
  const std::vector<float> x = RandomFloats(static_cast<size_t>(m) * k, 14);
  // Each copy changes one field alone, so the refusal must come from checking depth and units
  // separately. The output starts at 7, and any other value after the call would show a write
  // before the check.
  internal::GeneralBlocking deeper = right, wider = right;
  deeper.depth += 1;
  wider.units += 1;
  for (const internal::GeneralBlocking& wrong : {deeper, wider}) {
    std::vector<float> out(static_cast<size_t>(m) * n, 7.0f);
    EXPECT_FALSE(kernels().general_packed_matmul(x.data(), m, k, packed.data(), wrong, n,
                                                 out.data()));
    EXPECT_EQ(out, std::vector<float>(out.size(), 7.0f));
  }
}

// FULLY_CONNECTED gives the bits of the variant's product plus the bias, whatever the variant
// keeps for it between calls: batches on both sides of packed_rows and ones that block the
// general product's weights differently in turn, and the same node under another variant.
TEST_P(VectorKernelsTest, FullyConnectedKeepsTheBitsOfTheVariantsProducts) {
  namespace internal = ops::builtin::internal;
  const int depth = 512, units = 512;
  const std::vector<float> w = RandomFloats(static_cast<size_t>(units) * depth, 15);
  const std::vector<float> bias = RandomFloats(units, 16);
  OpModel m;
  const int in = m.Input(TensorType::FLOAT32, {1, depth});
  m.Const(TensorType::FLOAT32, {units, depth}, w);
  m.Const(TensorType::FLOAT32, {units}, bias);
  const int out = m.Output(TensorType::FLOAT32);
  ASSERT_TRUE(m.Build(BuiltinOperator::FULLY_CONNECTED, BuiltinOptions::FullyConnectedOptions,
                      FullyConnected()));
  // Coming back to the first variant after the baseline shows that whatever the node keeps for one
  // variant is not used for the other, and that it can be made again.
  const std::vector<const internal::VectorKernels*> variants = {&kernels(), &baseline(),
                                                                &kernels()};
  std::vector<float> packed(internal::PackedWeightsSize(units, depth));
  internal::PackWeights(w.data(), units, depth, packed.data());
  int turn = 0;
  for (const int batches : {64, 400, 100, 40}) {
    for (const internal::VectorKernels* variant : variants) {
      SCOPED_TRACE(testing::Message() << batches << " rows under " << variant->name);
      // Lasts until the end of the loop body, so it covers both the reallocation and the
      // invocation of this turn.
      internal::ScopedKernelVariant scoped(*variant);
      // turn changes the seed each time, so an output left over from the previous turn cannot
      // match.
      const std::vector<float> x =
          RandomFloats(static_cast<size_t>(batches) * depth, 17 + static_cast<uint32_t>(turn++));
      ASSERT_TRUE(m.SetWithShape(in, {batches, depth}, x));
      ASSERT_TRUE(m.Invoke());
      std::vector<float> want(static_cast<size_t>(batches) * units);
      // Follows the route the kernel is expected to take: packed weights up to the variant's
      // packed_rows, the general product above. The two may differ in their last bits, so an exact
      // comparison needs the same one.
      if (batches <= variant->packed_rows) {
        variant->packed_matmul(x.data(), batches, depth, packed.data(), units, want.data());
      } else {
        variant->matmul(x.data(), false, w.data(), true, batches, depth, units, want.data());
      }
      // Rows follow each other in the output, units values each, so i % units is the unit whose
      // bias applies.
      for (size_t i = 0; i < want.size(); ++i) want[i] += bias[i % units];
      EXPECT_EQ(m.Get<float>(out), want);
    }
  }
}

TEST(HalfPackingTest, ExactHalvesAndTheValuesNoHalfHolds) {
  using ops::builtin::internal::HalfToFloat;
  using ops::builtin::internal::PackWeightsHalf;
  const float inf = std::numeric_limits<float>::infinity();
  // Each value as a 1 x 1 weight: the half's bits, or none.
  const struct {
    // The values sit at the edges of the format: 65504 is the largest finite half, 2^-14 the
    // smallest normal one and 2^-24 the smallest subnormal. 3 * 2^-25 lies between two subnormals
    // and is refused, as is 65536. Infinities have a half, while NaN is turned down.
    float value;
    int bits;  // -1: no half holds the value
  } cases[] = {
      {0.0f, 0x0000},          {-0.0f, 0x8000},          {1.0f, 0x3c00},
      {-2.5f, 0xc100},         {65504.0f, 0x7bff},       {std::ldexp(1.0f, -14), 0x0400},
      {std::ldexp(1.0f, -24), 0x0001}, {std::ldexp(1023.0f, -24), 0x03ff},
      {inf, 0x7c00},           {-inf, 0xfc00},           {65536.0f, -1},
      {1.0f + std::ldexp(1.0f, -11), -1}, {std::ldexp(1.0f, -25), -1},
      {std::ldexp(3.0f, -25), -1}, {1e-40f, -1},          {std::nanf(""), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    uint16_t half = 0;
    const std::vector<float> one = {c.value};
    // Filled with ones bits, so that the padding of the panel has to be written as 0 and is not 0
    // by chance.
    std::vector<uint16_t> packed(ops::builtin::internal::kPackedPanel, 0xffff);
    ASSERT_EQ(PackWeightsHalf(one.data(), 1, 1, packed.data()), c.bits >= 0);
    // A refused value leaves nothing defined to look at in the buffer.
    if (c.bits < 0) continue;
    half = packed[0];
    EXPECT_EQ(half, c.bits);
    // -0 and 0 compare equal, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(HalfToFloat(half)), std::signbit(c.value));
    EXPECT_EQ(HalfToFloat(half), c.value);
    // The padding units of the panel are zero.
    EXPECT_EQ(packed[1], 0);
  }
}

TEST_P(VectorKernelsTest, ElementwiseUnaryAndSoftmaxAgreeWithTheBaseline) {
  using ops::builtin::internal::BinaryFn;
  using ops::builtin::internal::UnaryFn;
  const int n = 1000 + 37;  // a vector tail in every variant
  const std::vector<float> x = RandomFloats(n, 3, -6.0f, 6.0f);
  // y is also the divisor, so it stays at 0.5 and above and quotients remain moderate enough for
  // an absolute bound.
  const std::vector<float> y = RandomFloats(n, 4, 0.5f, 4.0f);
  for (BinaryFn fn : {BinaryFn::kAdd, BinaryFn::kSub, BinaryFn::kMul, BinaryFn::kDiv,
                      BinaryFn::kSquaredDifference}) {
    // 0 passes both sides as arrays, 1 marks the first as a single value and 2 the second. The
    // order matters for subtraction and division, so each side gets its turn.
    for (int scalar : {0, 1, 2}) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(fn) << " scalar " << scalar);
      std::vector<float> got(n), want(n);
      kernels().binary(fn, x.data(), scalar == 1, y.data(), scalar == 2, n, got.data());
      baseline().binary(fn, x.data(), scalar == 1, y.data(), scalar == 2, n, want.data());
      EXPECT_THAT(got, Near(want, 1e-5f));
    }
  }
  const std::vector<float> positive = RandomFloats(n, 5, 0.01f, 100.0f);
  for (UnaryFn fn : {UnaryFn::kRelu, UnaryFn::kReluN1To1, UnaryFn::kRelu6, UnaryFn::kTanh,
                     UnaryFn::kLogistic, UnaryFn::kRsqrt}) {
    SCOPED_TRACE(static_cast<int>(fn));
    const std::vector<float>& in = fn == UnaryFn::kRsqrt ? positive : x;
    std::vector<float> got(n), want(n), in_place = in;
    kernels().unary(fn, in.data(), n, got.data());
    baseline().unary(fn, in.data(), n, want.data());
    // The kernels use unary with the same array as source and destination, so a variant may not
    // read a value again after it has written it.
    kernels().unary(fn, in_place.data(), n, in_place.data());
    EXPECT_THAT(got, Near(want, 1e-5f));
    EXPECT_THAT(in_place, Near(got, 1e-5f));
    const float v = in[n - 1];  // the tail, against the math library
    const float reference = fn == UnaryFn::kTanh       ? std::tanh(v)
                            : fn == UnaryFn::kLogistic ? 1.0f / (1.0f + std::exp(-v))
                            : fn == UnaryFn::kRsqrt    ? 1.0f / std::sqrt(v)
                            : fn == UnaryFn::kRelu     ? std::max(0.0f, v)
                            : fn == UnaryFn::kRelu6    ? std::min(6.0f, std::max(0.0f, v))
                                                       : std::min(1.0f, std::max(-1.0f, v));
    // The bound becomes relative once the reference is above 1; for example, the reciprocal root
    // of 0.01 is 10.
    EXPECT_NEAR(got[n - 1], reference, 1e-5f * std::max(1.0f, std::fabs(reference)));
  }
  // Rows shorter than a vector, around its width and long, against double precision; a
  // beta of 0 gives a uniform row.
  for (const int depth : {1, 3, 17, 20, n / 3}) {
    for (const float beta : {0.7f, 0.0f}) {
      for (bool log : {false, true}) {
        SCOPED_TRACE(::testing::Message() << depth << " " << beta << " " << log);
        const int rows = 3;
        // The longest depth is 1037 / 3 = 345, and three rows of it take 1035 of the values in x,
        // so the copy stays inside the array.
        std::vector<float> got(rows * depth), in_place(x.begin(), x.begin() + rows * depth);
        kernels().softmax(x.data(), rows, depth, beta, log, got.data());
        kernels().softmax(in_place.data(), rows, depth, beta, log, in_place.data());
        // Exact, since the same variant does the same arithmetic; a difference would mean that it
        // read values it had already overwritten.
        EXPECT_EQ(in_place, got);
        std::vector<float> want;
        for (int r = 0; r < rows; ++r) {
          const float* row = x.data() + r * depth;
          // The logarithmic form ignores beta, so both beta values must give the same result
          // there, and the reference uses 1.
          const double b = log ? 1.0 : beta;
          const double max = *std::max_element(row, row + depth);
          double sum = 0;
          for (int i = 0; i < depth; ++i) sum += std::exp(b * (row[i] - max));
          for (int i = 0; i < depth; ++i) {
            // The logarithm of the quotient is written as a difference. Taking the logarithm of
            // the finished probability would lose very small ones, which can round to 0.
            want.push_back(log ? row[i] - max - std::log(sum) : std::exp(b * (row[i] - max)) / sum);
          }
        }
        EXPECT_THAT(got, Near(want, log ? 1e-5f : 1e-6f));
      }
    }
  }
}

// The environment names the variant on first use, which a fresh process shows (the test
// binary run again for this test alone); a name no supported variant has leaves the widest.
TEST_P(VectorKernelsTest, TheEnvironmentNamesTheVariantAtFirstUse) {
  // This style starts the test binary again for the child, so the variant is chosen there for the
  // first time. A plain fork would inherit a choice that earlier tests have already made.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ops::builtin::internal::VectorKernels& widest = ops::builtin::internal::SupportedKernels(
      ops::builtin::internal::SupportedKernelCount() - 1);
  for (const auto& [name, want] :
       {std::pair<std::string, const ops::builtin::internal::VectorKernels*>{kernels().name,
                                                                             &kernels()},
        {"sse9", &widest}}) {
    // Set before the child starts, because the child takes its environment from this process.
    setenv("LEXORA_TFLITE_KERNELS", name.c_str(), 1);
    // The child can report through its exit code alone, so the comparison becomes 0 or 1. Variants
    // are compared by address: ActiveKernels has to return the very entry of the supported list.
    EXPECT_EXIT(std::exit(&ops::builtin::internal::ActiveKernels() == want ? 0 : 1),
                ::testing::ExitedWithCode(0), "")
        << name;
  }
  // Removed again so that processes started by later tests do not inherit the setting.
  unsetenv("LEXORA_TFLITE_KERNELS");
}

TEST_P(VectorKernelsTest, OperatorsRunTheChosenVariant) {
  // A hybrid and a float FULLY_CONNECTED through the interpreter, with a depth and unit
  // count off every block size, under this variant and under the baseline.
  const int batches = 11, depth = 45, units = 7;
  const std::vector<float> x = RandomFloats(static_cast<size_t>(batches) * depth, 6);
  const std::vector<float> wf = RandomFloats(static_cast<size_t>(units) * depth, 7);
  std::vector<int8_t> wq;
  // The values lie within -1 and 1, so the products round into -127 to 127 and the cast does not
  // wrap. The scale 1 / 127 given to the tensor below undoes the factor.
  for (float v : wf) wq.push_back(static_cast<int8_t>(std::lround(v * 127)));
  auto run = [&](const ops::builtin::internal::VectorKernels& variant, bool hybrid) {
    // Stays in force until the lambda returns, so the model is built, allocated and invoked under
    // the same variant.
    ops::builtin::internal::ScopedKernelVariant scoped(variant);
    EXPECT_EQ(&ops::builtin::internal::ActiveKernels(), &variant);
    OpModel m;
    const int in = m.Input(TensorType::FLOAT32, {batches, depth});
    if (hybrid) {
      m.Const(TensorType::INT8, {units, depth}, wq, Quant{{1.0f / 127}, {0}});
    } else {
      m.Const(TensorType::FLOAT32, {units, depth}, wf);
    }
    const int out = m.Output(TensorType::FLOAT32);
    // EXPECT and not ASSERT, because a fatal assertion returns void and this lambda returns a
    // vector.
    EXPECT_TRUE(m.Build(BuiltinOperator::FULLY_CONNECTED, BuiltinOptions::FullyConnectedOptions,
                        FullyConnected(ActivationFunctionType::TANH)));
    m.Set(in, x);
    EXPECT_TRUE(m.Invoke());
    return m.Get<float>(out);
  };
  for (bool hybrid : {false, true}) {
    SCOPED_TRACE(hybrid);
    const std::vector<float> got = run(kernels(), hybrid);
    // The integer products are exact, so hybrid results differ only in float rounding.
    EXPECT_THAT(got, Near(run(baseline(), hybrid), 1e-5f));
    float reference = 0;
    // Row 0 and unit 0 use the first depth values of both arrays. The hybrid run works on rounded
    // weights and inputs, hence its wider bound against this float sum.
    for (int d = 0; d < depth; ++d) reference += x[d] * wf[d];
    EXPECT_NEAR(got[0], std::tanh(reference), hybrid ? 0.05f : 1e-5f);
  }
}

// ---------------- Shape and data movement ----------------

TEST(GatherKernelTest, AxesBatchDimsAndOutOfRangeIndices) {
  struct Case {
    const char* name;
    std::vector<int32_t> params_shape;
    std::vector<int32_t> indices_shape;
    std::vector<int32_t> indices;
    int axis, batch_dims;
    std::vector<int> out_shape;
    std::vector<float> expected;
  } cases[] = {
      {"rows", {3, 2}, {2}, {2, 0}, 0, 0, {2, 2}, {4, 5, 0, 1}},
      {"matrix of rows", {3, 2}, {2, 2}, {1, 1, 0, 2}, 0, 0, {2, 2, 2}, {2, 3, 2, 3, 0, 1, 4, 5}},
      {"columns", {3, 2}, {1}, {1}, 1, 0, {3, 1}, {1, 3, 5}},
      {"negative axis", {3, 2}, {2}, {0, 1}, -1, 0, {3, 2}, {0, 1, 2, 3, 4, 5}},
      {"batch dims", {2, 3}, {2, 1}, {2, 0}, 1, 1, {2, 1}, {2, 3}},
  };
  // The parameters hold their own positions, 0, 1, 2 and on, so the expected values name the
  // entries that were copied. In "batch dims" row 0 takes index 2 and row 1 index 0, which gives 2
  // and 3; without batch dimensions each row would take both.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> params;
    for (int i = 0; i < c.params_shape[0] * c.params_shape[1]; ++i) params.push_back(i);
    OpModel m;
    m.Const(TensorType::FLOAT32, c.params_shape, params);
    const int idx = m.Input(TensorType::INT32, c.indices_shape);
    const int out = m.Output(TensorType::FLOAT32);
    // Copied into locals so that the options callback can capture them by value.
    const int axis = c.axis, batch_dims = c.batch_dims;
    ASSERT_TRUE(m.Build(BuiltinOperator::GATHER, BuiltinOptions::GatherOptions, [=](auto& fbb) {
      return CreateGatherOptions(fbb, axis, batch_dims).Union();
    }));
    m.Set(idx, c.indices);
    ASSERT_TRUE(m.Invoke());
    EXPECT_EQ(m.Shape(out), c.out_shape);
    EXPECT_THAT(m.Get<float>(out), ElementsAreArray(c.expected));
  }
  OpModel bad;
  bad.Const<int32_t>(TensorType::INT32, {2}, {7, 8});
  const int idx = bad.Input(TensorType::INT64, {1});
  bad.Output(TensorType::INT32);
  ASSERT_TRUE(bad.Build(BuiltinOperator::GATHER, BuiltinOptions::GatherOptions,
                        [](auto& fbb) { return CreateGatherOptions(fbb).Union(); }));
  // 2 is one past the two entries, and -1 is refused too: unlike an axis, an index does not count
  // from the end. The indices arrive as an input, so the model builds and the invocation fails.
  // This model also covers int64 indices.
  for (int64_t index : {int64_t{2}, int64_t{-1}}) {
    bad.Set<int64_t>(idx, {index});
    EXPECT_FALSE(bad.Invoke());
  }
}

TEST(ReshapeKernelTest, ConstantShapeOptionsAndComputedShape) {
  {
    OpModel m;
    const int in = m.Input(TensorType::INT32, {2, 3});
    // The -1 is worked out from the rest: 6 / 3 = 2. The shape is a constant, so the output
    // already has its size after Build, before any data is set.
    m.Const<int32_t>(TensorType::INT32, {2}, {3, -1});
    const int out = m.Output(TensorType::INT32);
    ASSERT_TRUE(m.Build(BuiltinOperator::RESHAPE));
    EXPECT_THAT(m.Shape(out), ElementsAre(3, 2));
    m.Set<int32_t>(in, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(m.Invoke());
    EXPECT_THAT(m.Get<int32_t>(out), ElementsAre(1, 2, 3, 4, 5, 6));
  }
  {
    OpModel m;
    m.Input(TensorType::FLOAT32, {2, 3});
    const int out = m.Output(TensorType::FLOAT32);
    // There is no shape operand here, and the new shape comes from the options table instead.
    ASSERT_TRUE(m.Build(BuiltinOperator::RESHAPE, BuiltinOptions::ReshapeOptions, [](auto& fbb) {
      return CreateReshapeOptions(fbb, fbb.CreateVector(std::vector<int32_t>{6})).Union();
    }));
    EXPECT_THAT(m.Shape(out), ElementsAre(6));
  }
  {
    // The shape arrives while invoking: the output is sized then.
    OpModel m;
    const int in = m.Input(TensorType::FLOAT32, {4});
    const int shape = m.Input(TensorType::INT32, {2});
    const int out = m.Output(TensorType::FLOAT32);
    ASSERT_TRUE(m.Build(BuiltinOperator::RESHAPE));
    m.Set<float>(in, {1, 2, 3, 4});
    m.Set<int32_t>(shape, {2, 2});
    ASSERT_TRUE(m.Invoke());
    EXPECT_THAT(m.Shape(out), ElementsAre(2, 2));
    // Four values do not divide into rows of three, so the -1 has no solution. The shape is an
    // input, and the error appears while invoking although the call before it succeeded.
    m.Set<int32_t>(shape, {3, -1});
    EXPECT_FALSE(m.Invoke());
  }
  OpModel bad;
  bad.Input(TensorType::FLOAT32, {2, 3});
  // Four values cannot hold the six of the input. With a constant shape this is already known
  // while building.
  bad.Const<int32_t>(TensorType::INT32, {1}, {4});
  bad.Output(TensorType::FLOAT32);
  EXPECT_FALSE(bad.Build(BuiltinOperator::RESHAPE));
}

TEST(TransposeKernelTest, Permutations) {
  {
    OpModel m;
    const int in = m.Input(TensorType::FLOAT32, {2, 3});
    // Entry i of the permutation names the input axis that becomes output axis i; {1, 0} is the
    // plain matrix transpose.
    m.Const<int32_t>(TensorType::INT32, {2}, {1, 0});
    const int out = m.Output(TensorType::FLOAT32);
    ASSERT_TRUE(m.Build(BuiltinOperator::TRANSPOSE));
    m.Set<float>(in, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(m.Invoke());
    EXPECT_THAT(m.Shape(out), ElementsAre(3, 2));
    EXPECT_THAT(m.Get<float>(out), ElementsAre(1, 4, 2, 5, 3, 6));
  }
  {
    // [2,3,4] with perm [2,0,1]: out[k][i][j] = in[i][j][k]
    OpModel m;
    const int in = m.Input(TensorType::INT32, {2, 3, 4});
    m.Const<int32_t>(TensorType::INT32, {3}, {2, 0, 1});
    const int out = m.Output(TensorType::INT32);
    ASSERT_TRUE(m.Build(BuiltinOperator::TRANSPOSE));
    std::vector<int32_t> x(24);
    for (int i = 0; i < 24; ++i) x[i] = i;
    m.Set(in, x);
    ASSERT_TRUE(m.Invoke());
    EXPECT_THAT(m.Shape(out), ElementsAre(4, 2, 3));
    std::vector<int32_t> expected;
    // The loops run in output order and compute the input position from the strides of {2, 3, 4},
    // which are 12, 4 and 1. Output [1][0][2] is therefore 0 * 12 + 2 * 4 + 1 = 9.
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) expected.push_back(i * 12 + j * 4 + k);
    EXPECT_EQ(m.Get<int32_t>(out), expected);
  }
  OpModel bad;
  bad.Input(TensorType::FLOAT32, {2, 3});
  // Axis 0 appears twice and axis 1 is missing, so this is no permutation even though each entry
  // is in range.
  bad.Const<int32_t>(TensorType::INT32, {2}, {0, 0});
  bad.Output(TensorType::FLOAT32);
  EXPECT_FALSE(bad.Build(BuiltinOperator::TRANSPOSE));
}

TEST(ConcatenationKernelTest, AlongInnerAndNegativeAxes) {
  // For rank 2 the axes 1 and -1 are the same, so both must give one result.
  for (int axis : {1, -1}) {
    SCOPED_TRACE(axis);
    OpModel m;
    const int a = m.Input(TensorType::FLOAT32, {2, 1});
    const int b = m.Input(TensorType::FLOAT32, {2, 2});
    const int out = m.Output(TensorType::FLOAT32);
    ASSERT_TRUE(m.Build(BuiltinOperator::CONCATENATION, BuiltinOptions::ConcatenationOptions,
                        [axis](auto& fbb) { return CreateConcatenationOptions(fbb, axis).Union(); }));
    // Joining along the inner axis interleaves the sources: row 0 is 1 then 10, 11, and row 1 is 2
    // then 20, 21. Copying one whole input after the other would give a different order.
    m.Set<float>(a, {1, 2});
    m.Set<float>(b, {10, 11, 20, 21});
    ASSERT_TRUE(m.Invoke());
    EXPECT_THAT(m.Shape(out), ElementsAre(2, 3));
    EXPECT_THAT(m.Get<float>(out), ElementsAre(1, 10, 11, 2, 20, 21));
  }
  OpModel bad;
  bad.Input(TensorType::FLOAT32, {2, 1});
  // Away from the joined axis the sizes must agree, and here they are 2 and 3.
  bad.Input(TensorType::FLOAT32, {3, 1});
  bad.Output(TensorType::FLOAT32);
  EXPECT_FALSE(bad.Build(BuiltinOperator::CONCATENATION, BuiltinOptions::ConcatenationOptions,
                         [](auto& fbb) { return CreateConcatenationOptions(fbb, 1).Union(); }));
}

TEST(SliceKernelTest, BeginAndSizeWithToTheEnd) {
  OpModel m;
  const int in = m.Input(TensorType::INT32, {3, 4});
  m.Const<int32_t>(TensorType::INT32, {2}, {1, 1});
  // A size of -1 takes the rest of the axis: 3 - 1 = 2 rows, from row 1 on. With columns 1 and 2
  // that leaves 5, 6, 9 and 10. The sizes are int64 and the begins int32, so the kernel has to
  // read each operand by its own type.
  m.Const<int64_t>(TensorType::INT64, {2}, {-1, 2});
  const int out = m.Output(TensorType::INT32);
  ASSERT_TRUE(m.Build(BuiltinOperator::SLICE));
  std::vector<int32_t> x(12);
  for (int i = 0; i < 12; ++i) x[i] = i;
  m.Set(in, x);
  ASSERT_TRUE(m.Invoke());
  EXPECT_THAT(m.Shape(out), ElementsAre(2, 2));
  EXPECT_THAT(m.Get<int32_t>(out), ElementsAre(5, 6, 9, 10));

  OpModel bad;
  bad.Input(TensorType::INT32, {3});
  bad.Const<int32_t>(TensorType::INT32, {1}, {2});
  // Begin 2 plus size 2 ends at 4, past the 3 values. The size is refused, not cut to what is
  // left.
  bad.Const<int32_t>(TensorType::INT32, {1}, {2});
  bad.Output(TensorType::INT32);
  EXPECT_FALSE(bad.Build(BuiltinOperator::SLICE));
}

TEST(StridedSliceKernelTest, MasksStridesEllipsisAndNewAxes) {
  struct Case {
    const char* name;
    std::vector<int32_t> begin, end, strides;
    // Bit i of a mask speaks of entry i of begin, end and strides. In "stride 2 with masks" the
    // begin mask 1 drops the 9 of the first axis and the end mask 3 drops both ends, so rows 0 and
    // 2 and columns 0 and 3 remain: 0, 3, 8, 11.
    int begin_mask, end_mask, ellipsis_mask, new_axis_mask, shrink_axis_mask;
    // When set, each end counts from its begin: {1, 1} with ends {1, 2} is row 1 and columns 1 and
    // 2, which gives 5 and 6.
    bool offset;
    std::vector<int> out_shape;
    std::vector<int32_t> expected;
  } cases[] = {
      // input is [3, 4] holding 0..11
      {"basic", {0, 1}, {2, 3}, {1, 1}, 0, 0, 0, 0, 0, false, {2, 2}, {1, 2, 5, 6}},
      {"negative indices", {-2, -3}, {3, -1}, {1, 1}, 0, 0, 0, 0, 0, false, {2, 2}, {5, 6, 9, 10}},
      {"stride 2 with masks", {9, 0}, {9, 0}, {2, 3}, 1, 3, 0, 0, 0, false, {2, 2}, {0, 3, 8, 11}},
      {"reverse", {2, 3}, {0, 0}, {-1, -2}, 0, 2, 0, 0, 0, false, {2, 2}, {11, 9, 7, 5}},
      {"shrink row", {1, 0}, {2, 4}, {1, 1}, 0, 0, 0, 0, 1, false, {4}, {4, 5, 6, 7}},
      {"shrink both", {-1, 2}, {0, 0}, {1, 1}, 0, 0, 0, 0, 3, false, {}, {10}},
      {"implicit trailing axes", {1}, {3}, {1}, 0, 0, 0, 0, 0, false, {2, 4},
       {4, 5, 6, 7, 8, 9, 10, 11}},
      {"ellipsis then column", {0, 1}, {0, 2}, {1, 1}, 0, 0, 1, 0, 0, false, {3, 1}, {1, 5, 9}},
      {"new axis in front", {0, 0}, {0, 2}, {1, 1}, 0, 0, 0, 1, 0, false, {1, 2, 4},
       {0, 1, 2, 3, 4, 5, 6, 7}},
      {"offset ends", {1, 1}, {1, 2}, {1, 1}, 0, 0, 0, 0, 0, true, {1, 2}, {5, 6}},
      {"empty", {2, 0}, {1, 4}, {1, 1}, 0, 0, 0, 0, 0, false, {0, 4}, {}},
  };
  std::vector<int32_t> x(12);
  for (int i = 0; i < 12; ++i) x[i] = i;
  // In "reverse" the rows run from 2 down to, but not including, 0, so row 0 is left out. The
  // columns run 3, 1 because their end is masked. "empty" begins after its end with a positive
  // stride: that is a result with no rows and not an error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpModel m;
    const int in = m.Input(TensorType::INT32, {3, 4});
    const int n = static_cast<int>(c.begin.size());
    m.Const(TensorType::INT32, {n}, c.begin);
    m.Const(TensorType::INT32, {n}, c.end);
    m.Const(TensorType::INT32, {n}, c.strides);
    const int out = m.Output(TensorType::INT32);
    ASSERT_TRUE(m.Build(BuiltinOperator::STRIDED_SLICE, BuiltinOptions::StridedSliceOptions,
                        [&c](auto& fbb) {
                          return CreateStridedSliceOptions(fbb, c.begin_mask, c.end_mask,
                                                           c.ellipsis_mask, c.new_axis_mask,
                                                           c.shrink_axis_mask, c.offset)
                              .Union();
                        }));
    m.Set(in, x);
    ASSERT_TRUE(m.Invoke());
    EXPECT_EQ(m.Shape(out), c.out_shape);
    EXPECT_EQ(m.Get<int32_t>(out), c.expected);
  }
  // A stride of 0 would not move at all, so the number of values has no answer and the kernel has
  // to refuse.
  OpModel zero_stride;
  zero_stride.Input(TensorType::INT32, {3});
  zero_stride.Const<int32_t>(TensorType::INT32, {1}, {0});
  zero_stride.Const<int32_t>(TensorType::INT32, {1}, {3});
  zero_stride.Const<int32_t>(TensorType::INT32, {1}, {0});
  zero_stride.Output(TensorType::INT32);
  EXPECT_FALSE(zero_stride.Build(BuiltinOperator::STRIDED_SLICE,
                                 BuiltinOptions::StridedSliceOptions,
                                 [](auto& fbb) { return CreateStridedSliceOptions(fbb).Union(); }));
}

TEST(ShapeKernelTest, ExpandDimsSqueezeAndAxisErrors) {
  {
    OpModel m;
    const int in = m.Input(TensorType::FLOAT32, {2, 3});
    // The axis counts in the output, which has rank 3, so -1 puts the new axis last. Counted in
    // the input it would land one place earlier.
    m.Const<int32_t>(TensorType::INT32, {}, {-1});
    const int out = m.Output(TensorType::FLOAT32);
    ASSERT_TRUE(m.Build(BuiltinOperator::EXPAND_DIMS));
    EXPECT_THAT(m.Shape(out), ElementsAre(2, 3, 1));
    m.Set<float>(in, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(m.Invoke());
    EXPECT_THAT(m.Get<float>(out), ElementsAre(1, 2, 3, 4, 5, 6));
  }
  {
    OpModel m;
    m.Input(TensorType::FLOAT32, {2, 3});
    // The output has rank 3 and accepts -3 to 2, so 3 is the first axis out of range.
    m.Const<int32_t>(TensorType::INT32, {1}, {3});
    m.Output(TensorType::FLOAT32);
    EXPECT_FALSE(m.Build(BuiltinOperator::EXPAND_DIMS));
  }
  struct Case {
    std::vector<int32_t> squeeze_dims;
    std::vector<int> out_shape;
  } cases[] = {{{}, {3}}, {{0}, {3, 1}}, {{-1, 0}, {3}}};
  // An empty list removes both axes of size 1, {0} just the first. In {-1, 0} the axes are out of
  // order and one is negative, so the kernel has to settle which axes go before it removes one;
  // removing as it reads would shift the positions.
  for (const Case& c : cases) {
    OpModel m;
    m.Input(TensorType::FLOAT32, {1, 3, 1});
    const int out = m.Output(TensorType::FLOAT32);
    ASSERT_TRUE(m.Build(BuiltinOperator::SQUEEZE, BuiltinOptions::SqueezeOptions, [&c](auto& fbb) {
      return CreateSqueezeOptions(fbb, fbb.CreateVector(c.squeeze_dims)).Union();
    }));
    EXPECT_EQ(m.Shape(out), c.out_shape);
  }
  OpModel bad;
  bad.Input(TensorType::FLOAT32, {1, 3});
  bad.Output(TensorType::FLOAT32);
  EXPECT_FALSE(bad.Build(BuiltinOperator::SQUEEZE, BuiltinOptions::SqueezeOptions, [](auto& fbb) {
    // Axis 1 has three values, and dropping it would lose data.
    return CreateSqueezeOptions(fbb, fbb.CreateVector(std::vector<int32_t>{1})).Union();
  }));
}

TEST(ShapeKernelTest, SplitPackAndUnpack) {
  {
    OpModel m;
    // SPLIT takes the axis ahead of the data, so it has to be declared first.
    m.Const<int32_t>(TensorType::INT32, {}, {1});
    const int in = m.Input(TensorType::FLOAT32, {2, 4});
    const int o1 = m.Output(TensorType::FLOAT32);
    const int o2 = m.Output(TensorType::FLOAT32);
    ASSERT_TRUE(m.Build(BuiltinOperator::SPLIT, BuiltinOptions::SplitOptions,
                        [](auto& fbb) { return CreateSplitOptions(fbb, 2).Union(); }));
    // The four columns go to two outputs of two columns each. Each output collects its part of
    // both rows: 1, 2, 5, 6 and 3, 4, 7, 8.
    m.Set<float>(in, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(m.Invoke());
    EXPECT_THAT(m.Shape(o1), ElementsAre(2, 2));
    EXPECT_THAT(m.Get<float>(o1), ElementsAre(1, 2, 5, 6));
    EXPECT_THAT(m.Get<float>(o2), ElementsAre(3, 4, 7, 8));
  }
  {
    OpModel m;
    const int a = m.Input(TensorType::INT32, {2});
    const int b = m.Input(TensorType::INT32, {2});
    const int c = m.Input(TensorType::INT32, {2});
    const int out = m.Output(TensorType::INT32);
    // Packing three vectors of length 2 along axis 1 makes each of them a column, so the result
    // {2, 3} takes one value from each in turn.
    ASSERT_TRUE(m.Build(BuiltinOperator::PACK, BuiltinOptions::PackOptions,
                        [](auto& fbb) { return CreatePackOptions(fbb, 3, 1).Union(); }));
    m.Set<int32_t>(a, {1, 2});
    m.Set<int32_t>(b, {3, 4});
    m.Set<int32_t>(c, {5, 6});
    ASSERT_TRUE(m.Invoke());
    EXPECT_THAT(m.Shape(out), ElementsAre(2, 3));
    EXPECT_THAT(m.Get<int32_t>(out), ElementsAre(1, 3, 5, 2, 4, 6));
  }
  {
    OpModel m;
    const int in = m.Input(TensorType::INT32, {2, 3});
    const int o0 = m.Output(TensorType::INT32);
    // Not read later, yet it has to be declared: UNPACK writes one output for each of the three
    // columns, and the order of declaration decides which column goes where.
    m.Output(TensorType::INT32);
    const int o2 = m.Output(TensorType::INT32);
    ASSERT_TRUE(m.Build(BuiltinOperator::UNPACK, BuiltinOptions::UnpackOptions,
                        [](auto& fbb) { return CreateUnpackOptions(fbb, 3, -1).Union(); }));
    m.Set<int32_t>(in, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(m.Invoke());
    EXPECT_THAT(m.Shape(o0), ElementsAre(2));
    EXPECT_THAT(m.Get<int32_t>(o0), ElementsAre(1, 4));
    EXPECT_THAT(m.Get<int32_t>(o2), ElementsAre(3, 6));
  }
  OpModel uneven;
  uneven.Const<int32_t>(TensorType::INT32, {}, {0});
  // Three values do not divide into two equal parts.
  uneven.Input(TensorType::FLOAT32, {3});
  uneven.Output(TensorType::FLOAT32);
  uneven.Output(TensorType::FLOAT32);
  EXPECT_FALSE(uneven.Build(BuiltinOperator::SPLIT, BuiltinOptions::SplitOptions,
                            [](auto& fbb) { return CreateSplitOptions(fbb, 2).Union(); }));
}

TEST(DynamicUpdateSliceKernelTest, WritesAtClampedStart) {
  struct Case {
    std::vector<int32_t> start;
    std::vector<float> expected;
  } cases[] = {
      {{1, 0}, {0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0}},
      {{5, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}},   // clamped to the last row
      {{-3, 9}, {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}},  // clamped to row 0, column 0
  };
  // The start is cut so that the whole update fits. Rows allow 0 to 3 - 1 = 2, so 5 becomes 2, and
  // columns allow 0 to 4 - 4 = 0, so 9 becomes 0. An invocation therefore succeeds for starts out
  // of range.
  for (const Case& c : cases) {
    OpModel m;
    const int operand = m.Input(TensorType::FLOAT32, {3, 4});
    const int update = m.Input(TensorType::FLOAT32, {1, 4});
    const int start = m.Input(TensorType::INT32, {2});
    const int out = m.Output(TensorType::FLOAT32);
    ASSERT_TRUE(m.Build(BuiltinOperator::DYNAMIC_UPDATE_SLICE));
    m.Set(operand, std::vector<float>(12, 0));
    m.Set<float>(update, {1, 2, 3, 4});
    m.Set(start, c.start);
    ASSERT_TRUE(m.Invoke());
    EXPECT_EQ(m.Get<float>(out), c.expected);
  }
  // A cache update at position t of [batch, steps, width], as a decoder step writes it.
  OpModel cache;
  const int operand = cache.Input(TensorType::FLOAT32, {2, 3, 2});
  const int update = cache.Input(TensorType::FLOAT32, {2, 1, 2});
  const int start = cache.Input(TensorType::INT32, {3});
  const int out = cache.Output(TensorType::FLOAT32);
  ASSERT_TRUE(cache.Build(BuiltinOperator::DYNAMIC_UPDATE_SLICE));
  cache.Set(operand, std::vector<float>(12, 0));
  cache.Set<float>(update, {1, 2, 3, 4});
  // Step 2 in both batches: the first pair lands at offset 2 * 2 = 4 and the second at 6 + 4 = 10.
  // The update is not one run in memory, so it has to be copied batch by batch.
  cache.Set<int32_t>(start, {0, 2, 0});
  ASSERT_TRUE(cache.Invoke());
  EXPECT_THAT(cache.Get<float>(out), ElementsAre(0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 3, 4));
}

// ---------------- Reductions ----------------

TEST(ReduceKernelTest, MeanAndSumOverAxes) {
  // input [2, 3, 2] holding 0..11
  struct Case {
    const char* name;
    BuiltinOperator op;
    std::vector<int32_t> axes;
    bool keep_dims;
    std::vector<int> out_shape;
    std::vector<float> expected;
  } cases[] = {
      {"mean middle", BuiltinOperator::MEAN, {1}, false, {2, 2}, {2, 3, 8, 9}},
      {"mean last kept", BuiltinOperator::MEAN, {-1}, true, {2, 3, 1},
       {0.5f, 2.5f, 4.5f, 6.5f, 8.5f, 10.5f}},
      {"sum outer and inner", BuiltinOperator::SUM, {0, 2}, true, {1, 3, 1}, {14, 22, 30}},
      {"mean of the two last", BuiltinOperator::MEAN, {2, 1}, false, {2}, {2.5f, 8.5f}},
      {"sum all, duplicate axes", BuiltinOperator::SUM, {0, 1, 2, -1}, false, {}, {66}},
  };
  std::vector<float> x(12);
  for (int i = 0; i < 12; ++i) x[i] = i;
  // In "mean middle" the first value is (0 + 2 + 4) / 3 = 2. In "sum outer and inner" it is 0 + 1
  // + 6 + 7 = 14. In the last case -1 names axis 2 again, and the axis must be reduced once, which
  // gives 66, the sum of 0 to 11.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpModel m;
    const int in = m.Input(TensorType::FLOAT32, {2, 3, 2});
    m.Const(TensorType::INT32, {static_cast<int32_t>(c.axes.size())}, c.axes);
    const int out = m.Output(TensorType::FLOAT32);
    const bool keep = c.keep_dims;
    ASSERT_TRUE(m.Build(c.op, BuiltinOptions::ReducerOptions,
                        [keep](auto& fbb) { return CreateReducerOptions(fbb, keep).Union(); }));
    m.Set(in, x);
    ASSERT_TRUE(m.Invoke());
    EXPECT_EQ(m.Shape(out), c.out_shape);
    EXPECT_THAT(m.Get<float>(out), Near(c.expected));
  }
  // Axes known only while invoking.
  OpModel m;
  const int in = m.Input(TensorType::INT32, {2, 2});
  // With the axes as an input, the output shape is unknown until the invocation, and so is an axis
  // out of range: 2 does not exist in a matrix, and Invoke fails instead of Build.
  const int axes = m.Input(TensorType::INT32, {1});
  const int out = m.Output(TensorType::INT32);
  ASSERT_TRUE(m.Build(BuiltinOperator::SUM, BuiltinOptions::ReducerOptions,
                      [](auto& fbb) { return CreateReducerOptions(fbb, false).Union(); }));
  m.Set<int32_t>(in, {1, 2, 3, 4});
  m.Set<int32_t>(axes, {0});
  ASSERT_TRUE(m.Invoke());
  EXPECT_THAT(m.Get<int32_t>(out), ElementsAre(4, 6));
  m.Set<int32_t>(axes, {2});
  EXPECT_FALSE(m.Invoke());
}

// ---------------- Type conversion ----------------

TEST(CastKernelTest, NumericConversions) {
  {
    OpModel m;
    const int in = m.Input(TensorType::FLOAT32, {5});
    const int out = m.Output(TensorType::INT32);
    ASSERT_TRUE(m.Build(BuiltinOperator::CAST));
    // Fractions are cut toward zero. 3e10 is past int32 and is held at the largest value, and NaN
    // becomes 0. C++ leaves both conversions undefined, so the kernel has to decide them itself
    // before it casts.
    m.Set<float>(in, {1.9f, -1.9f, 0.0f, 3e10f, NAN});
    ASSERT_TRUE(m.Invoke());
    EXPECT_THAT(m.Get<int32_t>(out), ElementsAre(1, -1, 0, 2147483647, 0));
  }
  {
    OpModel m;
    const int in = m.Input(TensorType::INT32, {3});
    const int out = m.Output(TensorType::BOOL);
    ASSERT_TRUE(m.Build(BuiltinOperator::CAST));
    // Anything but 0 is true, negative values included; keeping just the low byte or the sign
    // would not be the same.
    m.Set<int32_t>(in, {0, 5, -1});
    ASSERT_TRUE(m.Invoke());
    EXPECT_THAT(m.Get<bool>(out), ElementsAre(false, true, true));
  }
  {
    OpModel m;
    const int in = m.Input(TensorType::INT64, {2});
    const int out = m.Output(TensorType::FLOAT32);
    ASSERT_TRUE(m.Build(BuiltinOperator::CAST));
    // 1 << 20 is below 2^24, so a float holds it exactly and the comparison can be exact.
    m.Set<int64_t>(in, {-3, 1 << 20});
    ASSERT_TRUE(m.Invoke());
    EXPECT_THAT(m.Get<float>(out), ElementsAre(-3.0f, 1048576.0f));
  }
}

TEST(QuantizeKernelTest, QuantizeRoundsHalfAwayAndClamps) {
  OpModel m;
  const int in = m.Input(TensorType::FLOAT32, {6});
  const int out = m.Output(TensorType::INT8, {6}, Quant{{0.5f}, {-1}});
  ASSERT_TRUE(m.Build(BuiltinOperator::QUANTIZE));
  // 0.25 is half a step and rounds away to 1, then 1 - 1 = 0; -0.25 gives -1 - 1 = -2. 100 would
  // be 199 and -100 would be -201, and both are held at the ends of int8.
  m.Set<float>(in, {0.0f, 0.25f, -0.25f, 1.0f, 100.0f, -100.0f});
  ASSERT_TRUE(m.Invoke());
  // round(x / 0.5) - 1, clamped to [-128, 127]
  EXPECT_THAT(m.Get<int8_t>(out), ElementsAre(-1, 0, -2, 1, 127, -128));

  OpModel u8;
  const int uin = u8.Input(TensorType::FLOAT32, {3});
  const int uout = u8.Output(TensorType::UINT8, {3}, Quant{{0.1f}, {128}});
  ASSERT_TRUE(u8.Build(BuiltinOperator::QUANTIZE));
  // With zero point 128 a value of 1 gives 10 + 128 = 138. -20 would be -200 + 128 = -72 and is
  // held at 0, the lowest uint8.
  u8.Set<float>(uin, {0.0f, 1.0f, -20.0f});
  ASSERT_TRUE(u8.Invoke());
  EXPECT_THAT(u8.Get<uint8_t>(uout), ElementsAre(128, 138, 0));

  OpModel unquantized;
  unquantized.Input(TensorType::FLOAT32, {3});
  // The output has no scale, so there is nothing to divide by, and the kernel refuses while
  // preparing.
  unquantized.Output(TensorType::INT8);
  EXPECT_FALSE(unquantized.Build(BuiltinOperator::QUANTIZE));
}

TEST(DequantizeKernelTest, PerTensorPerChannelAndHalfFloats) {
  {
    OpModel m;
    const int in = m.Input(TensorType::UINT8, {3}, Quant{{0.5f}, {10}});
    const int out = m.Output(TensorType::FLOAT32);
    ASSERT_TRUE(m.Build(BuiltinOperator::DEQUANTIZE));
    // Each value is (q - 10) * 0.5. The subtraction needs a signed, wider type than uint8: 0 - 10
    // must be -10, which gives -5.
    m.Set<uint8_t>(in, {10, 0, 255});
    ASSERT_TRUE(m.Invoke());
    EXPECT_THAT(m.Get<float>(out), ElementsAre(0.0f, -5.0f, 122.5f));
  }
  {
    // Per channel along dimension 1 of [2, 2]: scales 1 and 0.1.
    OpModel m;
    // Dimension 1 is the inner axis, so the scale changes from value to value within a row: 10 *
    // 1, 10 * 0.1, then -3 * 1, 20 * 0.1. Scales applied by row would turn the first row into 10,
    // 10.
    m.Const<int8_t>(TensorType::INT8, {2, 2}, {10, 10, -3, 20}, Quant{{1.0f, 0.1f}, {0, 0}, 1});
    const int out = m.Output(TensorType::FLOAT32);
    ASSERT_TRUE(m.Build(BuiltinOperator::DEQUANTIZE));
    ASSERT_TRUE(m.Invoke());
    EXPECT_THAT(m.Get<float>(out), Near({10.0f, 1.0f, -3.0f, 2.0f}));
  }
  {
    // IEEE half: 0x3C00 = 1, 0xC000 = -2, 0x3555 ~ 0.33325, 0x7BFF = 65504.
    OpModel m;
    m.Const<uint16_t>(TensorType::FLOAT16, {4}, {0x3C00, 0xC000, 0x3555, 0x7BFF});
    const int out = m.Output(TensorType::FLOAT32);
    ASSERT_TRUE(m.Build(BuiltinOperator::DEQUANTIZE));
    ASSERT_TRUE(m.Invoke());
    EXPECT_THAT(m.Get<float>(out), Near({1.0f, -2.0f, 0.333251953125f, 65504.0f}));
  }
}

// A decoder step as the engine's transformer models shape it: embed the previous ids,
// project, write the projection into a self-attention cache at position "time_step" and
// return log-probabilities. Exercises resize-then-allocate through real kernels.
TEST(ModelTest, DecoderStepWithCacheAndResizedBatch) {
  // V counts the rows of the embedding table and the log-probabilities, W is the width of a row,
  // and M is the number of positions in the cache.
  constexpr int V = 5, W = 2, M = 4;
  TfliteModelWriter writer;
  const int sg = writer.AddSubgraph("decode_step");
  auto tensor = [&](const char* name, TensorType type, std::vector<int32_t> shape) {
    TfliteModelWriter::TensorSpec spec;
    spec.name = name;
    spec.type = type;
    spec.shape = std::move(shape);
    return writer.AddTensor(sg, spec);
  };
  std::vector<float> embedding, w_out;
  // Id v embeds as {v, -0.5v}, and w_proj doubles the second value, so h is {v, -v}. Output row u
  // of w_out is {0.1u, 0.2}, which makes the logit 0.1 * u * v - 0.2 * v. The check in the loop
  // below uses these closed forms.
  for (int v = 0; v < V; ++v) {
    embedding.push_back(v);
    embedding.push_back(-0.5f * v);
    w_out.push_back(0.1f * v);
    w_out.push_back(0.2f);
  }
  // The tensors are declared for a batch of 1; the resize further down has to carry the new batch
  // through the operators.
  const int ids = tensor("inputs", TensorType::INT32, {1});
  const int time_step = tensor("time_step", TensorType::INT32, {});
  const int cache = tensor("k_0", TensorType::FLOAT32, {1, M, W});
  const int table = writer.AddConstTensor(sg, "embedding", TensorType::FLOAT32, {V, W}, embedding);
  const int w_proj = writer.AddConstTensor<float>(sg, "w_proj", TensorType::FLOAT32, {W, W},
                                                  {1, 0, 0, 2});
  const int w_logits = writer.AddConstTensor(sg, "w_out", TensorType::FLOAT32, {V, W}, w_out);
  const int zero = writer.AddConstTensor<int32_t>(sg, "zero", TensorType::INT32, {}, {0});
  const int axis = writer.AddConstTensor<int32_t>(sg, "axis", TensorType::INT32, {}, {1});
  const int emb = tensor("emb", TensorType::FLOAT32, {1, W});
  const int h = tensor("h", TensorType::FLOAT32, {1, W});
  const int h3 = tensor("h3", TensorType::FLOAT32, {1, 1, W});
  const int start = tensor("start", TensorType::INT32, {3});
  const int cache_out = tensor("k_0_out", TensorType::FLOAT32, {1, M, W});
  const int logits = tensor("logits", TensorType::FLOAT32, {1, V});
  const int log_probs = tensor("log_probs", TensorType::FLOAT32, {1, V});
  writer.AddOperator(sg, BuiltinOperator::GATHER, {table, ids}, {emb}, BuiltinOptions::GatherOptions,
                     [](auto& fbb) { return CreateGatherOptions(fbb).Union(); });
  writer.AddOperator(sg, BuiltinOperator::FULLY_CONNECTED, {emb, w_proj, -1}, {h},
                     BuiltinOptions::FullyConnectedOptions, FullyConnected());
  // The update must have the rank of the cache, so {batch, W} gets an axis of size 1 for the
  // single position that is written.
  writer.AddOperator(sg, BuiltinOperator::EXPAND_DIMS, {h, axis}, {h3});
  // Builds the start {0, time_step, 0} from scalars: the first row of the batch, the current
  // position, the first column. The step is thus an ordinary input and the model need not change
  // from step to step.
  writer.AddOperator(sg, BuiltinOperator::PACK, {zero, time_step, zero}, {start},
                     BuiltinOptions::PackOptions,
                     [](auto& fbb) { return CreatePackOptions(fbb, 3, 0).Union(); });
  writer.AddOperator(sg, BuiltinOperator::DYNAMIC_UPDATE_SLICE, {cache, h3, start}, {cache_out});
  writer.AddOperator(sg, BuiltinOperator::FULLY_CONNECTED, {h, w_logits, -1}, {logits},
                     BuiltinOptions::FullyConnectedOptions, FullyConnected());
  writer.AddOperator(sg, BuiltinOperator::LOG_SOFTMAX, {logits}, {log_probs});
  writer.SetInputs(sg, {ids, time_step, cache});
  writer.SetOutputs(sg, {cache_out, log_probs});
  writer.AddSignature("decode_step", sg, {{"inputs", ids}, {"time_step", time_step}, {"k_0", cache}},
                      {{"k_0", cache_out}, {"log_probs", log_probs}});
  const std::string bytes = writer.Finish();

  auto model = FlatBufferModel::VerifyAndBuildFromBuffer(bytes.data(), bytes.size());
  ASSERT_NE(model, nullptr);
  ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<Interpreter> interpreter;
  ASSERT_EQ(InterpreterBuilder(*model, resolver)(&interpreter), kTfLiteOk);
  // Allocated once at the declared batch before anything is resized, so the second allocation has
  // to replace sizes that are already in place.
  ASSERT_EQ(interpreter->AllocateTensors(), kTfLiteOk);
  const auto& inputs = interpreter->signature_inputs("decode_step");
  constexpr int B = 3;
  // Both inputs with a batch axis have to be resized alike; with one left at 1, the projected
  // update and the cache would disagree. time_step is a scalar and has no batch.
  ASSERT_EQ(interpreter->ResizeInputTensor(inputs.at("inputs"), {B}), kTfLiteOk);
  ASSERT_EQ(interpreter->ResizeInputTensor(inputs.at("k_0"), {B, M, W}), kTfLiteOk);
  ASSERT_EQ(interpreter->AllocateTensors(), kTfLiteOk);
  // Fetched after the last allocation. The struct is read again on each pass of the loop, so
  // nothing below may resize or reallocate.
  const TfLiteTensor* out = interpreter->output_tensor_by_signature("log_probs", "decode_step");
  EXPECT_THAT(IntArrayToVector(out->dims), ElementsAre(B, V));
  TfLiteTensor* step = interpreter->input_tensor_by_signature("time_step", "decode_step");
  EXPECT_EQ(step->dims->size, 0);

  TfLiteTensor* k_in = interpreter->input_tensor_by_signature("k_0", "decode_step");
  // The buffer is not assumed to start at zero, so the cache is cleared before the first step.
  std::fill(k_in->data.f, k_in->data.f + B * M * W, 0.0f);
  const std::vector<int32_t> previous = {1, 4, 2};
  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE(t);
    // Written again for each step, because the memory of an input may be reused once the operators
    // have run.
    std::copy(previous.begin(), previous.end(),
              interpreter->input_tensor_by_signature("inputs", "decode_step")->data.i32);
    step->data.i32[0] = t;
    ASSERT_EQ(interpreter->Invoke(), kTfLiteOk);
    const float* k_out = interpreter->output_tensor_by_signature("k_0", "decode_step")->data.f;
    for (int b = 0; b < B; ++b) {
      const float v = previous[b];
      // h = [v, -v] lands at position t of row b; earlier positions come from the input.
      EXPECT_FLOAT_EQ(k_out[(b * M + t) * W + 0], v);
      EXPECT_FLOAT_EQ(k_out[(b * M + t) * W + 1], -v);
      std::vector<float> expected(V);
      float mx = -1e30f;
      for (int u = 0; u < V; ++u) {
        // The closed form of the logit for id v and output u. For v = 1 the five logits run from
        // -0.2 to 0.2 in steps of 0.1.
        expected[u] = 0.1f * u * v - 0.2f * v;
        mx = std::max(mx, expected[u]);
      }
      double sum = 0;
      for (float e : expected) sum += std::exp(e - mx);
      // Log-softmax is the logit less the logarithm of the summed exponentials; the maximum is
      // taken off on both sides to keep the exponents small.
      for (float& e : expected) e = e - mx - static_cast<float>(std::log(sum));
      EXPECT_THAT(std::vector<float>(out->data.f + b * V, out->data.f + (b + 1) * V),
                  Near(expected));
    }
    // Feed the cache back, as the engine copies position t into its input.
    std::copy(k_out, k_out + B * M * W, k_in->data.f);
  }
  // Row 2 was given id 2, so the first step wrote 2 at its position 0. The second step wrote
  // position 1 and had to copy the rest of the cache unchanged.
  EXPECT_FLOAT_EQ(k_in->data.f[(2 * M + 0) * W], 2.0f);  // position 0 kept after step 1
}

// Operand lists come from the model file: an absent (-1) operand where a kernel needs one
// is refused when preparing, for every kernel that reads operand values.
TEST(MalformedOperandsTest, AbsentRequiredOperandsAreRefused) {
  struct Case {
    BuiltinOperator op;
    int operands;  // total operand count; all but the first are absent
    BuiltinOptions options_type;
    TfliteModelWriter::OptionsFn options;
  } cases[] = {
      {BuiltinOperator::MEAN, 2, BuiltinOptions::ReducerOptions,
       [](auto& fbb) { return CreateReducerOptions(fbb).Union(); }},
      {BuiltinOperator::EXPAND_DIMS, 2, BuiltinOptions::NONE, nullptr},
      {BuiltinOperator::TRANSPOSE, 2, BuiltinOptions::NONE, nullptr},
      {BuiltinOperator::SLICE, 3, BuiltinOptions::NONE, nullptr},
      {BuiltinOperator::STRIDED_SLICE, 4, BuiltinOptions::StridedSliceOptions,
       [](auto& fbb) { return CreateStridedSliceOptions(fbb).Union(); }},
      {BuiltinOperator::GATHER, 2, BuiltinOptions::GatherOptions,
       [](auto& fbb) { return CreateGatherOptions(fbb).Union(); }},
      {BuiltinOperator::ADD, 2, BuiltinOptions::NONE, nullptr},
      {BuiltinOperator::DYNAMIC_UPDATE_SLICE, 3, BuiltinOptions::NONE, nullptr},
      {BuiltinOperator::RESHAPE, 2, BuiltinOptions::NONE, nullptr},
  };
  // Operand 0 is present and the rest are absent, so a kernel that reads a later operand without
  // checking would follow a null tensor. RESHAPE also has no options table, so nothing gives it a
  // shape.
  for (const Case& c : cases) {
    SCOPED_TRACE(EnumNameBuiltinOperator(c.op));
    OpModel m;
    m.Input(TensorType::FLOAT32, {2, 2});
    for (int i = 1; i < c.operands; ++i) m.Optional();
    m.Output(TensorType::FLOAT32);
    EXPECT_FALSE(m.Build(c.op, c.options_type, c.options));
  }
  // SPLIT takes its axis first.
  OpModel split;
  // Here the first operand is the absent one, which the table above cannot express, since it
  // leaves out the operands after the first.
  split.Optional();
  split.Input(TensorType::FLOAT32, {2, 2});
  split.Output(TensorType::FLOAT32);
  EXPECT_FALSE(split.Build(BuiltinOperator::SPLIT, BuiltinOptions::SplitOptions,
                           [](auto& fbb) { return CreateSplitOptions(fbb, 1).Union(); }));
}

TEST(BuiltinOpResolverTest, KnowsEveryKernelAtEveryVersionAndNoOthers) {
  ops::builtin::BuiltinOpResolverWithXNNPACK resolver(false);
  EXPECT_NE(resolver.FindOp(BuiltinOperator::FULLY_CONNECTED, 1), nullptr);
  EXPECT_NE(resolver.FindOp(BuiltinOperator::BATCH_MATMUL, 4), nullptr);
  // CONV_2D has no kernel in this resolver. The lookup answers null rather than failing, so
  // whoever asks has to check.
  EXPECT_EQ(resolver.FindOp(BuiltinOperator::CONV_2D, 1), nullptr);
  EXPECT_EQ(resolver.FindOp("RandomUniform", 1), nullptr);
  // Registered empty: the name and the builtin code checked below must have been filled in by
  // AddCustom.
  static TfLiteRegistration custom = {};
  resolver.AddCustom("RandomUniform", &custom);
  const TfLiteRegistration* found = resolver.FindOp("RandomUniform", 1);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->custom_name, "RandomUniform");
  EXPECT_EQ(found->builtin_code, static_cast<int32_t>(BuiltinOperator::CUSTOM));
  // The custom kernel was added without naming a version and is found for version 1, so a request
  // for version 2 gets nothing.
  EXPECT_EQ(resolver.FindOp("RandomUniform", 2), nullptr);
}

}  // namespace
}  // namespace tflite
