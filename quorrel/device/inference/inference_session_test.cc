// Target selection by the inference flags, session creation from pipeline files, the
// session's feeds and fetches, and step encoding over the fake driver (registered under
// "tflite" and "fakeb"; "missing" has no driver).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/command_buffer.h"
#include "quorrel/device/inference/flags.h"
#include "quorrel/device/inference/inference_session_encoder.h"
#include "quorrel/device/inference/pipeline_file.h"
#include "quorrel/device/inference/scheduler.h"
#include "quorrel/device/inference/testing/fake_driver.h"
#include "quorrel/device/inference/testing/pipeline_builder.h"

namespace quorrel::device::inference {
namespace {

using testing::AccumulatorExecutable;
using testing::Add1Executable;
using testing::AsBytes;
using testing::BuildPipeline;
using testing::EdgeSpec;
using testing::ExecutableSpec;
using testing::PipelineSpec;
using testing::TargetSpec;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Four float32 elements, 16 bytes: the size that the buffer and packed-state checks below expect.
const TensorAttr kStep(DataType::kFloat32, Shape{4});

// The registry is shared by the whole process while SetUp runs for each test, so a static local
// limits registration to the first call.
void RegisterDriversOnce() {
  static const bool registered = [] {
    LX_CHECK_OK(testing::RegisterFakeDriver(DeviceDriverRegistry::Get()));
    LX_CHECK_OK(testing::RegisterFakeDriver(DeviceDriverRegistry::Get(), "fakeb"));
    return true;
  }();
  (void)registered;
}

// Takes the executable by value, so one base spec can be reused for several named variants without
// being altered.
ExecutableSpec WithTarget(ExecutableSpec executable, std::string name, TargetSpec target) {
  executable.name = std::move(name);
  executable.target = std::move(target);
  return executable;
}

PipelineRef Ref(const std::string& name, const std::string& file) {
  PipelineRef ref;
  ref.set_name(name);
  ref.set_pipeline_file(file);
  return ref;
}

// Failures abort through LX_CHECK, so this suits only buffers that must load. Callers keep the
// string alive for as long as they use the file.
std::unique_ptr<FlatBufferFile<PipelineDef>> Wrap(const std::string& bytes) {
  auto file = WrapPipelineBuffer(AsBytes(bytes));
  LX_CHECK_OK(file.status());
  return *std::move(file);
}

// Reads any element type back as floats, which lets the int32 tensors below be compared with plain
// numbers.
std::vector<float> ReadFloats(const Tensor& tensor) {
  std::vector<float> values;
  LX_CHECK_OK(tensor.ReadDequantized(&values, 0));
  return values;
}

// Builds a rank-one tensor with as many elements as there are values, so the list's length decides
// whether a write is short, exact or too long.
std::unique_ptr<Tensor> HostFloats(std::vector<float> values) {
  auto tensor = Tensor::Allocate(DataType::kFloat32, Shape{static_cast<int>(values.size())});
  LX_CHECK_OK(tensor.status());
  LX_CHECK_OK((*tensor)->WriteQuantized(values));
  return *std::move(tensor);
}

// Lists what was recorded, in order, without executing it.
std::vector<Command::Type> CommandTypes(const CommandEncoder& encoder) {
  std::vector<Command::Type> types;
  for (Command* command : encoder.block()->commands()) types.push_back(command->type());
  return types;
}

// Each test gets a new manager, so no driver loaded by one test is visible to the next. Sessions
// are locals of the test bodies and are therefore destroyed before the manager, the scheduler and
// the pipeline bytes held here.
class InferenceSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterDriversOnce();
    manager_ = std::make_shared<DeviceManager>();
    scheduler_ = std::make_shared<Scheduler>(manager_);
  }

