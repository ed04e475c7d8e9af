/*
 * Checks block editing, ordering, validation and debug output, along with the binding of values to
 * commands, on stub commands that are never evaluated. The fixture owns values, an arena and a
 * block; Add appends a command, binds its inputs and gives it freshly numbered outputs, so names
 * such as %v0 follow creation order within a test. Order reads the list and Ordinals reads the
 * stored numbers without renumbering, which lets a test see stale ordinals before an order query
 * or Validate refreshes them.
 */
#include "quorrel/device/inference/ir/block.h"

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "base/string_stream.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/ir/command.h"
#include "quorrel/device/inference/ir/value.h"
#include "quorrel/device/inference/testing/fake_driver.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A command of any type with any number of slots whose side effects can be switched off.
template <Command::Type T>
class Stub : public Command {
 public:
  // AppendCommand reads the type from here, so each stub passes for the command it names in checks
  // such as the store test of EraseCommandIfUnused.
  static constexpr Type kType = T;
  using Command::Command;

  bool HasSideEffects() const override { return side_effects; }
  absl::Status Evaluate(DeviceQueue*) const override { return absl::OkStatus(); }

  // On by default; the golden test clears it to get the no-op forms of the output.
  bool side_effects = true;
};
using LoadStub = Stub<Command::kLoad>;
using StoreStub = Stub<Command::kStore>;
using IdentityStub = Stub<Command::kIdentity>;
using SplitStub = Stub<Command::kSplit>;

class BlockTest : public ::testing::Test {
 protected:
  // The id is the index in values_, taken before the push, so the first value is 0.
  Value* NewValue(TensorAttr attr = TensorAttr(DataType::kFloat32, Shape({2, 3}))) {
    values_.push_back(std::make_unique<Value>(static_cast<int>(values_.size()), attr));
    return values_.back().get();
  }
  // A command of type T reading `inputs` and defining `outputs` new values.
  template <typename T>
  T* Add(std::vector<Value*> inputs, int outputs, Block* block = nullptr) {
    // A null block selects the fixture's own.
    block = block ? block : &block_;
    T* command = *block->template AppendCommand<T>(static_cast<int>(inputs.size()), outputs);
    for (size_t i = 0; i < inputs.size(); ++i) command->set_input(static_cast<int>(i), inputs[i]);
    // Outputs come from NewValue instead of a ValueAllocator, which is why test blocks can be
    // built with a null one.
    for (int i = 0; i < outputs; ++i) command->set_output(i, NewValue());
    return command;
  }
  std::vector<Command*> Order(const Block& block) {
    std::vector<Command*> order;
    for (Command* command : block.commands()) order.push_back(command);
    return order;
  }
  std::vector<int> Ordinals(const Block& block) {
    std::vector<int> ordinals;
    for (Command* command : block.commands()) ordinals.push_back(command->ordinal());
    return ordinals;
  }

  // Values outlive the blocks, whose destruction unbinds them.
  std::vector<std::unique_ptr<Value>> values_;
  // Declared ahead of block_ so it is destroyed after it: the block's destructor deletes its
  // commands through this arena.
  lexora::Arena arena_;
  Block block_{&arena_, nullptr, 0};
};

TEST(CommandTypeTest, TypeTexts) {
  const char* texts[] = {"load",  "store",          "discard", "constant", "identity",
                         "bitcast", "cast",         "reshape", "gather",   "scatter_update",
                         "concat",  "split",        "stack",   "unstack",  "dispatch",
                         "print",   "signal_events", "wait_events"};
  // Enumerators are cast from their index, so reordering them or inserting one breaks the matching
  // text here.
  for (int i = 0; i < 18; ++i) {
    EXPECT_STREQ(Command::TypeToString(static_cast<Command::Type>(i)), texts[i]) << i;
  }
  // Values just outside the range on either side give the text of type 0.
  EXPECT_STREQ(Command::TypeToString(static_cast<Command::Type>(18)), "load");
  EXPECT_STREQ(Command::TypeToString(static_cast<Command::Type>(-1)), "load");
}

