/*
 * Runs an interpreter end to end on small models and checks results, tensor states and reported
 * messages. Models are serialized in memory by the writer or by hand, and Build takes the bytes
 * through verification and InterpreterBuilder into an interpreter whose operators are mostly the
 * toy kernels defined first. A test then allocates, fills the inputs and invokes; resizing an
 * input to a new shape calls for another allocation before the next run. The kernels share the
 * globals g_prepare_calls and g_prepare_limit, so a test that counts resets the counter itself and
 * the one that lowers the limit puts it back. The last part feeds in damaged models, which have to
 * end in a reported error.
 */
#include "tflite/interpreter.h"

#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tflite/external_cpu_backend_context.h"
#include "tflite/interpreter_builder.h"
#include "tflite/kernels/kernel_util.h"
#include "tflite/kernels/register.h"
#include "tflite/model_builder.h"
#include "tflite/op_resolver.h"
#include "tflite/signature_runner.h"
#include "tools/tflite_model_writer/graph_builder.h"
#include "tools/tflite_model_writer/model_writer.h"

namespace tflite {
namespace {

using ::lexora::tools::GraphBuilder;
using ::lexora::tools::TfliteModelWriter;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Keeps formatted messages so that a test can search them. The tests that pass one in declare it
// ahead of the model and interpreter that report to it, so it is destroyed after them.
class CapturingReporter : public ErrorReporter {
 public:
  int Report(const char* format, va_list args) override {
    char buffer[1024];
    // vsnprintf cuts a message off at 1023 characters plus the terminator but returns the length
    // of the whole text, so the return value can exceed what is stored.
    const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    messages.emplace_back(buffer);
    return n;
  }
  // Joins the messages one per line, so a check holds whichever message carries the text; a test
  // that cares about the latest one reads messages.back() instead.
  std::string All() const {
    std::string all;
    for (const auto& m : messages) all += m + "\n";
    return all;
  }
  std::vector<std::string> messages;
};

// Test operator "AddOne": output = input + 1 (float), output takes the input's shape.
// With two inputs the second is added instead of 1. Counts its Prepare calls.
// Its Prepare refuses inputs of more than g_prepare_limit elements.
int g_prepare_calls = 0;
// The default is larger than the element count of every tensor built here, so it refuses nothing.
// One test lowers it to 8 to make a preparation fail because of a size that is known only during a
// run.
int64_t g_prepare_limit = 1 << 30;

// Checks run from counts to types to sizes, and the first one that fails returns kTfLiteError
// after reporting. The order is visible to the tests: a node with an INT32 input and two outputs
// is reported for its outputs, not for its type.
TfLiteStatus AddOnePrepare(TfLiteContext* context, TfLiteNode* node) {
  // Counted ahead of the checks, so a preparation that fails is counted as well.
  ++g_prepare_calls;
  // The macro puts the source text of its condition into the report, and a test below looks for
  // exactly this text, so rewording the condition means changing that test too. The check also has
  // to precede GetInput, which needs an input 0 to exist.
  TF_LITE_ENSURE(context, NumInputs(node) == 1 || NumInputs(node) == 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE_TYPES_EQ(context, input->type, kTfLiteFloat32);
  TF_LITE_ENSURE(context, NumElements(input) <= g_prepare_limit);
  // ResizeTensor takes over the dimension array it is given, so the input's array is copied;
  // handing over input->dims itself would leave two tensors owning one array.
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

// Relies on AddOnePrepare having sized the output for the input's present shape: the loop is
// bounded by the input alone. Were the input to grow without a new preparation, the writes would
// run past the output. A second input is read at the same positions and so needs at least as many
// elements.
TfLiteStatus AddOneInvoke(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* addend = NumInputs(node) == 2 ? GetInput(context, node, 1) : nullptr;
  TfLiteTensor* output = GetOutput(context, node, 0);
  for (int64_t i = 0; i < NumElements(input); ++i) {
    output->data.f[i] = input->data.f[i] + (addend ? addend->data.f[i] : 1.0f);
  }
  return kTfLiteOk;
}

// The registration is static because the resolver is given its address, which has to stay valid
// for as long as an interpreter built from it runs. Init and free are null since the kernel keeps
// no state per node.
const TfLiteRegistration* AddOneRegistration() {
  static TfLiteRegistration r = {nullptr, nullptr, AddOnePrepare, AddOneInvoke};
  return &r;
}

// "Dyn": output shaped while invoking (dynamic), copy of input.
TfLiteStatus DynPrepare(TfLiteContext* context, TfLiteNode* node) {
  // Marks the output as sized at run time, so the allocation step plans no fixed block for it and
  // the kernel's invoke function must resize it before writing.
  SetTensorToDynamic(GetOutput(context, node, 0));
  return kTfLiteOk;
}

TfLiteStatus DynInvoke(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  // The resize comes first because it is what gives the output its memory for this run; copying
  // earlier would write through a missing block or one of an old size.
  TF_LITE_ENSURE_OK(context,
                    context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims)));
  // Copies the input's byte count, which fits because the output has the same dimensions and, in
  // the models here, the same element type.
  std::memcpy(output->data.raw, input->data.raw, input->bytes);
  return kTfLiteOk;
}

const TfLiteRegistration* DynRegistration() {
  static TfLiteRegistration r = {nullptr, nullptr, DynPrepare, DynInvoke};
  return &r;
}

// "Repeat": a dynamic output of input[0] elements, each input[0].
TfLiteStatus RepeatInvoke(TfLiteContext* context, TfLiteNode* node) {
  // One number sets both length and content: an input of 3 gives {3, 3, 3}. A test can therefore
  // steer the shape of a later node's input by the value it writes, with no resize or allocation
  // in between.
  const float value = GetInput(context, node, 0)->data.f[0];
  TfLiteTensor* output = GetOutput(context, node, 0);
  TfLiteIntArray* dims = TfLiteIntArrayCreate(1);
  dims->data[0] = static_cast<int>(value);
  // The new array passes to ResizeTensor, so nothing here frees it. The fill loop below counts the
  // output's elements after this call and therefore sees the new length.
  TF_LITE_ENSURE_OK(context, context->ResizeTensor(context, output, dims));
  for (int64_t i = 0; i < NumElements(output); ++i) output->data.f[i] = value;
  return kTfLiteOk;
}

const TfLiteRegistration* RepeatRegistration() {
  // Borrows DynPrepare, which looks only at output 0 and so suits any operator whose output is
  // sized while invoking.
  static TfLiteRegistration r = {nullptr, nullptr, DynPrepare, RepeatInvoke};
  return &r;
}

// "FailIfPositive": output = input (the input's shape); fails to invoke when input[0] > 0.
TfLiteStatus FailIfPositivePrepare(TfLiteContext* context, TfLiteNode* node) {
  return context->ResizeTensor(context, GetOutput(context, node, 0),
                               TfLiteIntArrayCopy(GetInput(context, node, 0)->dims));
}

TfLiteStatus FailIfPositiveInvoke(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  // The failure depends on data and comes in Invoke, so allocation still succeeds and the nodes
  // ahead of this one have already run and resized their outputs when the run stops.
  TF_LITE_ENSURE(context, input->data.f[0] <= 0.0f);
  std::memcpy(GetOutput(context, node, 0)->data.raw, input->data.raw, input->bytes);
  return kTfLiteOk;
}

const TfLiteRegistration* FailIfPositiveRegistration() {
  static TfLiteRegistration r = {nullptr, nullptr, FailIfPositivePrepare, FailIfPositiveInvoke};
  return &r;
}

// Knows four custom names and no builtin operator. The cases that expect a missing builtin or an
// unknown custom operator depend on that, and a test that needs a builtin adds it to its own copy.
MutableOpResolver TestResolver() {
  MutableOpResolver resolver;
  resolver.AddCustom("AddOne", AddOneRegistration());
  resolver.AddCustom("Dyn", DynRegistration());
  resolver.AddCustom("Repeat", RepeatRegistration());
  resolver.AddCustom("FailIfPositive", FailIfPositiveRegistration());
  return resolver;
}

// Leaves the type at the writer's default, which the tests read back as kTfLiteFloat32; tensors of
// another type have it set on the returned spec.
TfliteModelWriter::TensorSpec Float(const std::string& name, std::vector<int32_t> shape) {
  TfliteModelWriter::TensorSpec spec;
  spec.name = name;
  spec.shape = std::move(shape);
  return spec;
}

// x[2] -> AddOne -> y[2], the output tensor named and sized as given (its signature name
// stays "y").
std::string AddOneModel(const std::string& output = "y", int32_t output_width = 2) {
  // The writer numbers tensors in the order they are added, so x is tensor 0 and y is tensor 1,
  // and the tests use these numbers directly.
  TfliteModelWriter writer;
  const int sg = writer.AddSubgraph("main");
  const int x = writer.AddTensor(sg, Float("x", {2}));
  // The name and width can vary so that the tensor's bytes can be told from x's in the finished
  // model. AddOnePrepare gives the output the input's shape, so another width stored here does not
  // survive allocation.
  const int y = writer.AddTensor(sg, Float(output, {output_width}));
  writer.AddCustomOperator(sg, "AddOne", {x}, {y});
  writer.SetInputs(sg, {x});
  writer.SetOutputs(sg, {y});
  writer.AddSignature("serving_default", sg, {{"x", x}}, {{"y", y}});
  return writer.Finish();
}

// The order of the members matters: they are destroyed from the last to the first, so the
// interpreter goes before the model it reads and the model before the bytes it was built over.
struct Built {
  std::string bytes;
  std::unique_ptr<FlatBufferModel> model;
  std::unique_ptr<Interpreter> interpreter;
};

// Returns a null interpreter when any stage fails, and a null model too when the bytes are
// refused, so a test needs to check only the interpreter. The status of the builder is dropped for
// that reason. A null reporter stands for the default one.
Built Build(std::string bytes, const OpResolver& resolver, ErrorReporter* reporter = nullptr) {
  Built built;
  // The bytes move into the result before the model is built, because the model is given their
  // address. Building from the parameter would leave it pointing at a string that ends with this
  // call.
  built.bytes = std::move(bytes);
  built.model = FlatBufferModel::VerifyAndBuildFromBuffer(
      built.bytes.data(), built.bytes.size(), nullptr,
      reporter != nullptr ? reporter : DefaultErrorReporter());
  if (built.model != nullptr) {
    InterpreterBuilder(*built.model, resolver)(&built.interpreter);
  }
  return built;
}

TEST(InterpreterTest, RunsAModelAndReportsItsTensors) {
  const MutableOpResolver resolver = TestResolver();
  Built b = Build(AddOneModel(), resolver);
  ASSERT_NE(b.interpreter, nullptr);
  Interpreter& interpreter = *b.interpreter;
  // inputs() and outputs() list tensor indices, while input_tensor, GetInputName and
  // typed_output_tensor take a position in those lists. Output position 0 is tensor 1 here.
  EXPECT_THAT(interpreter.inputs(), ElementsAre(0));
  EXPECT_THAT(interpreter.outputs(), ElementsAre(1));
  EXPECT_EQ(interpreter.tensors_size(), 2u);
  EXPECT_EQ(interpreter.nodes_size(), 1u);
  EXPECT_STREQ(interpreter.GetInputName(0), "x");
  EXPECT_STREQ(interpreter.GetOutputName(0), "y");
  EXPECT_EQ(interpreter.GetInputName(1), nullptr);
  EXPECT_EQ(interpreter.Invoke(), kTfLiteError);  // not yet allocated
  ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk);
  TfLiteTensor* x = interpreter.input_tensor(0);
  EXPECT_EQ(x->type, kTfLiteFloat32);
  // Two floats of 4 bytes each.
  EXPECT_EQ(x->bytes, 8u);
  EXPECT_EQ(x->allocation_type, kTfLiteArenaRw);
  x->data.f[0] = 1.5f;
  x->data.f[1] = -2.0f;
  ASSERT_EQ(interpreter.Invoke(), kTfLiteOk);
  const float* y = interpreter.typed_output_tensor<float>(0);
  EXPECT_FLOAT_EQ(y[0], 2.5f);
  EXPECT_FLOAT_EQ(y[1], -1.0f);
  // The model has tensors 0 and 1, so this asks one past the end and the next line one before the
  // start; both give null instead of an element outside the list.
  EXPECT_EQ(interpreter.tensor(2), nullptr);
  EXPECT_EQ(interpreter.tensor(-1), nullptr);
}

TEST(InterpreterTest, ResizeThenAllocateRerunsPrepareAndResizesDownstream) {
  const MutableOpResolver resolver = TestResolver();
  Built b = Build(AddOneModel(), resolver);
  ASSERT_NE(b.interpreter, nullptr);
  Interpreter& interpreter = *b.interpreter;
  // The counter is shared by all tests in the process, so it has to be cleared before its value
  // means anything.
  g_prepare_calls = 0;
  ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk);
  EXPECT_EQ(g_prepare_calls, 1);
  // Same shape: nothing to do, the interpreter stays invokable.
  ASSERT_EQ(interpreter.ResizeInputTensor(0, {2}), kTfLiteOk);
  EXPECT_EQ(interpreter.Invoke(), kTfLiteOk);