  std::unique_ptr<InferenceSessionEncoder> Session(const PipelineSpec& spec) {
    // Each string sits behind its own pointer: when bytes_ grows only the pointers move, so views
    // of earlier pipelines stay valid.
    bytes_.push_back(std::make_unique<std::string>(BuildPipeline(spec)));
    auto session = InferenceSessionEncoder::CreateDefaultSession(manager_, Wrap(*bytes_.back()));
    LX_CHECK_OK(session.status());
    return *std::move(session);
  }
  // One step computes state_out = state_in + x, element by element, and the state edge carries
  // state_out into the next step's state_in.
  std::unique_ptr<InferenceSessionEncoder> Accumulator() {
    return Session(PipelineSpec("acc", {AccumulatorExecutable("tflite", kStep)}));
  }
  absl::Status Execute(std::unique_ptr<CommandEncoder> encoder) {
    return scheduler_->Execute(std::move(encoder));
  }

  // Puts all flags back when the test ends, so the values set in one test do not reach another.
  absl::FlagSaver flags_;
  std::vector<std::unique_ptr<std::string>> bytes_;
  std::shared_ptr<DeviceManager> manager_;
  std::shared_ptr<Scheduler> scheduler_;
};

// Flags and target selection.

// Targets "tflite:a1:float", "tflite:a2:fixed", "tflite:a1:float" again, "fakeb:a1:float"
// and "missing:a1:float".
PipelineSpec SeveralTargets() {
  const ExecutableSpec base = Add1Executable("tflite", kStep);
  // e0 and e2 share a target on purpose of the checks below: they show that duplicates are kept
  // and that file order holds between equals.
  return PipelineSpec("p", {WithTarget(base, "e0", {"tflite", "a1", 0}),
                            WithTarget(base, "e1", {"tflite", "a2", 1}),
                            WithTarget(base, "e2", {"tflite", "a1", 0}),
                            WithTarget(base, "e3", {"fakeb", "a1", 0}),
                            WithTarget(base, "e4", {"missing", "a1", 0})});
}

// Runs the flag functions in two stages for each case: first the targets the flags admit, then the
// executables left after filtering to those targets and ranking them.
TEST_F(InferenceSessionTest, FlagsAdmitAndRankExecutables) {
  struct Case {
    const char* device;
    const char* engine;
    const char* arch;
    const char* type;
    std::vector<std::string> admitted;  // executable names, in result order
    std::vector<std::string> ranked;    // all admitted-target executables after ranking
  };
  // A device entry overrides the engine flag, as "fakeb" over "tflite" leaves e3 alone. A list of
  // bare commas filters nothing, and an unknown type beside a known one is ignored. With arch
  // "a2,a1" the target order stays that of the file, but ranking moves e1 to the front and keeps
  // e0, e2, e3 in file order behind it.
  const Case cases[] = {
      {"", "", "", "", {"e0", "e1", "e2", "e3"}, {"e0", "e1", "e2", "e3"}},
      {"", "tflite", "", "", {"e0", "e1", "e2"}, {"e0", "e1", "e2"}},
      {"fakeb", "tflite", "", "", {"e3"}, {"e3"}},
      {",,,", "", "", "", {"e0", "e1", "e2", "e3"}, {"e0", "e1", "e2", "e3"}},
      {"missing", "", "", "", {}, {}},
      {"", "", "", "fixed", {"e1"}, {"e1"}},
      {"", "", "", "quint", {"e1"}, {"e1"}},
      {"", "", "", "quint8", {"e1"}, {"e1"}},
      {"", "", "", "float,bogus", {"e0", "e2", "e3"}, {"e0", "e2", "e3"}},
      {"", "", "a2,a1", "", {"e0", "e1", "e2", "e3"}, {"e1", "e0", "e2", "e3"}},
      {"", "", "", "fixed,float", {"e0", "e1", "e2", "e3"}, {"e1", "e0", "e2", "e3"}},
      {"tflite", "fakeb", "a1", "", {"e0", "e2"}, {"e0", "e2"}},
  };
  const std::string bytes = BuildPipeline(SeveralTargets());
  const auto file = Wrap(bytes);
  const PipelineDef& pipeline = *file->root();
  // All four flags are set in each round, so nothing carries over from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(absl::StrCat(c.device, "|", c.engine, "|", c.arch, "|", c.type));
    absl::SetFlag(&FLAGS_inference_device, c.device);
    absl::SetFlag(&FLAGS_inference_engine, c.engine);
    absl::SetFlag(&FLAGS_inference_arch, c.arch);
    absl::SetFlag(&FLAGS_inference_type, c.type);
    LX_ASSERT_OK_AND_ASSIGN(std::vector<Target> targets,
                            flags::FindTargetsMatchingFlags(pipeline));
    std::vector<std::string> expected_targets;
    for (const std::string& name : c.admitted) {
      for (const ExecutableDef* executable : *pipeline.executables()) {
        // Executables are matched by name because a target does not identify one: e0 and e2 both
        // turn into "tflite:a1:float", and the expected list holds that text twice.
        if (executable->name()->str() != name) continue;
        LX_ASSERT_OK_AND_ASSIGN(Target target, Target::FromDef(executable->target()));
        expected_targets.push_back(target.ToString());
      }
    }
    std::vector<std::string> target_texts;
    for (const Target& target : targets) target_texts.push_back(target.ToString());
    EXPECT_EQ(target_texts, expected_targets);

    // Starts from all five executables, including the one without a driver; only the filter
    // removes it. An empty target list, as for device "missing", leaves no candidate.
    std::vector<const ExecutableDef*> candidates(pipeline.executables()->begin(),
                                                 pipeline.executables()->end());
    flags::FilterExecutablesToTargets(&candidates, targets);
    flags::RankExecutablesByFlags(&candidates);
    std::vector<std::string> ranked;
    for (const ExecutableDef* executable : candidates) ranked.push_back(executable->name()->str());
    EXPECT_EQ(ranked, c.ranked);
  }
}