std::string Json(const Block& block) {
  std::string text;
  lexora::StringOutputStream stream(&text);
  block.SerializeDebugJson(stream);
  stream.flush();
  return text;
}

TEST_F(BlockTest, EmptyBlockForms) {
  EXPECT_TRUE(block_.Validate().ok());
  EXPECT_EQ(block_.DebugString(), "block0:\n");
  EXPECT_EQ(block_.DebugStringShort(), "block0:");
  EXPECT_EQ(Json(block_), "{\"commands\": [\n]}");
}

TEST_F(BlockTest, GoldenDebugTextAndJson) {
  testing::FakeDriver driver("q", 1);
  Command* load = Add<LoadStub>({}, 1);
  auto* identity = Add<IdentityStub>({load->output(0)}, 1);
  // Turns the identity into a dot after load's line in the short form, a //NO-OP// mark in the
  // long form, and a JSON entry without sideEffects.
  identity->side_effects = false;
  Command* split = Add<SplitStub>({identity->output(0)}, 2);
  // A placement shows in parentheses and a queue in brackets, padded to at least four characters;
  // the six of fake:1 widen the field.
  split->set_placement(DevicePlacement::FromString("fake:1"));
  Command* store = Add<StoreStub>({split->output(0), split->output(1)}, 0);
  store->set_device_queue(driver.dispatch_queues()[0]);

  EXPECT_EQ(block_.DebugStringShort(),
            "block0:\n"
            "  (    ) %v0.f32 = load().\n"
            "  (fake:1) (%v2.f32, %v3.f32) = split(%v1.f32)\n"
            "  [  q0] store(%v2.f32, %v3.f32)");
  EXPECT_EQ(block_.DebugString(),
            "block0:\n"
            "(    ) %v0.f32 = load()\n"
            "  out[0]: %v0.f32 {float32 [2,3]}\n"
            "(    ) %v1.f32 = identity(%v0.f32) //NO-OP//\n"
            "   in[0]: %v0.f32 {float32 [2,3]}\n"
            "  out[0]: %v1.f32 {float32 [2,3]}\n"
            "(fake:1) (%v2.f32, %v3.f32) = split(%v1.f32)\n"
            "   in[0]: %v1.f32 {float32 [2,3]}\n"
            "  out[0]: %v2.f32 {float32 [2,3]}\n"
            "  out[1]: %v3.f32 {float32 [2,3]}\n"
            "[  q0] store(%v2.f32, %v3.f32)\n"
            "   in[0]: %v2.f32 {float32 [2,3]}\n"
            "   in[1]: %v3.f32 {float32 [2,3]}\n");

  // Ids are addresses: check they differ, then compare the rest.
  std::string json = Json(block_);
  std::regex id("\"id\": \"([0-9]+)\"");
  std::vector<std::string> ids;
  for (std::sregex_iterator it(json.begin(), json.end(), id), end; it != end; ++it) {
    ids.push_back((*it)[1]);
  }
  // One id per command; values are identified by ordinal instead, so they add none.
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids[0], std::to_string(reinterpret_cast<uintptr_t>(load)));
  EXPECT_NE(ids[1], ids[2]);
  const std::string attr = "{\"dataType\": \"float32\", \"shape\": [2,3]}";
  // Masking the ids leaves text that is the same on every run. Inputs refer to values by the
  // ordinal listed with the outputs.
  EXPECT_EQ(std::regex_replace(json, id, "\"id\": \"#\""),
            "{\"commands\": [\n"
            "{\"outputs\": [{\"ordinal\": 0, \"attr\": " + attr + "}], \"id\": \"#\", "
            "\"type\": \"load\", \"sideEffects\": true},\n"
            "{\"inputs\": [0], \"outputs\": [{\"ordinal\": 1, \"attr\": " + attr + "}], "
            "\"id\": \"#\", \"type\": \"identity\"},\n"
            "{\"inputs\": [1], \"outputs\": [{\"ordinal\": 2, \"attr\": " + attr + "}, "
            "{\"ordinal\": 3, \"attr\": " + attr + "}], \"id\": \"#\", \"type\": \"split\", "
            "\"sideEffects\": true, \"devicePlacement\": \"fake:1\"},\n"
            "{\"inputs\": [2, 3], \"id\": \"#\", \"type\": \"store\", \"sideEffects\": true, "
            "\"devicePlacement\": \"q0\"}]}");
}