  // From [2] to [2, 3] is a real change, so the interpreter refuses to run until allocation has
  // prepared the nodes for it. The second preparation carries the shape on to y, whose 6 floats
  // take 24 bytes.
  ASSERT_EQ(interpreter.ResizeInputTensor(0, {2, 3}), kTfLiteOk);
  EXPECT_EQ(interpreter.Invoke(), kTfLiteError);
  ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk);
  EXPECT_EQ(g_prepare_calls, 2);
  EXPECT_THAT(IntArrayToVector(interpreter.output_tensor(0)->dims), ElementsAre(2, 3));
  EXPECT_EQ(interpreter.output_tensor(0)->bytes, 24u);
  float* x = interpreter.typed_input_tensor<float>(0);
  for (int i = 0; i < 6; ++i) x[i] = static_cast<float>(i);
  ASSERT_EQ(interpreter.Invoke(), kTfLiteOk);
  EXPECT_FLOAT_EQ(interpreter.typed_output_tensor<float>(0)[5], 6.0f);

  // The first argument is a tensor index, and 7 is beyond the two that exist. The next call names
  // a valid tensor but gives a negative dimension.
  EXPECT_EQ(interpreter.ResizeInputTensor(7, {1}), kTfLiteError);
  EXPECT_EQ(interpreter.ResizeInputTensor(0, {-1}), kTfLiteError);
}

TEST(InterpreterTest, CustomAllocationIsUsedInPlaceAndNeverFreed) {
  const MutableOpResolver resolver = TestResolver();
  Built b = Build(AddOneModel(), resolver);
  ASSERT_NE(b.interpreter, nullptr);
  ASSERT_EQ(b.interpreter->AllocateTensors(), kTfLiteOk);
  // Stack memory: freeing it would crash, moving it would leave the result elsewhere.
  float input[2] = {10.0f, 20.0f};
  float output[2] = {0.0f, 0.0f};
  TfLiteTensor* x = b.interpreter->input_tensor(0);
  // The runtime's own block is released before the pointer is replaced, since its address is lost
  // afterwards. The allocation type then says that the memory belongs to the caller, which keeps
  // the interpreter from freeing or replacing it.
  TfLiteTensorDataFree(x);
  x->allocation_type = kTfLiteCustom;
  x->data.raw = reinterpret_cast<char*>(input);
  TfLiteTensor* y = b.interpreter->output_tensor(0);
  TfLiteTensorDataFree(y);
  y->allocation_type = kTfLiteCustom;
  y->data.raw = reinterpret_cast<char*>(output);
  ASSERT_EQ(b.interpreter->Invoke(), kTfLiteOk);
  EXPECT_FLOAT_EQ(output[0], 11.0f);
  EXPECT_FLOAT_EQ(output[1], 21.0f);
  // Allocating again must leave the caller's address in place, although it sets up the
  // interpreter's other memory.
  ASSERT_EQ(b.interpreter->AllocateTensors(), kTfLiteOk);
  EXPECT_EQ(x->data.raw, reinterpret_cast<char*>(input));
  // A custom tensor whose caller gave no memory is refused, not read.
  x->data.raw = nullptr;
  CapturingReporter reporter;
  EXPECT_EQ(b.interpreter->Invoke(), kTfLiteError);
  b.interpreter.reset();  // must not free input/output
}

// n[1] -> Repeat -> mid (dynamic) -> AddOne -> ... -> y: `add_ones` AddOne nodes in a row
// past the dynamic tensor (the ones between named "a").
std::string RepeatThenAddOnes(int add_ones) {
  // For two AddOne nodes the tensors are n 0, mid 1, a 2 and y 3, and the nodes Repeat 0 and
  // AddOne 1 and 2. The stored [1] shapes are only starting values: an input of 5 makes each later
  // tensor [5], and y then holds 5 + 2 = 7 throughout.
  TfliteModelWriter writer;
  const int sg = writer.AddSubgraph();
  const int n = writer.AddTensor(sg, Float("n", {1}));
  int last = writer.AddTensor(sg, Float("mid", {1}));
  writer.AddCustomOperator(sg, "Repeat", {n}, {last});
  // `last` is the output of the node just added, so each AddOne reads its predecessor, and after
  // the loop it is the tensor to expose. With no AddOne at all that would be mid.
  for (int i = 1; i <= add_ones; ++i) {
    const int next = writer.AddTensor(sg, Float(i == add_ones ? "y" : "a", {1}));
    writer.AddCustomOperator(sg, "AddOne", {last}, {next});
    last = next;
  }
  writer.SetInputs(sg, {n});
  writer.SetOutputs(sg, {last});
  return writer.Finish();
}