// Covers the two ways selection can fail, then how an unspecific placement is narrowed once a
// driver is loaded. The order matters, since all of it shares one manager.
TEST_F(InferenceSessionTest, TargetSelectionFailuresAndPlacements) {
  ExecutableSpec targetless = Add1Executable("tflite", kStep);
  targetless.target.reset();
  const std::string bytes = BuildPipeline(PipelineSpec("p", {targetless}));
  auto file = FlatBufferFile<PipelineDef>::WrapBuffer(kPipelineFileIdentifier, AsBytes(bytes));
  LX_ASSERT_OK(file.status());
  EXPECT_THAT(flags::FindTargetsMatchingFlags(*(*file)->root()),
              StatusIs(absl::StatusCode::kInvalidArgument, "No target specified"));

  // Without a driver for any executable: refused before any driver is created.
  bytes_.push_back(std::make_unique<std::string>(
      BuildPipeline(PipelineSpec("nowhere", {Add1Executable("missing", kStep)}))));
  EXPECT_THAT(InferenceSessionEncoder::CreateDefaultSession(manager_, Wrap(*bytes_.back())),
              StatusIs(absl::StatusCode::kNotFound,
                       "No compatible targets found for pipeline nowhere based on current "
                       "--inference_* flags"));
  // The refused creation above left the manager without a driver, so the default placement has
  // nothing to resolve to. This has to come before the session below, which loads one.
  EXPECT_THAT(manager_->ResolvePlacement(DevicePlacement()),
              StatusIs(absl::StatusCode::kFailedPrecondition));

  // The any-device placement becomes the loaded driver; a named one stays.
  auto session = Session(PipelineSpec("acc", {AccumulatorExecutable("tflite", kStep)}));
  ASSERT_EQ(session->placements().size(), 1u);
  EXPECT_EQ(session->placements()[0].ToString(), "tflite");
  const DevicePlacement placements[] = {DevicePlacement(), DevicePlacement::FromString("tflite:0")};
  std::vector<std::string> narrowed;
  for (const DevicePlacement& placement :
       flags::FilterPlacementsToExecutables(placements, *session->executable_set())) {
    narrowed.push_back(placement.ToString());
  }
  // Narrowing works on each placement separately: the two results name the same driver but are not
  // merged, and their order is kept.
  EXPECT_THAT(narrowed, ElementsAre("tflite", "tflite:0"));
}

// Session creation.