TEST_F(BlockTest, ValueShortNames) {
  struct Case {
    DataType type;
    const char* name;
  } cases[] = {{DataType::kBool, "%v0.b"},   {DataType::kUint8, "%v1.q8"},
               {DataType::kInt16, "%v2.q16"}, {DataType::kInt32, "%v3.i32"},
               {DataType::kFloat32, "%v4.f32"}, {DataType::kInvalid, "%v5.?"}};
  for (const Case& c : cases) {
    EXPECT_EQ(NewValue(TensorAttr(c.type, Shape({1})))->DebugStringShort(), c.name);
  }
  // Six values precede it, hence id 6; holding data turns the v of the name into c.
  Value* constant = NewValue(TensorAttr(DataType::kInt32, Shape({2})));
  const int32_t data[] = {7, -1};
  ASSERT_TRUE(constant->MakeConstant(absl::Span<const int32_t>(data)).ok());
  EXPECT_EQ(constant->DebugStringShort(), "%c6.i32");
  EXPECT_THAT(constant->DebugString(), HasSubstr(" = 7 -1"));
}

TEST_F(BlockTest, ScalarAccess) {
  Value* f = NewValue(TensorAttr(DataType::kFloat32, Shape({})));
  EXPECT_THAT(f->ReadScalar(DataType::kFloat32, nullptr),
              StatusIs(absl::StatusCode::kFailedPrecondition,
                       HasSubstr("Value is not constant or does not yet have a buffer assigned: ")));
  ASSERT_TRUE(f->MakeConstant(ScalarValue(DataType::kFloat32, QuantizationParams(), 2.5f)).ok());
  float out = 0;
  ASSERT_TRUE(f->ReadScalar(DataType::kFloat32, &out).ok());
  EXPECT_EQ(out, 2.5f);
  int32_t wrong = 0;
  // The types must match even though both are four bytes wide.
  EXPECT_THAT(f->ReadScalar(DataType::kInt32, &wrong),
              StatusIs(absl::StatusCode::kUnimplemented,
                       "Implicit conversion from float32 to int32 not yet implemented"));
  absl::StatusOr<ScalarValue> scalar = f->AsScalarValue();
  ASSERT_TRUE(scalar.ok());
  EXPECT_EQ(scalar->type, DataType::kFloat32);
  EXPECT_FALSE(f->is_constant_true());  // not a bool

  Value* pair = NewValue(TensorAttr(DataType::kInt32, Shape({2})));
  const int32_t data[] = {1, 2};
  ASSERT_TRUE(pair->MakeConstant(absl::Span<const int32_t>(data)).ok());
  EXPECT_THAT(pair->ReadScalar(DataType::kInt32, &wrong),
              StatusIs(absl::StatusCode::kFailedPrecondition, "Value is non-scalar: %c1.i32"));
  EXPECT_THAT(pair->AsScalarValue().status(), StatusIs(absl::StatusCode::kFailedPrecondition));

  // One element in a shape of [1] also counts, so a constant flag need not have an empty shape.
  Value* flag = NewValue(TensorAttr(DataType::kBool, Shape({1})));
  const bool yes[] = {true};
  ASSERT_TRUE(flag->MakeConstant(absl::Span<const bool>(yes)).ok());
  EXPECT_TRUE(flag->is_constant_true());
  EXPECT_TRUE(Value::AreBuffersIdentical(flag, flag));
  EXPECT_FALSE(Value::AreBuffersIdentical(flag, pair));
  EXPECT_FALSE(Value::AreBuffersIdentical(flag, NewValue()));
}