// n[1] -> Repeat -> mid (dynamic) -> AddOne -> y, y in the caller's memory of one element:
// a run that would give y more elements fails, and writes nothing past that memory.
TEST(InterpreterTest, ATensorInCallerMemoryCannotGrowWhileInvoking) {
  const MutableOpResolver resolver = TestResolver();
  CapturingReporter reporter;
  Built b = Build(RepeatThenAddOnes(1), resolver, &reporter);
  ASSERT_NE(b.interpreter, nullptr);
  Interpreter& interpreter = *b.interpreter;
  ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk);
  float output[1] = {0.0f};
  TfLiteTensor* out = interpreter.output_tensor(0);
  TfLiteTensorDataFree(out);
  out->allocation_type = kTfLiteCustom;
  out->data.raw = reinterpret_cast<char*>(output);
  // The middle run needs 4 floats, 16 bytes, where the caller gave 4 bytes. Going back to size 1
  // afterwards shows that the refused run leaves the interpreter usable.
  for (const float size : {1.0f, 4.0f, 1.0f}) {
    SCOPED_TRACE(size);
    interpreter.typed_input_tensor<float>(0)[0] = size;
    if (size > 1.0f) {
      EXPECT_EQ(interpreter.Invoke(), kTfLiteError);
      EXPECT_THAT(reporter.All(), HasSubstr("Tensor y is in the caller's memory of 4 bytes"));
      continue;
    }
    ASSERT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.All();
    EXPECT_FLOAT_EQ(output[0], 2.0f);
  }
}

// cache[1, 4] updated at (0, start) by u[1, 1] -> out; AddOne(out) -> after; with
// `late_reader`, AddOne(cache) -> stale after the update.
std::string CacheUpdateModel(bool late_reader) {
  TfliteModelWriter writer;
  const int sg = writer.AddSubgraph("main");
  const int cache = writer.AddTensor(sg, Float("cache", {1, 4}));
  const int u = writer.AddTensor(sg, Float("u", {1, 1}));
  // Built by hand because Float would leave the type at float; the update operator takes its start
  // position as integers, here a row and a column.
  TfliteModelWriter::TensorSpec start_spec;
  start_spec.name = "start";
  start_spec.type = TensorType::INT32;
  start_spec.shape = {2};
  const int start = writer.AddTensor(sg, start_spec);
  const int out = writer.AddTensor(sg, Float("out", {1, 4}));
  const int after = writer.AddTensor(sg, Float("after", {1, 4}));
  // Added first, which makes it node 0, the number the refusal of a late reader names. The AddOne
  // on out is node 1 and the optional one on cache is node 2.
  writer.AddOperator(sg, BuiltinOperator::DYNAMIC_UPDATE_SLICE, {cache, u, start}, {out});
  writer.AddCustomOperator(sg, "AddOne", {out}, {after});
  // The same outputs are kept twice: by name for the signature and in order for the subgraph. An
  // output added to one must be added to the other.
  std::map<std::string, int32_t> outputs = {{"out", out}, {"after", after}};
  std::vector<int32_t> output_list = {out, after};
  if (late_reader) {
    const int stale = writer.AddTensor(sg, Float("stale", {1, 4}));
    writer.AddCustomOperator(sg, "AddOne", {cache}, {stale});
    outputs["stale"] = stale;
    output_list.push_back(stale);
  }
  writer.SetInputs(sg, {cache, u, start});
  writer.SetOutputs(sg, output_list);
  writer.AddSignature("step", sg, {{"cache", cache}, {"u", u}, {"start", start}}, outputs);
  return writer.Finish();
}

TEST(InterpreterTest, ACacheSharedWithItsUpdateIsUpdatedInPlace) {
  MutableOpResolver resolver = TestResolver();
  resolver.AddBuiltin(BuiltinOperator::DYNAMIC_UPDATE_SLICE,
                      ops::builtin::Register_DYNAMIC_UPDATE_SLICE());
  CapturingReporter reporter;
  Built b = Build(CacheUpdateModel(false), resolver, &reporter);
  ASSERT_NE(b.interpreter, nullptr);
  SignatureRunner* runner = b.interpreter->GetSignatureRunner("step");
  // Only the update of the cache may take its memory, and only once.
  EXPECT_EQ(runner->ShareInputWithOutput("cache", "after"), kTfLiteError);
  EXPECT_THAT(reporter.messages.back(), HasSubstr("is not a dynamic update of tensor"));
  EXPECT_EQ(runner->ShareInputWithOutput("u", "out"), kTfLiteError);
  EXPECT_EQ(runner->ShareInputWithOutput("cache", "nothing"), kTfLiteError);
  // Asked for before the allocation, which then gives both tensors one block, as the pointer
  // comparison further down confirms. Asking a second time is an error rather than a repeat
  // without effect.
  ASSERT_EQ(runner->ShareInputWithOutput("cache", "out"), kTfLiteOk);
  EXPECT_EQ(runner->ShareInputWithOutput("cache", "out"), kTfLiteError);
  EXPECT_THAT(reporter.messages.back(), HasSubstr("already shares memory"));
  ASSERT_EQ(runner->AllocateTensors(), kTfLiteOk) << reporter.All();
  TfLiteTensor* cache = runner->input_tensor("cache");
  const TfLiteTensor* out = runner->output_tensor("out");
  ASSERT_EQ(out->data.raw_const, cache->data.raw_const);
  const float initial[4] = {1, 2, 3, 4};
  std::memcpy(cache->data.f, initial, sizeof(initial));
  // Each step writes its one value; what earlier steps wrote stays.
  for (const auto& [position, value] : {std::pair{2, 9.0f}, std::pair{0, 7.0f}}) {
    runner->input_tensor("u")->data.f[0] = value;
    // The cache has a single row, so the row stays 0 and only the column moves. Writing 9 at
    // column 2 turns {1, 2, 3, 4} into {1, 2, 9, 4}, and writing 7 at column 0 then gives {7, 2,
    // 9, 4}.
    runner->input_tensor("start")->data.i32[0] = 0;
    runner->input_tensor("start")->data.i32[1] = position;
    ASSERT_EQ(runner->Invoke(), kTfLiteOk) << reporter.All();
  }
  EXPECT_THAT(std::vector<float>(cache->data.f, cache->data.f + 4), ElementsAre(7, 2, 9, 4));
  const TfLiteTensor* after = runner->output_tensor("after");
  // AddOne reads out, which is the cache's own memory, so it sees the values of both steps: 7, 2,
  // 9, 4 become 8, 3, 10, 5.
  EXPECT_THAT(std::vector<float>(after->data.f, after->data.f + 4), ElementsAre(8, 3, 10, 5));
  // A resized cache: nothing to read until the allocation, which shares the new block.
  ASSERT_EQ(runner->ResizeInputTensor("cache", {1, 6}), kTfLiteOk);
  EXPECT_EQ(out->data.raw_const, nullptr);
  ASSERT_EQ(runner->AllocateTensors(), kTfLiteOk) << reporter.All();
  EXPECT_EQ(out->data.raw_const, cache->data.raw_const);
  EXPECT_THAT(IntArrayToVector(out->dims), ElementsAre(1, 6));
  // u and start are not filled again. They still hold 7 and (0, 0) from the last step, so this run
  // puts 7 into column 0 of the wider cache.
  ASSERT_EQ(runner->Invoke(), kTfLiteOk) << reporter.All();
  EXPECT_EQ(cache->data.f[0], 7.0f);

  // A node reading the cache after its update would see the new value: refused.
  Built late = Build(CacheUpdateModel(true), resolver, &reporter);
  ASSERT_NE(late.interpreter, nullptr);
  // Here node 2 reads cache behind the update. With one block for both tensors it would get the
  // updated values, while the model means the ones from before.
  EXPECT_EQ(late.interpreter->GetSignatureRunner("step")->ShareInputWithOutput("cache", "out"),
            kTfLiteError);
  EXPECT_THAT(reporter.messages.back(), HasSubstr("is read after node 0 updates it"));
}