TEST_F(InferenceSessionTest, CreatesSessionsFromAFileMapInRequestOrder) {
  const std::string a = BuildPipeline(PipelineSpec("a", {Add1Executable("tflite", kStep)}));
  const std::string c = BuildPipeline(PipelineSpec("c", {Add1Executable("tflite", kStep)}));
  const PipelineFileMap files = {{"a.qrpl", AsBytes(a)}, {"c.qrpl", AsBytes(c)}};
  // The name "a" appears twice with different files, and "gone" points to a file that the map does
  // not hold.
  const std::vector<PipelineRef> refs = {Ref("a", "a.qrpl"), Ref("c", "c.qrpl"),
                                         Ref("a", "c.qrpl"), Ref("gone", "gone.qrpl")};
  std::unique_ptr<InferenceSessionEncoder> sa, sb, sc;
  // An empty request succeeds although the references include "gone", so a reference nobody asks
  // for causes no failure.
  LX_EXPECT_OK(CreatePipelineSessionEncoders(manager_, files, refs, {}));
  // Requests are served in order and stop at the first failure: "a" is created, "b" has no
  // reference, and "c" is not reached although it could be loaded.
  EXPECT_THAT(CreatePipelineSessionEncoders(manager_, files, refs,
                                            {{"a", &sa}, {"b", &sb}, {"c", &sc}}),
              StatusIs(absl::StatusCode::kNotFound, "Unable to find a pipeline ref for 'b'"));
  // The session made before the failure stays with the caller; the call does not undo it.
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(sa->name(), "a");  // the first reference of the name
  EXPECT_EQ(sb, nullptr);
  EXPECT_EQ(sc, nullptr);
  // A file missing from the map is reported by the pipeline's name.
  EXPECT_THAT(CreatePipelineSessionEncoders(manager_, files, refs, {{"gone", &sb}}),
              StatusIs(absl::StatusCode::kNotFound, "Unable to find a pipeline ref for 'gone'"));
}

// The rule is about how the path is written, not about whether the file exists: two of the refused
// paths lead to pipelines written just below.
TEST_F(InferenceSessionTest, DirectoryFilesMustStayInsideTheDirectory) {
  lexora::testing::TempDir dir;
  dir.WriteFile("model/p.qrpl",
                BuildPipeline(PipelineSpec("p", {Add1Executable("tflite", kStep)})));
  dir.WriteFile("outside.qrpl",
                BuildPipeline(PipelineSpec("p", {Add1Executable("tflite", kStep)})));
  const std::string model_dir = dir.Path("model");
  std::unique_ptr<InferenceSessionEncoder> session;
  // "../outside.qrpl" exists but leaves the directory, the second path is absolute, and "./p.qrpl"
  // names the very file that loads further down as "p.qrpl".
  for (const char* file : {"../outside.qrpl", "/etc/passwd", "./p.qrpl"}) {
    SCOPED_TRACE(file);
    const PipelineRef refs[] = {Ref("p", file)};
    EXPECT_THAT(CreatePipelineSessionEncoders(manager_, model_dir, refs, {{"p", &session}}),
                StatusIs(absl::StatusCode::kInvalidArgument));
    EXPECT_EQ(session, nullptr);
  }
  const PipelineRef refs[] = {Ref("p", "p.qrpl")};
  LX_ASSERT_OK(CreatePipelineSessionEncoders(manager_, model_dir, refs, {{"p", &session}}));
  EXPECT_EQ(session->name(), "p");
  // A well-formed name without a file gets NotFound, which tells it apart from the InvalidArgument
  // of a refused path.
  const PipelineRef absent[] = {Ref("p", "absent.qrpl")};
  EXPECT_THAT(CreatePipelineSessionEncoders(manager_, model_dir, absent, {{"p", &session}}),
              StatusIs(absl::StatusCode::kNotFound, HasSubstr("Unable to stat file")));
}

TEST_F(InferenceSessionTest, APipelineOfRankSevenFailsTheLoad) {
  ExecutableSpec executable = Add1Executable("tflite", kStep);
  for (auto& variant : executable.variants) {
    // The seven dimensions still multiply to four elements, as in kStep, so the rank is the only
    // thing that differs from a pipeline that loads.
    variant.inputs[0].raw_shape = std::vector<int32_t>{1, 1, 1, 1, 1, 1, 4};
  }
  const std::string bytes = BuildPipeline(PipelineSpec("deep", {executable}));
  const PipelineFileMap files = {{"deep.qrpl", AsBytes(bytes)}};
  const PipelineRef refs[] = {Ref("deep", "deep.qrpl")};
  std::unique_ptr<InferenceSessionEncoder> session;
  // Uses the file map call because it returns a status; the Session helper would abort the test
  // process on a failed load.
  EXPECT_THAT(CreatePipelineSessionEncoders(manager_, files, refs, {{"deep", &session}}),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("Malformed")));
  EXPECT_EQ(session, nullptr);
}