TEST_F(BlockTest, OutputsAndInputsBindAndUnbind) {
  Command* a = Add<LoadStub>({}, 1);
  Value* v = a->output(0);
  EXPECT_EQ(v->definition(), a);
  // Reads v in two slots, and each slot is a use of its own: two here and one from c make three.
  Command* b = Add<StoreStub>({v, v}, 0);
  Command* c = Add<StoreStub>({v}, 0);
  ASSERT_EQ(v->uses().size(), 3u);
  // Binding the same value again keeps the use list as it is.
  Value::Use* first = v->uses().front();
  b->set_input(0, v);
  EXPECT_EQ(v->uses().front(), first);
  EXPECT_EQ(v->ComputeBufferUsage(), BufferUsage::kTransfer);
  // b reads v first and c later, so only c is the last reader.
  EXPECT_FALSE(v->IsLastUse(b));
  EXPECT_TRUE(v->IsLastUse(c));

  a->set_output(0, nullptr);
  EXPECT_EQ(v->definition(), nullptr);
  a->set_output(0, v);
  ASSERT_TRUE(block_.EraseCommand(c).ok());
  // Erasing c dropped its use; the two left are both b's.
  EXPECT_EQ(v->uses().size(), 2u);
  EXPECT_TRUE(v->IsLastUse(b));
}

TEST_F(BlockTest, DestroyingTheBlockUnbindsEveryValue) {
  // v belongs to the fixture and outlives the scope below, so it can be inspected once the block
  // is gone.
  Value* v;
  {
    lexora::Arena arena;
    Block block(&arena, nullptr, 0);
    Command* load = Add<LoadStub>({}, 1, &block);
    v = load->output(0);
    Add<StoreStub>({v}, 0, &block);
  }
  EXPECT_EQ(v->definition(), nullptr);
  EXPECT_TRUE(v->uses().empty());
}

TEST_F(BlockTest, MovesKeepTheListAndDirtyTheOrdinals) {
  Command* a = Add<LoadStub>({}, 1);
  Command* b = Add<LoadStub>({}, 1);
  Command* c = Add<LoadStub>({}, 1);
  EXPECT_THAT(block_.MoveCommandBefore(a, a),
              StatusIs(absl::StatusCode::kInvalidArgument, "Attempting to insert a command before itself"));
  EXPECT_THAT(Order(block_), ElementsAre(a, b, c));
  EXPECT_FALSE(block_.ordinals_dirty());

  ASSERT_TRUE(block_.MoveCommandAfter(c, a).ok());  // after the last: to the end
  EXPECT_THAT(Order(block_), ElementsAre(b, c, a));
  EXPECT_TRUE(block_.ordinals_dirty());
  // The query renumbers first: b, c, a become 0, 1, 2, so b comes before a.
  EXPECT_EQ(block_.CompareCommandOrder(b, a), -1);
  EXPECT_EQ(block_.CompareCommandOrder(a, b), 1);
  EXPECT_EQ(block_.CompareCommandOrder(a, a), 0);
  EXPECT_THAT(Ordinals(block_), ElementsAre(0, 1, 2));

  ASSERT_TRUE(block_.MoveCommandBefore(nullptr, b).ok());  // null position: to the end
  EXPECT_THAT(Order(block_), ElementsAre(c, a, b));
  ASSERT_TRUE(block_.MoveCommandAfter(c, a).ok());  // already there: nothing
  EXPECT_THAT(Order(block_), ElementsAre(c, a, b));

  lexora::Arena arena;
  Block other(&arena, nullptr, 1);
  Command* foreign = Add<LoadStub>({}, 1, &other);
  // Here position lies in other while the command lies in block_; only the position has to be in
  // the block called.
  EXPECT_THAT(block_.MoveCommandBefore(foreign, a),
              StatusIs(absl::StatusCode::kInvalidArgument, "position is not within the block"));
}