TEST(InterpreterTest, SetTensorParametersReadOnlyAliasesCallerBytes) {
  TfliteModelWriter writer;
  const int sg = writer.AddSubgraph();
  const int x = writer.AddTensor(sg, Float("x", {3}));
  // The constant starts as all ones, so a run that still used the model's data would end in 4
  // rather than 303 for the last element.
  const int w = writer.AddConstTensor<float>(sg, "w", TensorType::FLOAT32, {3}, {1, 1, 1});
  const int y = writer.AddTensor(sg, Float("y", {3}));
  writer.AddCustomOperator(sg, "AddOne", {x, w}, {y});
  writer.SetInputs(sg, {x});
  writer.SetOutputs(sg, {y});
  const MutableOpResolver resolver = TestResolver();
  CapturingReporter reporter;
  Built b = Build(writer.Finish(), resolver, &reporter);
  ASSERT_NE(b.interpreter, nullptr);
  Interpreter& interpreter = *b.interpreter;
  EXPECT_EQ(interpreter.tensor(w)->allocation_type, kTfLiteMmapRo);

  // Static, because the interpreter goes on reading these bytes where they are and does not copy
  // them; the pointer check below depends on exactly that.
  static const float shared[3] = {100.0f, 200.0f, 300.0f};
  TfLiteTensor* wt = interpreter.tensor(w);
  const std::vector<int> dims = IntArrayToVector(wt->dims);
  TfLiteQuantization none{kTfLiteNoQuantization, nullptr};
  // Too few bytes for [3] floats.
  EXPECT_EQ(interpreter.SetTensorParametersReadOnly(w, kTfLiteFloat32, wt->name, dims, none,
                                                    reinterpret_cast<const char*>(shared), 8),
            kTfLiteError);
  EXPECT_THAT(reporter.All(), HasSubstr("needs 12 bytes"));
  ASSERT_EQ(interpreter.SetTensorParametersReadOnly(w, kTfLiteFloat32, wt->name, dims, none,
                                                    reinterpret_cast<const char*>(shared),
                                                    sizeof(shared)),
            kTfLiteOk);
  EXPECT_EQ(interpreter.tensor(w)->data.raw_const, reinterpret_cast<const char*>(shared));
  ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk);
  float* in = interpreter.typed_input_tensor<float>(0);
  in[0] = 1;
  in[1] = 2;
  in[2] = 3;
  ASSERT_EQ(interpreter.Invoke(), kTfLiteOk);
  // The last element is 3 from x plus 300 from the caller's array.
  EXPECT_FLOAT_EQ(interpreter.typed_output_tensor<float>(0)[2], 303.0f);
}

TEST(InterpreterTest, TwoSignaturesOverTwoSubgraphs) {
  TfliteModelWriter writer;
  const int encode = writer.AddSubgraph("encode");
  // Tensor indices start again at 0 in each subgraph, so enc_in and step_in are both tensor 0 of
  // their own graph. A bare index means something only together with its subgraph.
  const int e_ids = writer.AddTensor(encode, Float("enc_in", {1}));
  const int e_pad = writer.AddTensor(encode, Float("enc_pad", {1}));
  const int e_out = writer.AddTensor(encode, Float("enc_out", {1}));
  writer.AddCustomOperator(encode, "AddOne", {e_ids}, {e_out});
  writer.SetInputs(encode, {e_ids, e_pad});
  writer.SetOutputs(encode, {e_out});
  const int step = writer.AddSubgraph("decode_step");
  const int s_in = writer.AddTensor(step, Float("step_in", {2}));
  const int s_out = writer.AddTensor(step, Float("step_out", {2}));
  writer.AddCustomOperator(step, "AddOne", {s_in}, {s_out});
  writer.SetInputs(step, {s_in});
  writer.SetOutputs(step, {s_out});
  // Names deliberately out of alphabetical order relative to tensor indices.
  writer.AddSignature("encode", encode, {{"inputs", e_ids}, {"input_paddings", e_pad}},
                      {{"cross_k_0", e_out}});
  writer.AddSignature("decode_step", step, {{"time_step", s_in}}, {{"log_probs", s_out}});
  const MutableOpResolver resolver = TestResolver();
  Built b = Build(writer.Finish(), resolver);
  ASSERT_NE(b.interpreter, nullptr);
  Interpreter& interpreter = *b.interpreter;

  std::vector<std::string> keys;
  for (const std::string* key : interpreter.signature_keys()) keys.push_back(*key);
  // Keys come in the order in which the signatures were added. The names within one signature are
  // sorted instead, and '_' sorts ahead of 's', so "input_paddings" precedes "inputs" although its
  // tensor index is higher.
  EXPECT_THAT(keys, ElementsAre("encode", "decode_step"));
  std::vector<std::string> names;
  for (const auto& [name, index] : interpreter.signature_inputs("encode")) names.push_back(name);
  EXPECT_THAT(names, ElementsAre("input_paddings", "inputs"));
  EXPECT_EQ(interpreter.signature_inputs("encode").at("inputs"), 0u);
  EXPECT_TRUE(interpreter.signature_inputs("missing").empty());
  EXPECT_EQ(interpreter.GetSubgraphIndexFromSignature("decode_step"), 1);

  // interpreter.tensor() looks in subgraph 0, which is the graph of "encode"; tensors of the other
  // signature have to be fetched through subgraph(1).
  EXPECT_EQ(interpreter.input_tensor_by_signature("inputs", "encode"), interpreter.tensor(0));
  EXPECT_EQ(interpreter.input_tensor_by_signature("nope", "encode"), nullptr);
  EXPECT_EQ(interpreter.input_tensor_by_signature("inputs", "nope"), nullptr);
  Subgraph* step_graph = interpreter.subgraph(1);
  ASSERT_NE(step_graph, nullptr);
  EXPECT_EQ(interpreter.input_tensor_by_signature("time_step", "decode_step"),
            step_graph->tensor(0));
  // Allocates the second subgraph alone. The first one stays unallocated and is not needed for
  // this run.
  ASSERT_EQ(step_graph->AllocateTensors(), kTfLiteOk);
  float* in = interpreter.input_tensor_by_signature("time_step", "decode_step")->data.f;
  in[0] = 4;
  in[1] = 5;
  ASSERT_EQ(step_graph->Invoke(), kTfLiteOk);
  const TfLiteTensor* out = interpreter.output_tensor_by_signature("log_probs", "decode_step");
  EXPECT_FLOAT_EQ(out->data.f[0], 5.0f);
  EXPECT_FLOAT_EQ(out->data.f[1], 6.0f);

  // The same through a signature runner, with a resize of the second subgraph's input.
  SignatureRunner* runner = interpreter.GetSignatureRunner("decode_step");
  ASSERT_NE(runner, nullptr);
  // Asking again for the same key returns the same runner, so what is done through one pointer
  // shows through the other.
  EXPECT_EQ(interpreter.GetSignatureRunner("decode_step"), runner);
  EXPECT_EQ(interpreter.GetSignatureRunner("nope"), nullptr);
  // The range takes its begin and end from two calls, so input_names() has to return a reference
  // to one container rather than a fresh copy.
  EXPECT_THAT(std::vector<std::string>(runner->input_names().begin(), runner->input_names().end()),
              ElementsAre("time_step"));
  EXPECT_EQ(runner->ResizeInputTensor("nope", {1}), kTfLiteError);
  // The runner takes names instead of tensor indices and works on its own subgraph. A resize there
  // needs the runner's AllocateTensors, and must not change the shapes of the encoder graph.
  ASSERT_EQ(runner->ResizeInputTensor("time_step", {3}), kTfLiteOk);
  ASSERT_EQ(runner->AllocateTensors(), kTfLiteOk);
  float* x = runner->input_tensor("time_step")->data.f;
  x[0] = 1;
  x[1] = 2;
  x[2] = 3;
  ASSERT_EQ(runner->Invoke(), kTfLiteOk);
  const TfLiteTensor* y = runner->output_tensor("log_probs");
  EXPECT_THAT(IntArrayToVector(y->dims), ElementsAre(3));
  EXPECT_FLOAT_EQ(y->data.f[2], 4.0f);
  // The primary subgraph is untouched.
  EXPECT_THAT(IntArrayToVector(interpreter.tensor(0)->dims), ElementsAre(1));
}