// Session state.

TEST_F(InferenceSessionTest, FeedsAndFetchesByName) {
  auto session = Accumulator();
  EXPECT_TRUE(session->HasFeed("x"));
  EXPECT_TRUE(session->HasFeed("state_in"));
  EXPECT_FALSE(session->HasFeed("state_out"));
  EXPECT_TRUE(session->HasFetch("state_out"));
  // The pointer is borrowed from the session and stays good while the session lives, since the set
  // of tensors does not change.
  LX_ASSERT_OK_AND_ASSIGN(Tensor * feed, session->LookupFeed("x"));
  EXPECT_EQ(feed->name(), "x");
  // Naming the tensor also names its buffer, so both carry the edge's name.
  EXPECT_EQ(feed->buffer()->debug_name(), "x");
  EXPECT_EQ(feed->buffer()->byte_length(), 16u);
  EXPECT_THAT(session->LookupFeed("y"),
              StatusIs(absl::StatusCode::kNotFound, "Feed tensor 'y' not found on pipeline acc"));
  // "x" exists as a feed, yet the fetch lookup does not find it: the two name spaces are separate.
  EXPECT_THAT(session->LookupFetch("x"),
              StatusIs(absl::StatusCode::kNotFound, "Fetch tensor 'x' not found on pipeline acc"));
}

TEST_F(InferenceSessionTest, AShortFeedWriteZeroesTheRest) {
  auto session = Accumulator();
  LX_ASSERT_OK(session->WriteFeedTensor("x", *HostFloats({1, 2, 3, 4})));
  // Writes element 0 and fills elements 1 to 3. Without the fill the feed would read 9, 2, 3, 4,
  // mixing in values of the write before.
  LX_ASSERT_OK(session->WriteFeedTensor("x", *HostFloats({9})));
  LX_ASSERT_OK_AND_ASSIGN(Tensor * feed, session->LookupFeed("x"));
  EXPECT_THAT(ReadFloats(*feed), ElementsAre(9, 0, 0, 0));
  // Five elements do not fit into four. The range check fails before anything is written or
  // filled, which the unchanged contents afterwards confirm.
  EXPECT_THAT(session->WriteFeedTensor("x", *HostFloats({1, 2, 3, 4, 5})),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("out of bounds")));
  EXPECT_THAT(ReadFloats(*feed), ElementsAre(9, 0, 0, 0));

  // The recorded int32 form zeroes the rest too.
  auto ids = Session(PipelineSpec(
      "ids", {Add1Executable("tflite", TensorAttr(DataType::kInt32, Shape{4}))}));
  LX_ASSERT_OK_AND_ASSIGN(Tensor * x, ids->LookupFeed("x"));
  const int32_t four[] = {5, 6, 7, 8}, two[] = {1, 2};
  // Each write is executed before the next is recorded, so the two values land in a feed that
  // already holds 5, 6, 7, 8; without zeroing the result would be 1, 2, 7, 8.
  for (absl::Span<const int32_t> values : {absl::Span<const int32_t>(four), absl::Span<const int32_t>(two)}) {
    auto encoder = std::make_unique<CommandEncoder>();
    LX_ASSERT_OK(ids->EncodeWriteFeedTensor(encoder.get(), "x",
                                            Shape{static_cast<int>(values.size())}, values));
    LX_ASSERT_OK(Execute(std::move(encoder)));
  }
  EXPECT_THAT(ReadFloats(*x), ElementsAre(1, 2, 0, 0));
}