TEST_F(BlockTest, ValidateFindsOrderFaults) {
  Command* a = Add<LoadStub>({}, 1);
  Command* b = Add<StoreStub>({a->output(0)}, 0);
  ASSERT_TRUE(block_.Validate().ok());
  // A move that leaves ordinals as they are shows as out of order.
  ASSERT_TRUE(block_.MoveCommandBeforeAndDirty(a, b).ok());
  // The list holds b with 1, then a with 0. The store passes its own input check, since a's 0 is
  // below 1, and the fault shows at a, where 0 is less than the last ordinal 1.
  EXPECT_THAT(block_.Validate(),
              StatusIs(absl::StatusCode::kFailedPrecondition,
                       HasSubstr("Command is out of order; last_ordinal=1 but command has 0:\n"
                                 "(    ) %v0.f32 = load()\n")));
  // Renumbered, the store now reads a value defined after it.
  ASSERT_TRUE(block_.MoveCommandBefore(a, b).ok());
  // This move keeps the list as it is but sets the dirty flag, so Validate numbers b 0 and a 1;
  // the definition's 1 is not below the reader's 0.
  EXPECT_THAT(block_.Validate(),
              StatusIs(absl::StatusCode::kFailedPrecondition,
                       HasSubstr("Command input is used before it is defined; input: %v0.f32, "
                                 "command:\n(    ) store(%v0.f32)\n")));
}

TEST_F(BlockTest, EraseIfUnusedKeepsStoresAndUsedOutputs) {
  Command* used = Add<LoadStub>({}, 1);
  Command* unused = Add<LoadStub>({}, 1);
  Command* store = Add<StoreStub>({used->output(0)}, 0);
  // Has no outputs and is not a store, so nothing protects it although it reads a used value.
  Command* no_outputs = Add<Stub<Command::kDiscard>>({used->output(0)}, 0);
  for (Command* command : {used, unused, store, no_outputs}) {
    ASSERT_TRUE(block_.EraseCommandIfUnused(command).ok());
  }
  EXPECT_THAT(Order(block_), ElementsAre(used, store));
}

TEST_F(BlockTest, EraseThroughAnotherBlockStops) {
  lexora::Arena arena;
  Block other(&arena, nullptr, 1);
  Command* foreign = Add<LoadStub>({}, 1, &other);
  // The check ends the process, so no status comes back to compare.
  EXPECT_DEATH((void)block_.EraseCommand(foreign), "Command is not within the block");
}

TEST_F(BlockTest, MoveUsageTreeAfterPutsUsersBehindThePosition) {
  Command* a = Add<LoadStub>({}, 1);
  Command* b = Add<IdentityStub>({a->output(0)}, 1);
  Command* c = Add<StoreStub>({b->output(0)}, 0);
  Command* position = Add<LoadStub>({}, 1);
  // b reads the value and c reads b's output, so c is moved behind position first and b then goes
  // between them.
  ASSERT_TRUE(block_.MoveUsageTreeAfter(position, a->output(0)).ok());
  EXPECT_THAT(Order(block_), ElementsAre(a, position, b, c));
  // Numbered on from the position's ordinal: increasing without a full renumbering.
  EXPECT_THAT(Ordinals(block_), ElementsAre(0, 3, 4, 5));
  EXPECT_FALSE(block_.ordinals_dirty());
  EXPECT_TRUE(block_.Validate().ok());
}

TEST_F(BlockTest, RenumberInRangeContinuesOnlyWhereTheRestCollides) {
  Command* a = Add<LoadStub>({}, 1);
  Command* b = Add<LoadStub>({}, 1);
  Command* c = Add<LoadStub>({}, 1);
  Add<LoadStub>({}, 1);
  // The follower's 2 is not above 11: numbering runs on to the end.
  block_.RenumberCommandsInRange(10, a, b);
  EXPECT_THAT(Ordinals(block_), ElementsAre(10, 11, 12, 13));
  // The follower's 50 is above 6: it and the rest keep theirs.
  c->set_ordinal(50);
  block_.RenumberCommandsInRange(5, a, b);
  // The last command's 13 after 50 shows that only the direct follower is compared; nothing beyond
  // it is looked at.
  EXPECT_THAT(Ordinals(block_), ElementsAre(5, 6, 50, 13));
  // A null first with a last starts at the front.
  block_.RenumberCommandsInRange(0, nullptr, b);
  EXPECT_THAT(Ordinals(block_), ElementsAre(0, 1, 50, 13));
}