TEST(InterpreterTest, KernelChecksAreReportedThroughTheContext) {
  TfliteModelWriter writer;
  const int sg = writer.AddSubgraph();
  const int a = writer.AddTensor(sg, Float("a", {1}));
  // This input would fail AddOnePrepare's type check as well, but the output count is checked
  // earlier, so the report shows the count: 2 outputs against 1.
  auto int_spec = Float("b", {1});
  int_spec.type = TensorType::INT32;
  const int b_in = writer.AddTensor(sg, int_spec);
  const int c = writer.AddTensor(sg, Float("c", {1}));
  const int d = writer.AddTensor(sg, Float("d", {1}));
  writer.AddCustomOperator(sg, "AddOne", {b_in}, {c, d});
  writer.SetInputs(sg, {a, b_in});
  writer.SetOutputs(sg, {c});
  const MutableOpResolver resolver = TestResolver();
  CapturingReporter reporter;
  Built b = Build(writer.Finish(), resolver, &reporter);
  ASSERT_NE(b.interpreter, nullptr);
  EXPECT_EQ(b.interpreter->AllocateTensors(), kTfLiteError);
  // Two layers contribute to the text: the macro gives the source file and the failed comparison,
  // and the interpreter adds the node's number and operator name. Both have to reach the reporter
  // the model was loaded with.
  EXPECT_THAT(reporter.All(), HasSubstr("interpreter_test.cc:"));
  EXPECT_THAT(reporter.All(), HasSubstr(" NumOutputs(node) != 1 (2 != 1)"));
  EXPECT_THAT(reporter.All(), HasSubstr("Node number 0 (AddOne) failed to prepare."));
}

TEST(InterpreterTest, EnsureConditionTextEndsWithWasNotTrue) {
  TfliteModelWriter writer;
  const int sg = writer.AddSubgraph();
  const int c = writer.AddTensor(sg, Float("c", {1}));
  // An operator without inputs passes the build, as its indices are all in range. It is the
  // kernel's own check that turns it down, when allocation prepares the node.
  writer.AddCustomOperator(sg, "AddOne", {}, {c});
  writer.SetOutputs(sg, {c});
  const MutableOpResolver resolver = TestResolver();
  CapturingReporter reporter;
  Built b = Build(writer.Finish(), resolver, &reporter);
  ASSERT_NE(b.interpreter, nullptr);
  EXPECT_EQ(b.interpreter->AllocateTensors(), kTfLiteError);
  EXPECT_THAT(reporter.All(),
              HasSubstr(" NumInputs(node) == 1 || NumInputs(node) == 2 was not true."));
}

// A node writing a constant, or reading its own output (a fuzzed concatenation grew its
// own input in Prepare and then read past it), is refused before any kernel runs.
TEST(InterpreterTest, RefusesOperatorsThatWriteConstantsOrReadTheirOwnOutput) {
  // x is added first in both variants, so the tensor complained about is number 1 either way. The
  // build accepts both models; the refusal comes from AllocateTensors.
  for (const bool constant : {true, false}) {
    SCOPED_TRACE(constant ? "constant" : "own output");
    TfliteModelWriter writer;
    const int sg = writer.AddSubgraph();
    const int x = writer.AddTensor(sg, Float("x", {2}));
    if (constant) {
      const int w = writer.AddConstTensor<float>(sg, "w", TensorType::FLOAT32, {2}, {1, 2});
      writer.AddCustomOperator(sg, "AddOne", {x}, {w});
    } else {
      const int y = writer.AddTensor(sg, Float("y", {2}));
      writer.AddCustomOperator(sg, "AddOne", {x, y}, {y});
    }
    writer.SetInputs(sg, {x});
    const MutableOpResolver resolver = TestResolver();
    CapturingReporter reporter;
    Built b = Build(writer.Finish(), resolver, &reporter);
    ASSERT_NE(b.interpreter, nullptr);
    EXPECT_EQ(b.interpreter->AllocateTensors(), kTfLiteError);
    EXPECT_THAT(reporter.All(), HasSubstr(constant
                                              ? "Node number 0 (AddOne) writes constant tensor 1."
                                              : "Node number 0 (AddOne) reads its own output "
                                                "tensor 1."));
  }
}

// Records each event as tag@node/subgraph, so the only operator of the small model appears as
// "AddOne@0/0".
class RecordingProfiler : public Profiler {
 public:
  uint32_t BeginEvent(const char* tag, EventType type, int64_t node, int64_t subgraph) override {
    events.push_back(std::string(tag) + "@" + std::to_string(node) + "/" +
                     std::to_string(subgraph));
    EXPECT_EQ(type, EventType::OPERATOR_INVOKE_EVENT);
    // The size is taken after the push, which numbers the handles from 1. EndEvent stores what it
    // is handed, so comparing the two lists shows that a begun event was closed with its own
    // handle.
    return static_cast<uint32_t>(events.size());
  }
  void EndEvent(uint32_t handle) override { ended.push_back(handle); }
  std::vector<std::string> events;
  std::vector<uint32_t> ended;
};

TEST(InterpreterTest, ProfilerSeesEveryOperatorUntilDetached) {
  const MutableOpResolver resolver = TestResolver();
  Built b = Build(AddOneModel(), resolver);
  ASSERT_NE(b.interpreter, nullptr);
  ASSERT_EQ(b.interpreter->AllocateTensors(), kTfLiteOk);
  RecordingProfiler profiler;
  b.interpreter->SetProfiler(&profiler);
  ASSERT_EQ(b.interpreter->Invoke(), kTfLiteOk);
  b.interpreter->SetProfiler(nullptr);
  // A second run after the profiler is detached; the lists checked next must still hold one event,
  // from the first run only.
  ASSERT_EQ(b.interpreter->Invoke(), kTfLiteOk);
  EXPECT_THAT(profiler.events, ElementsAre("AddOne@0/0"));
  EXPECT_THAT(profiler.ended, ElementsAre(1u));
  profiling::NoopProfiler noop;
  b.interpreter->SetProfiler(&noop);
  EXPECT_EQ(b.interpreter->Invoke(), kTfLiteOk);
}

TEST(InterpreterTest, ThreadsAndSharedCpuBackendContext) {
  const MutableOpResolver resolver = TestResolver();
  Built b = Build(AddOneModel(), resolver);
  ASSERT_NE(b.interpreter, nullptr);
  ExternalCpuBackendContext cpu;
  // The interpreter is given the address of a context the caller owns, and a thread count set on
  // the interpreter afterwards is passed on to that context.
  b.interpreter->SetExternalContext(kTfLiteCpuBackendContext, &cpu);
  EXPECT_EQ(b.interpreter->GetExternalContext(kTfLiteCpuBackendContext), &cpu);
  EXPECT_EQ(b.interpreter->SetNumThreads(1), kTfLiteOk);
  EXPECT_EQ(cpu.max_num_threads(), 1);
  // A count below the accepted range is refused as a whole, so the 1 set earlier stays in force.
  EXPECT_EQ(b.interpreter->SetNumThreads(-2), kTfLiteError);
  EXPECT_EQ(b.interpreter->num_threads(), 1);
}

TEST(InterpreterTest, ReleasesDynamicIntermediatesWhenAsked) {
  auto dyn_model = [] {
    TfliteModelWriter writer;
    const int sg = writer.AddSubgraph();
    const int x = writer.AddTensor(sg, Float("x", {2}));
    const int mid = writer.AddTensor(sg, Float("mid", {2}));
    const int y = writer.AddTensor(sg, Float("y", {2}));
    writer.AddCustomOperator(sg, "Dyn", {x}, {mid});
    writer.AddCustomOperator(sg, "Dyn", {mid}, {y});
    writer.SetInputs(sg, {x});
    writer.SetOutputs(sg, {y});
    return writer.Finish();
  };
  const MutableOpResolver resolver = TestResolver();
  for (bool release : {false, true}) {
    SCOPED_TRACE(release);
    Built b = Build(dyn_model(), resolver);
    ASSERT_NE(b.interpreter, nullptr);
    InterpreterOptions options;
    options.SetEnsureDynamicTensorsAreReleased(release);
    // Applied before allocation, so the choice already holds for the first run. Tensor 1 is mid,
    // whose last reader is the second Dyn node.
    ASSERT_EQ(b.interpreter->ApplyOptions(&options), kTfLiteOk);
    ASSERT_EQ(b.interpreter->AllocateTensors(), kTfLiteOk);
    b.interpreter->typed_input_tensor<float>(0)[0] = 7.0f;
    ASSERT_EQ(b.interpreter->Invoke(), kTfLiteOk);
    EXPECT_EQ(b.interpreter->tensor(1)->allocation_type, kTfLiteDynamic);
    // Without the option mid keeps its block after the run, with it the pointer is null. The
    // tensor still counts as dynamic in both cases; only its memory goes.
    EXPECT_EQ(b.interpreter->tensor(1)->data.raw == nullptr, release);
    ASSERT_NE(b.interpreter->tensor(2)->data.raw, nullptr);  // outputs stay
    EXPECT_FLOAT_EQ(b.interpreter->typed_output_tensor<float>(0)[0], 7.0f);
  }
}