TEST_F(InferenceSessionTest, ReadFetchTensorConverts) {
  auto session = Accumulator();
  LX_ASSERT_OK_AND_ASSIGN(Tensor * fetch, session->LookupFetch("state_out"));
  // Puts values straight into the fetch, so the conversion is tested without running a step.
  LX_ASSERT_OK(fetch->WriteQuantized(std::vector<float>{1, -2, 3, 4}));
  LX_ASSERT_OK_AND_ASSIGN(auto target, Tensor::Allocate(DataType::kInt32, Shape{4}));
  LX_ASSERT_OK(session->ReadFetchTensor("state_out", target.get()));
  EXPECT_THAT(ReadFloats(*target), ElementsAre(1, -2, 3, 4));
}

// Step encoding.

TEST_F(InferenceSessionTest, AccumulatorCarriesItsStateOverThreeSteps) {
  auto session = Accumulator();
  // Recorded commands read their source when Execute runs, so each step needs its own tensor, kept
  // until then. One tensor rewritten for each step would feed the last values three times.
  std::vector<std::unique_ptr<Tensor>> inputs;
  auto encoder = std::make_unique<CommandEncoder>();
  LX_ASSERT_OK(session->EncodeBegin(encoder.get()));
  // The steps add {1, 2, 0, -1}, {10, 20, 0, -10} and {100, 200, 0, -100}. Each digit of the sum
  // 111 shows that one step was counted exactly once.
  for (float step : {1.0f, 10.0f, 100.0f}) {
    inputs.push_back(HostFloats({step, 2 * step, 0, -step}));
    LX_ASSERT_OK(session->EncodeWriteFeedTensor(encoder.get(), "x", *inputs.back()));
    LX_ASSERT_OK(session->EncodeStep(encoder.get()));
  }
  LX_ASSERT_OK(session->EncodeEnd(encoder.get()));
  auto result = HostFloats({0, 0, 0, 0});
  LX_ASSERT_OK(session->EncodeReadFetchTensor(encoder.get(), "state_out", *result));
  LX_ASSERT_OK(Execute(std::move(encoder)));
  EXPECT_THAT(ReadFloats(*result), ElementsAre(111, 222, 0, -111));

  // A new run starts from zero again.
  encoder = std::make_unique<CommandEncoder>();
  LX_ASSERT_OK(session->EncodeWriteFeedTensor(encoder.get(), "x", *inputs[0]));
  // No EncodeBegin precedes this: EncodeRun resets the state itself. Had the old state survived,
  // the first element would be 111 + 1 = 112.
  LX_ASSERT_OK(session->EncodeRun(encoder.get()));
  LX_ASSERT_OK(session->EncodeReadFetchTensor(encoder.get(), "state_out", *result));
  LX_ASSERT_OK(Execute(std::move(encoder)));
  EXPECT_THAT(ReadFloats(*result), ElementsAre(1, 2, 0, -1));
}