TEST_F(BlockTest, QueriesAndRewrites) {
  Command* a = Add<LoadStub>({}, 1);
  Command* id1 = Add<IdentityStub>({a->output(0)}, 1);
  Command* id2 = Add<IdentityStub>({id1->output(0)}, 1);
  // Ends the identity chain: its output is computed from source but not connected to it.
  Command* split = Add<SplitStub>({id2->output(0)}, 1);
  Value* source = a->output(0);
  EXPECT_TRUE(block_.AreValuesConnected(source, source));
  EXPECT_TRUE(block_.AreValuesConnected(source, id2->output(0)));
  EXPECT_FALSE(block_.AreValuesConnected(source, split->output(0)));
  // Source has one use, id1, at this point; the store added below makes it two.
  EXPECT_TRUE(block_.AreValuesTriviallyConnected(source, id2->output(0)));
  Add<StoreStub>({source}, 0);
  EXPECT_FALSE(block_.AreValuesTriviallyConnected(source, id2->output(0)));

  // Found by going back from split through id2 and id1 to the load's output.
  EXPECT_TRUE(block_.HasDependency(source, split));
  EXPECT_FALSE(block_.HasDependency(source, a));
  // id1 stands ahead of split, so the order comparison answers before any input is looked at.
  EXPECT_FALSE(block_.HasDependency(split->output(0), id1));

  Command* other = Add<LoadStub>({}, 1);
  // id1 and the store are the two readers that move over. The new value is defined after id1, so
  // this block would no longer pass Validate; only the rewiring is tested.
  ASSERT_TRUE(block_.ReplaceValueUsage(source, other->output(0)).ok());
  EXPECT_TRUE(source->uses().empty());
  EXPECT_EQ(id1->input(0), other->output(0));
  EXPECT_EQ(other->output(0)->uses().size(), 2u);

  // The replacement takes the old command's place and ordinal.
  Command* replacement = Add<LoadStub>({}, 1);
  // Read before the replacement, which destroys id1.
  int ordinal = id1->ordinal();
  ASSERT_TRUE(block_.ReplaceCommand(id1, replacement).ok());
  EXPECT_EQ(replacement->ordinal(), ordinal);
  // The replacement was appended last and now stands second, where id1 was.
  EXPECT_EQ(Order(block_)[1], replacement);
}

TEST_F(BlockTest, MergeFromMovesCommandsAndDeferredBuffers) {
  Command* a = Add<LoadStub>({}, 1);
  lexora::Arena arena;
  Block empty(&arena, nullptr, 1);
  // Merging an empty block adds nothing yet still marks the ordinals dirty.
  ASSERT_TRUE(block_.MergeFrom(&empty).ok());
  EXPECT_THAT(Order(block_), ElementsAre(a));
  EXPECT_TRUE(block_.ordinals_dirty());

  // Uses arena_ because block_ will delete the merged commands through its own arena.
  Block other(&arena_, nullptr, 2);
  Command* b = Add<LoadStub>({}, 1, &other);
  Command* c = Add<StoreStub>({b->output(0)}, 0, &other);
  // A null entry is enough, as only the number of buffers is checked.
  ASSERT_TRUE(other.AttachDeferredBuffers({nullptr}).ok());
  ASSERT_TRUE(block_.MergeFrom(&other).ok());
  EXPECT_THAT(Order(block_), ElementsAre(a, b, c));
  EXPECT_EQ(b->block(), &block_);
  EXPECT_TRUE(other.commands().empty());
  EXPECT_EQ(block_.deferred_buffers().size(), 1u);
  EXPECT_TRUE(block_.Validate().ok());
  // Right after the merge the stored ordinals were 0, 0, 1; Validate has renumbered them.
  EXPECT_THAT(Ordinals(block_), ElementsAre(0, 1, 2));
}

}  // namespace
}  // namespace quorrel::device::inference