// n[1] -> Repeat -> mid (dynamic) -> AddOne -> a -> AddOne -> y: past the dynamic mid the
// two AddOne nodes are prepared when they first run; a mid that grows in a later run must
// not have them write past the end of outputs of the earlier size.
TEST(InterpreterTest, NodesReadingATensorResizedWhileInvokingArePreparedAgain) {
  const MutableOpResolver resolver = TestResolver();
  CapturingReporter reporter;
  Built b = Build(RepeatThenAddOnes(2), resolver, &reporter);
  ASSERT_NE(b.interpreter, nullptr);
  Interpreter& interpreter = *b.interpreter;
  ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk);
  // Cleared after the allocation, so only preparations made during runs are counted. Repeat uses
  // DynPrepare, which does not touch the counter.
  g_prepare_calls = 0;
  for (const int size : {1, 64, 64, 3}) {
    SCOPED_TRACE(size);
    interpreter.typed_input_tensor<float>(0)[0] = static_cast<float>(size);
    ASSERT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.All();
    const TfLiteTensor* out = interpreter.output_tensor(0);
    ASSERT_THAT(IntArrayToVector(out->dims), ElementsAre(size));
    // Repeat fills mid with its size and two AddOne nodes add 1 each, so size 64 ends in 66.
    // Checking the last element shows that the whole length was computed.
    EXPECT_FLOAT_EQ(out->data.f[size - 1], static_cast<float>(size + 2));
    // Grown or not, blocks start at a cache line, so that kernels split rows alike.
    for (int t = 0; t < 4; ++t) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(interpreter.tensor(t)->data.raw) % 64, 0u) << t;
    }
  }
  // Prepared on the first run (past a dynamic tensor, the shapes are known only then), then
  // again only when the shape changed: 64 once, 3 once; two nodes each.
  EXPECT_EQ(g_prepare_calls, 6);

  // A re-preparation that fails stops the run; the next run prepares the node again, for
  // its own shapes, with or without an allocation between them (which prepares nothing past
  // the dynamic tensor, still holding the failed run's elements).
  g_prepare_limit = 8;
  // Old messages are dropped before each run, so a failure found in the reporter belongs to the
  // run just made.
  auto run = [&](float value) {
    reporter.messages.clear();
    interpreter.typed_input_tensor<float>(0)[0] = value;
    return interpreter.Invoke();
  };
  for (const bool allocate : {false, true}) {
    SCOPED_TRACE(allocate);
    // 9 is one element above the limit and 64 far above it, so mid is resized but node 1, its
    // first reader, refuses to be prepared. The run with 2 that follows must not meet leftovers of
    // that size: it gives 2 + 1 + 1 = 4.
    EXPECT_EQ(run(allocate ? 64.0f : 9.0f), kTfLiteError);
    EXPECT_THAT(reporter.All(), HasSubstr("Node number 1 (AddOne) failed to prepare."));
    if (allocate) {
      ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk) << reporter.All();
    }
    ASSERT_EQ(run(2.0f), kTfLiteOk) << reporter.All();
    EXPECT_THAT(IntArrayToVector(interpreter.output_tensor(0)->dims), ElementsAre(2));
    EXPECT_FLOAT_EQ(interpreter.typed_output_tensor<float>(0)[1], 4.0f);
  }
  // The limit is global, so later tests would have their models refused if it stayed at 8.
  g_prepare_limit = 1 << 30;
}

// n[1] -> Repeat -> mid (dynamic) -> AddOne -> y, with flag[1] -> FailIfPositive between
// them: a run that resizes mid and fails before AddOne leaves AddOne prepared for the old
// shape, and the next run, resizing mid to that same new shape, must still prepare it again.
TEST(InterpreterTest, AFailedRunLeavesTheReadersOfWhatItResizedToBePreparedAgain) {
  TfliteModelWriter writer;
  const int sg = writer.AddSubgraph();
  const int n = writer.AddTensor(sg, Float("n", {1}));
  const int flag = writer.AddTensor(sg, Float("flag", {1}));
  const int mid = writer.AddTensor(sg, Float("mid", {1}));
  const int checked = writer.AddTensor(sg, Float("checked", {1}));
  const int y = writer.AddTensor(sg, Float("y", {1}));
  writer.AddCustomOperator(sg, "Repeat", {n}, {mid});
  // Nodes run in the order they are added. This one shares no tensor with the other two, and its
  // place between them is the point: mid is already resized when it fails, and AddOne has not yet
  // run.
  writer.AddCustomOperator(sg, "FailIfPositive", {flag}, {checked});
  writer.AddCustomOperator(sg, "AddOne", {mid}, {y});
  writer.SetInputs(sg, {n, flag});
  writer.SetOutputs(sg, {y, checked});
  const MutableOpResolver resolver = TestResolver();
  CapturingReporter reporter;
  Built b = Build(writer.Finish(), resolver, &reporter);
  ASSERT_NE(b.interpreter, nullptr);
  Interpreter& interpreter = *b.interpreter;
  ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk);
  // In the second run mid grows to 64 and the run stops while y still has one element. In the
  // third mid keeps its 64, so comparing it only with the run before would find no change, and
  // AddOne would write 64 values into room for one. The runs of size 2 repeat this after two
  // failures in a row.
  for (const auto& [size, fail] : {std::pair{1, false}, {64, true}, {64, false}, {64, false},
                                   {2, true}, {2, true}, {2, false}}) {
    SCOPED_TRACE(::testing::Message() << size << (fail ? " failing" : ""));
    interpreter.typed_input_tensor<float>(0)[0] = static_cast<float>(size);
    interpreter.typed_input_tensor<float>(1)[0] = fail ? 1.0f : 0.0f;
    if (fail) {
      EXPECT_EQ(interpreter.Invoke(), kTfLiteError);
      EXPECT_THAT(reporter.messages.back(), HasSubstr("Node number 1 (FailIfPositive) failed"));
      continue;
    }
    ASSERT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.All();
    const TfLiteTensor* out = interpreter.output_tensor(0);
    ASSERT_THAT(IntArrayToVector(out->dims), ElementsAre(size));
    EXPECT_FLOAT_EQ(out->data.f[size - 1], static_cast<float>(size + 1));
  }
}

// x[n], y[n] -> y + the first n elements of a table, n counted from x's elements: the
// slice's shape is known only while invoking, as the positions of the transformer graphs
// are. After a resize, the allocation must not prepare the sum with the slice of the run
// before (of the old length), and a sum whose operands disagree fails when it runs.
std::string FirstRowsModel() {
  TfliteModelWriter writer;
  const int sg = writer.AddSubgraph();
  GraphBuilder g(&writer, sg);
  const int x = g.Tensor("x", TensorType::FLOAT32, {3});
  const int y = g.Tensor("y", TensorType::FLOAT32, {3});
  // x * 0 + 1 gives a 1 for each element of x, and summing them gives its length as a value
  // instead of a shape. A length of 5 thus becomes the slice size {5}, known only once these nodes
  // have run.
  const int ones = g.Add(g.Mul(x, g.ConstFloat({1}, {0.0f})), g.ConstFloat({1}, {1.0f}));
  const int n = g.Reshape(g.Cast(g.Sum(ones, {0}), TensorType::INT32), {1}, TensorType::INT32);
  // Six entries limit how long x may be: a slice of 7 has nothing to take its last element from
  // and fails when it is invoked.
  const int table = g.ConstFloat({6}, {10, 20, 30, 40, 50, 60});
  const int out = g.Add(y, g.Slice(table, g.ConstInt({1}, {0}), n), "out");
  writer.SetInputs(sg, {x, y});
  writer.SetOutputs(sg, {out});
  return writer.Finish();
}

TEST(InterpreterTest, InputsOfAnotherLengthPassADataDependentShape) {
  // The graph is made of builtin operators, so the test resolver with its custom kernels would not
  // do.
  const ops::builtin::BuiltinOpResolver resolver;
  CapturingReporter reporter;
  Built b = Build(FirstRowsModel(), resolver, &reporter);
  ASSERT_NE(b.interpreter, nullptr);
  Interpreter& interpreter = *b.interpreter;
  struct Case {
    int x_length, y_length;
    const char* error;  // null: the run succeeds
  };
  // Lengths grow and shrink between runs, and each failing case is followed by a good one to show
  // that the interpreter recovers. With 4 and 6 the slice gives 4 elements against a y of 6, which
  // ADD cannot combine. With 7 and 7 the table itself is too short.
  for (const Case& c : std::vector<Case>{{3, 3, nullptr},
                                         {5, 5, nullptr},
                                         {2, 2, nullptr},
                                         {4, 6, "Node number 6 (ADD) failed to prepare."},
                                         {6, 6, nullptr},
                                         {7, 7, "Node number 5 (SLICE) failed to invoke."},
                                         {4, 4, nullptr}}) {
    SCOPED_TRACE(::testing::Message() << c.x_length << ", " << c.y_length);
    reporter.messages.clear();
    // ResizeInputTensor wants a tensor index, so the position is looked up in inputs();
    // typed_input_tensor further down takes the position itself.
    ASSERT_EQ(interpreter.ResizeInputTensor(interpreter.inputs()[0], {c.x_length}), kTfLiteOk);
    ASSERT_EQ(interpreter.ResizeInputTensor(interpreter.inputs()[1], {c.y_length}), kTfLiteOk);
    // Allocation has to succeed even for lengths that cannot work, since the slice's shape is not
    // known yet; the error belongs to Invoke.
    ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk) << reporter.All();
    for (int i = 0; i < c.x_length; ++i) interpreter.typed_input_tensor<float>(0)[i] = 0.0f;
    for (int i = 0; i < c.y_length; ++i) interpreter.typed_input_tensor<float>(1)[i] = i;
    if (c.error != nullptr) {
      EXPECT_EQ(interpreter.Invoke(), kTfLiteError);
      EXPECT_THAT(reporter.All(), HasSubstr(c.error));
      continue;
    }
    ASSERT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.All();
    const TfLiteTensor* out = interpreter.output_tensor(0);
    ASSERT_THAT(IntArrayToVector(out->dims), ElementsAre(c.y_length));
    // y holds i and the table 10 * (i + 1), so element 2 is 2 + 30 = 32.
    for (int i = 0; i < c.y_length; ++i) EXPECT_FLOAT_EQ(out->data.f[i], i + 10.0f * (i + 1));
  }
}