TEST_F(InferenceSessionTest, PackedStateRoundTripsAndResumesARun) {
  auto session = Accumulator();
  // The only state edge is a float32 tensor of four elements, so the packed form is 4 * 4 = 16
  // bytes with nothing added.
  EXPECT_EQ(session->CalculatePackedStateSize(), 16u);
  auto x = HostFloats({1, 2, 3, 4});
  auto encoder = std::make_unique<CommandEncoder>();
  LX_ASSERT_OK(session->EncodeBegin(encoder.get()));
  LX_ASSERT_OK(session->EncodeWriteFeedTensor(encoder.get(), "x", *x));
  LX_ASSERT_OK(session->EncodeStep(encoder.get()));
  // The feed keeps its contents between steps, so x is written once and added twice, giving {2, 4,
  // 6, 8}.
  LX_ASSERT_OK(session->EncodeStep(encoder.get()));
  // The buffer is returned while recording, but its contents exist only after Execute; reading it
  // earlier would not give the state.
  LX_ASSERT_OK_AND_ASSIGN(std::shared_ptr<Buffer> packed, session->EncodePackState(encoder.get()));
  LX_ASSERT_OK(Execute(std::move(encoder)));
  std::vector<float> bytes(4);
  LX_ASSERT_OK(packed->ReadData(0, bytes.data(), 16));
  EXPECT_THAT(bytes, ElementsAre(2, 4, 6, 8));

  // Unpacking fills the state feed, and the next step continues from it.
  encoder = std::make_unique<CommandEncoder>();
  LX_ASSERT_OK(session->EncodeBeginWithPackedState(encoder.get(), packed));
  LX_ASSERT_OK(Execute(std::move(encoder)));
  LX_ASSERT_OK_AND_ASSIGN(Tensor * state_in, session->LookupFeed("state_in"));
  EXPECT_THAT(ReadFloats(*state_in), ElementsAre(2, 4, 6, 8));
  encoder = std::make_unique<CommandEncoder>();
  // The same buffer is unpacked a second time, as unpacking does not use it up. One more step
  // gives 2 + 1 = 3, 4 + 2 = 6, 6 + 3 = 9 and 8 + 4 = 12.
  LX_ASSERT_OK(session->EncodeBeginWithPackedState(encoder.get(), packed));
  LX_ASSERT_OK(session->EncodeWriteFeedTensor(encoder.get(), "x", *x));
  LX_ASSERT_OK(session->EncodeStep(encoder.get()));
  auto result = HostFloats({0, 0, 0, 0});
  LX_ASSERT_OK(session->EncodeReadFetchTensor(encoder.get(), "state_out", *result));
  LX_ASSERT_OK(Execute(std::move(encoder)));
  EXPECT_THAT(ReadFloats(*result), ElementsAre(3, 6, 9, 12));

  // Without a buffer only the state is zeroed.
  encoder = std::make_unique<CommandEncoder>();
  LX_ASSERT_OK(session->EncodeBeginWithPackedState(encoder.get(), nullptr));
  // Only the recorded commands are checked here: one constant and two stores, with no load, since
  // there is no buffer to read.
  EXPECT_THAT(CommandTypes(*encoder),
              ElementsAre(Command::kConstant, Command::kStore, Command::kStore));
}

TEST_F(InferenceSessionTest, StateCopiesFromAnotherSession) {
  // "init" fetches "state_out"; a session whose input is named so takes it.
  auto init = Accumulator();
  ExecutableSpec named = AccumulatorExecutable("tflite", kStep);
  for (auto& variant : named.variants) {
    // The copy pairs this session's feeds with the other session's fetches by name, so the state
    // input has to be called "state_out" too. The state edge then has the same name at both ends.
    variant.inputs[1].name = "state_out";
    variant.state_edges = {{"state_out", "state_out"}};
  }
  auto step = Session(PipelineSpec("step", {named}));
  auto x = HostFloats({5, 5, 5, 5});
  // Both sessions record into one encoder, and the order matters: the first session's run must
  // come before the copy that reads its fetch.
  auto encoder = std::make_unique<CommandEncoder>();
  LX_ASSERT_OK(init->EncodeWriteFeedTensor(encoder.get(), "x", *x));
  LX_ASSERT_OK(init->EncodeRun(encoder.get()));
  LX_ASSERT_OK(step->EncodeBeginWithStateCopy(encoder.get(), *init));
  LX_ASSERT_OK(step->EncodeWriteFeedTensor(encoder.get(), "x", *x));
  LX_ASSERT_OK(step->EncodeStep(encoder.get()));
  auto result = HostFloats({0, 0, 0, 0});
  LX_ASSERT_OK(step->EncodeReadFetchTensor(encoder.get(), "state_out", *result));
  LX_ASSERT_OK(Execute(std::move(encoder)));
  // The first session gives 0 + 5 = 5 and the second adds 5 to the copied state. Without the copy
  // the result would be 5.
  EXPECT_THAT(ReadFloats(*result), ElementsAre(10, 10, 10, 10));

  // None of this session's inputs among the other's fetches: only the zeroing.
  encoder = std::make_unique<CommandEncoder>();
  // Even with itself as the source nothing matches, because its inputs are "x" and "state_in"
  // while its only fetch is "state_out". State edges play no part in the matching.
  LX_ASSERT_OK(init->EncodeBeginWithStateCopy(encoder.get(), *init));
  EXPECT_THAT(CommandTypes(*encoder),
              ElementsAre(Command::kConstant, Command::kStore, Command::kStore));
}

TEST_F(InferenceSessionTest, TransfersCheckShapesAndCastTypes) {
  auto session = Accumulator();
  struct Case {
    TensorAttr source;
    absl::StatusCode code;
    std::vector<Command::Type> recorded;
  };
  // Equal attributes need only a load and a store, and a different type adds a cast between them.
  // The 2 by 2 source has the same four elements as the feed but is refused, because shapes are
  // compared rather than element counts.
  const Case cases[] = {
      {kStep, absl::StatusCode::kOk, {Command::kLoad, Command::kStore}},
      {TensorAttr(DataType::kInt32, Shape{4}),
       absl::StatusCode::kOk,
       {Command::kLoad, Command::kCast, Command::kStore}},
      {TensorAttr(DataType::kFloat32, Shape{2, 2}), absl::StatusCode::kInvalidArgument, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.DebugStringShort());
    LX_ASSERT_OK_AND_ASSIGN(auto source, Tensor::Allocate(c.source.data_type, c.source.shape));
    CommandEncoder encoder;
    const absl::Status status = session->EncodeWriteFeedTensor(&encoder, "x", *source);
    EXPECT_EQ(status.code(), c.code) << status;
    // A refused transfer records nothing, so the encoder is left without half a transfer in it.
    EXPECT_EQ(CommandTypes(encoder), c.recorded);
    if (!status.ok()) {
      EXPECT_THAT(status.message(),
                  HasSubstr("Source and target tensors don't have matching shapes; source="));
    }
  }
  // An unknown name is reported while recording, before any execution, with the same message as
  // the plain lookup.
  CommandEncoder encoder;
  EXPECT_THAT(session->EncodeReadFetchTensor(&encoder, "nope", *HostFloats({0})),
              StatusIs(absl::StatusCode::kNotFound, "Fetch tensor 'nope' not found on pipeline acc"));
}

TEST_F(InferenceSessionTest, StepsRecordTracePrintsByTheFlag) {
  auto session = Accumulator();  // its edges name no graph node
  struct Case {
    int trace;
    std::vector<std::pair<int, std::string>> prints;  // (mode, message)
  };
  // Level 1 prints only the step message. Levels 2 and 3 add one print per feed and fetch, and
  // differ only in the display mode of those: 3 against 7.
  const Case cases[] = {
      {0, {}},
      {1, {{1, "Stepping inference: acc"}}},
      {2,
       {{1, "Stepping inference: acc"}, {3, "FEED x ()"}, {3, "FEED state_in ()"},
        {3, "FETCH state_out ()"}}},
      {3,
       {{1, "Stepping inference: acc"}, {7, "FEED x ()"}, {7, "FEED state_in ()"},
        {7, "FETCH state_out ()"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    absl::SetFlag(&FLAGS_trace_inference, c.trace);
    // A new encoder for each case keeps the prints of earlier levels out of the comparison.
    CommandEncoder encoder;
    LX_ASSERT_OK(session->EncodeStep(&encoder));
    std::vector<std::pair<int, std::string>> prints;
    for (Command* command : encoder.block()->commands()) {
      if (command->type() != Command::kPrint) continue;
      // The cast relies on the type check just above it.
      auto* print = static_cast<PrintCommand*>(command);
      prints.emplace_back(print->display_mode(), print->message());
    }
    // Compares whole lists, so the order counts as well: step message, feeds in input order, then
    // fetches.
    EXPECT_EQ(prints, c.prints);
  }

  // Without feeds there is no value to attach the step message to.
  absl::SetFlag(&FLAGS_trace_inference, 1);
  ExecutableSpec no_inputs = Add1Executable("tflite", kStep);
  // Cleared in each variant, so the session has no feeds whichever one is chosen, while the
  // outputs remain.
  for (auto& variant : no_inputs.variants) variant.inputs.clear();
  auto feedless = Session(PipelineSpec("feedless", {no_inputs}));
  EXPECT_FALSE(feedless->HasFeed("x"));
  EXPECT_THAT(feedless->LookupFeed("x"), StatusIs(absl::StatusCode::kNotFound));
  CommandEncoder encoder;
  LX_ASSERT_OK(feedless->EncodeStep(&encoder));
  // The step still encodes successfully with tracing on; the message is dropped rather than turned
  // into an error.
  for (Command* command : encoder.block()->commands()) EXPECT_NE(command->type(), Command::kPrint);
}

}  // namespace
}  // namespace quorrel::device::inference