TEST(FlatBufferModelTest, LoadsFromFileAndRefusesMissingFiles) {
  lexora::testing::TempDir dir;
  const std::string path = dir.WriteFile("m.tflite", AddOneModel());
  CapturingReporter reporter;
  auto model = FlatBufferModel::VerifyAndBuildFromFile(path.c_str(), nullptr, &reporter);
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(model->initialized());
  EXPECT_EQ(model->GetModel()->subgraphs()->size(), 1u);
  const std::string missing = path + ".missing";
  // The file name is derived from one in a fresh temporary directory, so nothing exists under it.
  // The loader answers with null and a message.
  EXPECT_EQ(FlatBufferModel::BuildFromFile(missing.c_str(), &reporter), nullptr);
  EXPECT_THAT(reporter.All(), HasSubstr("Could not open"));
}

// ---- Malformed models: each fault is a reported failure, never a crash. ----

// The writer always writes consistent operator codes, so this one is built by hand.
std::string OpcodeIndexOutOfRange() {
  // The operator refers to code 4 while the model is given no operator codes at all. Everything
  // else is well formed, so the verifier accepts it and the builder has to notice. Strings,
  // vectors and child tables are created before the table that holds them, as FlatBuffers does not
  // allow nesting.
  flatbuffers::FlatBufferBuilder fbb;
  std::vector<flatbuffers::Offset<::tflite::Tensor>> tensors = {
      CreateTensor(fbb, fbb.CreateVector(std::vector<int32_t>{1}), TensorType::FLOAT32)};
  std::vector<flatbuffers::Offset<Operator>> ops = {
      CreateOperator(fbb, 4, fbb.CreateVector(std::vector<int32_t>{0}),
                     fbb.CreateVector(std::vector<int32_t>{0}))};
  std::vector<flatbuffers::Offset<SubGraph>> subgraphs = {
      CreateSubGraph(fbb, fbb.CreateVector(tensors), 0, 0, fbb.CreateVector(ops))};
  std::vector<flatbuffers::Offset<::tflite::Buffer>> buffers = {CreateBuffer(fbb)};
  FinishModelBuffer(fbb, CreateModel(fbb, 3, 0, fbb.CreateVector(subgraphs), 0,
                                     fbb.CreateVector(buffers)));
  // Copied out because the builder frees its memory on return. The length is passed along since
  // the data contains zero bytes.
  return std::string(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
}

// A model whose constant lives after the flatbuffer, addressed by Buffer.offset/size, as
// writers store weights of very large models. offset_delta moves the stored offset.
std::string ModelWithExternalBuffer(int64_t offset_delta, uint64_t size) {
  const std::vector<float> weights = {1.0f, 2.0f, 3.0f};
  std::string bytes;
  // FlatBuffers leaves out a field that equals its default of 0, which would make the first pass
  // shorter than the second. The same goes for the sum with offset_delta, so a delta that brings
  // it to 0 in either pass would spoil the layout.
  uint64_t offset = 16;  // non-zero, so that the first pass writes the field too
  // Two passes: the first learns the flatbuffer's size, the second stores the offset.
  for (int pass = 0; pass < 2; ++pass) {
    flatbuffers::FlatBufferBuilder fbb;
    std::vector<flatbuffers::Offset<::tflite::Tensor>> tensors = {
        CreateTensor(fbb, fbb.CreateVector(std::vector<int32_t>{3}), TensorType::FLOAT32, 1,
                     fbb.CreateString("w"))};
    std::vector<flatbuffers::Offset<SubGraph>> subgraphs = {
        CreateSubGraph(fbb, fbb.CreateVector(tensors), fbb.CreateVector(std::vector<int32_t>{}),
                       fbb.CreateVector(std::vector<int32_t>{0}))};
    std::vector<flatbuffers::Offset<::tflite::Buffer>> buffers = {
        CreateBuffer(fbb),
        CreateBuffer(fbb, 0, static_cast<uint64_t>(static_cast<int64_t>(offset) + offset_delta),
                     size)};
    FinishModelBuffer(fbb, CreateModel(fbb, 3, 0, fbb.CreateVector(subgraphs), 0,
                                       fbb.CreateVector(buffers)));
    bytes.assign(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
    // Rounds up to a multiple of 16, for example 200 to 208, which places the floats on a 16-byte
    // boundary of the file. The padded size is then the offset at which the weights are appended.
    bytes.resize((bytes.size() + 15) / 16 * 16, '\0');
    offset = bytes.size();
  }
  bytes.append(reinterpret_cast<const char*>(weights.data()), sizeof(float) * weights.size());
  return bytes;
}

TEST(FlatBufferModelTest, ReadsBuffersStoredAfterTheFlatbuffer) {
  // Empty, since the model has a tensor and no operators to resolve.
  const MutableOpResolver resolver;
  Built b = Build(ModelWithExternalBuffer(0, 12), resolver);
  ASSERT_NE(b.interpreter, nullptr);
  const TfLiteTensor* w = b.interpreter->tensor(0);
  EXPECT_EQ(w->allocation_type, kTfLiteMmapRo);
  ASSERT_EQ(w->bytes, 12u);
  EXPECT_FLOAT_EQ(w->data.f[2], 3.0f);
  // The file ends right after the 12 bytes of weights. An offset 8 too far or a size of 16 runs
  // past that end, and an offset 1 << 20 too far starts beyond it. With the largest 64-bit size,
  // offset plus size wraps round to offset - 1, so a plain comparison of the sum would let it
  // through.
  for (auto [offset_delta, size] : {std::pair<int64_t, uint64_t>{8, 12}, {0, 16},
                                    {0, ~uint64_t{0}}, {1 << 20, 12}}) {
    CapturingReporter reporter;
    Built bad = Build(ModelWithExternalBuffer(offset_delta, size), resolver, &reporter);
    EXPECT_EQ(bad.interpreter, nullptr);
    EXPECT_THAT(reporter.All(), HasSubstr("Buffer 1 lies outside the model file"));
  }
}

// One damaged model and the stage expected to refuse it. The bytes come from a function, so each
// model is made only when its turn comes, and `message` need only be part of what is reported.
struct CorruptionCase {
  const char* name;
  std::function<std::string()> make;
  bool model_fails;  // true: the model is refused; false: the interpreter build is
  const char* message;
};

std::string WithTensorBuffer(uint32_t buffer, std::vector<int32_t> shape, size_t bytes) {
  TfliteModelWriter writer;
  const int sg = writer.AddSubgraph();
  auto spec = Float("w", std::move(shape));
  const uint32_t index = writer.AddBuffer(std::vector<uint8_t>(bytes, 0));
  // A `buffer` of 1 stands for the buffer just added, whatever index the writer gave it; any other
  // number is stored as it is, which lets a case name one that does not exist, such as 9.
  spec.buffer = buffer == 1 ? index : buffer;
  writer.AddTensor(sg, spec);
  return writer.Finish();
}

// `bytes` with the length prefix of the one vector or string that starts with `pattern`
// (its length, then its first bytes) made `length`; "" unless the pattern occurs once.
std::string WithLength(std::string bytes, std::string_view pattern, uint32_t length) {
  const size_t at = bytes.find(pattern);
  // A second match would leave it open which field is being damaged, so the pattern has to be
  // unique. Searching again from at + 1 also finds a match that overlaps the first.
  if (at == std::string::npos || bytes.find(pattern, at + 1) != std::string::npos) return "";
  // FlatBuffers stores lengths as 32-bit little-endian numbers, so the lowest byte goes first: 99
  // becomes 63 00 00 00 in hexadecimal.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(length >> (8 * i));
  return bytes;
}

TEST(CorruptModelTest, EveryFaultIsReported) {
  const std::vector<CorruptionCase> cases = {
      {"truncated", [] { std::string s = AddOneModel(); return s.substr(0, s.size() / 2); },
       true, "not a valid Flatbuffer"},
      {"wrong identifier",
       [] { std::string s = AddOneModel(); s[4] = 'X'; return s; }, true, "identifier"},
      {"tiny", [] { return std::string("TFL3"); }, true, "not a valid Flatbuffer"},
      {"garbage offsets",
       [] { std::string s = AddOneModel(); s[0] = '\xff'; s[1] = '\xff'; return s; }, true,
       "not a valid Flatbuffer buffer: the root offset does not verify."},
      // A verifier refusal names the first part that fails, with a tensor's name.
      {"tensor shape past the end",
       [] {
         // A shape of [7] is stored as the count 1 followed by the value 7. With the usual width
         // of 2 the bytes would match the shape of x too and the pattern would not be unique. The
         // string is built with an explicit length because it contains zero bytes.
         return WithLength(AddOneModel("y_out", 7), std::string("\1\0\0\0\7\0\0\0", 8),
                           0x10000000);
       },
       true, "not a valid Flatbuffer buffer: subgraph 0 tensor 1 (\"y_out\") does not verify."},
      {"tensor name past the end",
       [] { return WithLength(AddOneModel("y_out", 7), std::string("\5\0\0\0y_out", 9), 99); },
       true, "subgraph 0 tensor 1 does not verify."},
      {"operator code past the end",
       [] { return WithLength(AddOneModel(), std::string("\6\0\0\0AddOne", 10), 1 << 30); },
       true, "operator code 0 does not verify."},
      {"signature key past the end",
       [] {
         // 0x0f is 15, the length of the key, and 19 is that text plus its 4 length bytes.
         return WithLength(AddOneModel(), std::string("\x0f\0\0\0serving_default", 19), 1 << 30);
       },
       true, "signature 0 does not verify."},
      {"buffer past the end",
       [] {
         // 13 zero bytes are stored behind the length 0x0d, so the pattern is that length and the
         // first 4 of them. The buffer is also too small for [4] floats, but the verifier refuses
         // the file before sizes are compared with shapes.
         return WithLength(WithTensorBuffer(1, {4}, 13), std::string("\x0d\0\0\0\0\0\0\0", 8),
                           1 << 30);
       },
       true, "buffer 1 does not verify."},
      {"builtin missing from the resolver",
       [] {
         TfliteModelWriter writer;
         const int sg = writer.AddSubgraph();
         const int x = writer.AddTensor(sg, Float("x", {1}));
         // x is both input and output, which would be refused at allocation. The build does not
         // get that far, because it cannot resolve the operator.
         writer.AddOperator(sg, BuiltinOperator::ADD, {x, x}, {x});
         return writer.Finish();
       },
       false, "Didn't find op for builtin opcode 'ADD' version '1'"},
      {"opcode index out of range", OpcodeIndexOutOfRange, false,
       "Missing registration for opcode_index 4"},
      {"tensor index out of range",
       [] {
         TfliteModelWriter writer;
         const int sg = writer.AddSubgraph();
         const int x = writer.AddTensor(sg, Float("x", {1}));
         writer.AddCustomOperator(sg, "AddOne", {x}, {5});
         return writer.Finish();
       },
       false, "Output tensor index 5 of node 0 out of range"},
      {"input tensor index out of range",
       [] {
         TfliteModelWriter writer;
         const int sg = writer.AddSubgraph();
         const int x = writer.AddTensor(sg, Float("x", {1}));
         // -7 rather than -1, because TensorFlow Lite uses -1 to mark an optional input that is
         // left out.
         writer.AddCustomOperator(sg, "AddOne", {-7}, {x});
         return writer.Finish();
       },
       false, "Input tensor index -7 of node 0 out of range"},
      {"subgraph input out of range",
       [] {
         TfliteModelWriter writer;
         const int sg = writer.AddSubgraph();
         writer.AddTensor(sg, Float("x", {1}));
         writer.SetInputs(sg, {3});
         return writer.Finish();
       },
       false, "Input tensor index 3 out of range"},
      {"buffer too small", [] { return WithTensorBuffer(1, {4}, 12); }, false,
       "needs 16 bytes but the buffer holds 12"},
      {"buffer index out of range", [] { return WithTensorBuffer(9, {4}, 16); }, false,
       "refers to buffer 9"},
      {"negative dimension", [] { return WithTensorBuffer(0, {-2}, 1); }, false,
       "Subgraph 0: Tensor 0 \"w\" has negative dimension -2"},
      {"unknown custom op",
       [] {
         TfliteModelWriter writer;
         const int sg = writer.AddSubgraph();
         const int x = writer.AddTensor(sg, Float("x", {1}));
         writer.AddCustomOperator(sg, "Nope", {x}, {x});
         return writer.Finish();
       },
       false, "Didn't find custom operator 'Nope' version 1"},
      {"unknown builtin code",
       [] {
         TfliteModelWriter writer;
         const int sg = writer.AddSubgraph();
         const int x = writer.AddTensor(sg, Float("x", {1}));
         // A code the resolver has no name for is still reported, with UNKNOWN in place of the
         // name.
         writer.AddOperator(sg, static_cast<BuiltinOperator>(250), {x}, {x});
         return writer.Finish();
       },
       false, "Didn't find op for builtin opcode 'UNKNOWN' version '1'"},
      {"signature tensor out of range",
       [] {
         TfliteModelWriter writer;
         const int sg = writer.AddSubgraph();
         writer.AddTensor(sg, Float("x", {1}));
         writer.AddSignature("s", sg, {{"x", 4}}, {});
         return writer.Finish();
       },
       false, "Signature 's' has an invalid tensor entry"},
      {"signature subgraph out of range",
       [] {
         TfliteModelWriter writer;
         const int sg = writer.AddSubgraph();
         writer.AddTensor(sg, Float("x", {1}));
         writer.AddSignature("s", 3, {}, {});
         return writer.Finish();
       },
       false, "refers to subgraph 3"},
      {"no subgraph", [] { return TfliteModelWriter().Finish(); }, false, "No subgraph"},
  };
  const MutableOpResolver resolver = TestResolver();
  for (const CorruptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    CapturingReporter reporter;
    // Held in a variable through the whole iteration, because the model is built over this memory
    // and the builder reads it afterwards.
    const std::string bytes = c.make();
    auto model = FlatBufferModel::VerifyAndBuildFromBuffer(bytes.data(), bytes.size(), nullptr,
                                                           &reporter);
    if (c.model_fails) {
      EXPECT_EQ(model, nullptr);
    } else {
      ASSERT_NE(model, nullptr);
      // Starts from an existing interpreter, so the null check below proves that a failed build
      // clears the pointer; beginning with null would show nothing.
      std::unique_ptr<Interpreter> interpreter = std::make_unique<Interpreter>();
      EXPECT_EQ(InterpreterBuilder(*model, resolver)(&interpreter), kTfLiteError);
      EXPECT_EQ(interpreter, nullptr);
    }
    EXPECT_THAT(reporter.All(), HasSubstr(c.message));
  }
}

// The changes follow a fixed pattern, so a failure can be repeated: each byte of a good model is
// altered with three masks, which flip its lowest bit, its highest bit or all eight. No result is
// checked, as a changed byte may well leave a model that works; the test passes by reaching its
// end.
TEST(CorruptModelTest, RandomByteFlipsNeverCrash) {
  const std::string good = AddOneModel();
  const MutableOpResolver resolver = TestResolver();
  CapturingReporter reporter;
  for (size_t i = 0; i < good.size(); ++i) {
    for (unsigned char flip : {0x01, 0x80, 0xff}) {
      std::string bytes = good;
      bytes[i] = static_cast<char>(bytes[i] ^ flip);
      auto model = FlatBufferModel::VerifyAndBuildFromBuffer(bytes.data(), bytes.size(), nullptr,
                                                             &reporter);
      // Each stage needs the one before it to have succeeded, so a refused model ends its round
      // here and the next change is tried.
      if (model == nullptr) continue;
      std::unique_ptr<Interpreter> interpreter;
      if (InterpreterBuilder(*model, resolver)(&interpreter) != kTfLiteOk) continue;
      if (interpreter->AllocateTensors() != kTfLiteOk) continue;
      // The status is ignored on purpose of the loop: success and error are both acceptable
      // outcomes for a model that got this far.
      interpreter->Invoke();
    }
  }
}

}  // namespace
}  // namespace tflite
