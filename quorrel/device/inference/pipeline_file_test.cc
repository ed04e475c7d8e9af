/*
 * Exercises pipeline loading by describing pipelines as spec structs, serializing them with the
 * builder and reading the bytes back. The refused pipelines are mostly made from one valid variant
 * with a single property broken, so that the expected message can come only from that property. A
 * last test checks which model file names are joined to the directory and which are refused.
 */
#include "quorrel/device/inference/pipeline_file.h"

#include <string>

#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/testing/pipeline_builder.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::HasSubstr;
using testing::AsBytes;
using testing::BuildPipeline;
using testing::EdgeSpec;
using testing::ExecutableSpec;
using testing::PipelineSpec;
using testing::TargetSpec;
using testing::VariantSpec;

// The valid starting point for the other tests. Its binary and stride are left as the spec sets
// them, which passes validation.
VariantSpec OneInOneOut() {
  VariantSpec variant;
  variant.inputs = {EdgeSpec{"x", TensorAttr(DataType::kFloat32, Shape{1, 4})}};
  variant.outputs = {EdgeSpec{"y", TensorAttr(DataType::kFloat32, Shape{1, 4})}};
  return variant;
}

// Wraps one variant in executable "exe" of pipeline "p". The last, empty list means the executable
// has no buffers, which the buffer index case relies on.
PipelineSpec Pipeline(VariantSpec variant) {
  return PipelineSpec{"p", {ExecutableSpec{"exe", TargetSpec{"fake", "", 0}, {variant}, {}}}};
}

TEST(PipelineFileTest, SizeAndIdentifier) {
  // Too short to hold a header, so the size is refused before the identifier is compared.
  const std::string fifteen(15, '\0');
  EXPECT_THAT(WrapPipelineBuffer(AsBytes(fifteen)),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Provided serialized flatbuffer buffer is too small to be legit at size=15"));
  std::string bytes = BuildPipeline(Pipeline(OneInOneOut()));
  // A flatbuffer keeps its identifier in bytes 4 to 7, after the root offset. Changing byte 5
  // turns "QRPL" into "QXPL" and leaves the rest intact.
  bytes[5] = 'X';
  EXPECT_THAT(WrapPipelineBuffer(AsBytes(bytes)),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Provided serialized buffer does not contain the expected type; magic "
                       "bytes mismatch (expected QRPL)"));
}

TEST(PipelineFileTest, ReadsFieldsWithTheirDefaults) {
  VariantSpec variant = OneInOneOut();
  // The default axis is -1, so an explicit 0 must survive serialization and not be taken for an
  // absent field, while an explicit -1 must read the same as none.
  variant.inputs.push_back(EdgeSpec{"axis0", TensorAttr(DataType::kInt32, Shape{2}), 0});
  variant.inputs.push_back(EdgeSpec{"minus1", TensorAttr(DataType::kInt32, Shape{2}), -1});
  // A zero point of 9 with scale 0 must still count as not quantized, since the scale alone
  // decides.
  variant.inputs.push_back(
      EdgeSpec{"zp_only", TensorAttr(DataType::kUint8, Shape{2}, QuantizationParams(9, 0.0))});
  const std::string bytes = BuildPipeline(Pipeline(variant));
  LX_ASSERT_OK_AND_ASSIGN(auto file, WrapPipelineBuffer(AsBytes(bytes)));
  // Input 0 is "x" from the base variant; the three edges added above follow as 1 to 3.
  const ExecutableVariantDef* def = file->root()->executables()->Get(0)->variants()->Get(0);
  EXPECT_EQ(def->dispatch_stride(), 1);
  EXPECT_EQ(def->inputs()->Get(0)->dispatch_stride_axis(), -1);
  EXPECT_EQ(def->inputs()->Get(1)->dispatch_stride_axis(), 0);
  EXPECT_EQ(def->inputs()->Get(2)->dispatch_stride_axis(), -1);
  EXPECT_EQ(def->inputs()->Get(0)->subgraph_io_index(), -1);
  EXPECT_FALSE(TensorAttr(*def->inputs()->Get(3)->attr()).qparams.is_quantized());

  // An empty executables vector verifies; there is just nothing to load.
  LX_EXPECT_OK(WrapPipelineBuffer(AsBytes(BuildPipeline(PipelineSpec{"empty", {}}))));
}

// Each row pairs a broken pipeline with the part of the message that identifies the failed check.
// Only a substring is matched, because the location text around it varies.
TEST(PipelineFileTest, RefusesMalformedPipelines) {
  struct Case {
    const char* name;
    PipelineSpec spec;
    const char* message;
  };
  std::vector<Case> cases;
  {
    PipelineSpec spec{"p", {}};
    // Drops the vector itself; an empty one would be accepted.
    spec.has_executables = false;
    cases.push_back({"no executables", spec, "no executables vector"});
  }
  cases.push_back({"no variants",
                   PipelineSpec{"p", {ExecutableSpec{"exe", TargetSpec{"fake", "", 0}, {}, {}}}},
                   "no variants"});
  {
    VariantSpec variant = OneInOneOut();
    variant.has_binary = false;
    cases.push_back({"no binary", Pipeline(variant), "no binary"});
  }
  {
    VariantSpec variant = OneInOneOut();
    // Strides 0 and, below, 1025 lie just outside the two ends of the accepted range.
    variant.dispatch_stride = 0;
    cases.push_back({"stride 0", Pipeline(variant), "dispatch stride 0"});
  }
  {
    VariantSpec variant = OneInOneOut();
    variant.dispatch_stride = kMaxDispatchStride + 1;
    cases.push_back({"huge stride", Pipeline(variant), "dispatch stride 1025"});
  }
  {
    VariantSpec variant = OneInOneOut();
    // Breaking the output and not the input also proves that the message carries the right kind,
    // index and edge name.
    variant.outputs[0].has_attr = false;
    cases.push_back({"no attr", Pipeline(variant), "output 0 'y': no tensor attribute"});
  }
  {
    VariantSpec variant = OneInOneOut();
    variant.inputs[0].attr.data_type = static_cast<DataType>(7);
    cases.push_back({"bad type", Pipeline(variant), "invalid data type 7"});
  }
  {
    VariantSpec variant = OneInOneOut();
    // The largest value that is refused, since -1 is allowed.
    variant.inputs[0].attr.shape = Shape{1, -2};
    cases.push_back({"bad dim", Pipeline(variant), "dimension -2"});
  }
  {
    VariantSpec variant = OneInOneOut();
    // Seven dimensions exceed what Shape allows, so they are given as raw numbers. All are 1,
    // leaving the rank as the only fault.
    variant.inputs[0].raw_shape = std::vector<int32_t>{1, 1, 1, 1, 1, 1, 1};
    cases.push_back({"rank 7", Pipeline(variant), "rank 7 above 6"});
  }
  {
    VariantSpec variant = OneInOneOut();
    // Refers to buffer 1 although the executable has none.
    variant.buffer_refs = {{1, 0}};
    cases.push_back({"buffer index", Pipeline(variant), "buffer index 1 of 0"});
  }
  for (const Case& c : cases) {
    // Names the row in a failure, as all rows share one assertion.
    SCOPED_TRACE(c.name);
    const std::string bytes = BuildPipeline(c.spec);
    EXPECT_THAT(WrapPipelineBuffer(AsBytes(bytes)),
                StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr(c.message)));
  }
}

TEST(PipelineFileTest, LoadsFromDisk) {
  lexora::testing::TempDir dir;
  const std::string path = dir.WriteFile("p.qrpl", BuildPipeline(Pipeline(OneInOneOut())));
  LX_ASSERT_OK_AND_ASSIGN(auto file, LoadPipelineFile(path));
  EXPECT_EQ(file->root()->name()->str(), "p");
  // A missing file keeps its own status code and is not reported as a malformed pipeline.
  EXPECT_THAT(LoadPipelineFile(dir.Path("missing")), StatusIs(absl::StatusCode::kNotFound));
}

}  // namespace
}  // namespace quorrel::device::inference

namespace quorrel::device::inference {
namespace {

TEST(ModelFilePathTest, StaysInsideTheModelDirectory) {
  EXPECT_THAT(ModelFilePath("/models/de", "decoder.qrpl"),
              ::lexora::testing::IsOkAndHolds("/models/de/decoder.qrpl"));
  // Dots are refused only as a whole component, so a name that merely starts with ".." is
  // accepted.
  EXPECT_THAT(ModelFilePath("/models/de", "..data"),
              ::lexora::testing::IsOkAndHolds("/models/de/..data"));
  EXPECT_THAT(ModelFilePath("/models/de", "translit_hi/model.fst"),
              ::lexora::testing::IsOkAndHolds("/models/de/translit_hi/model.fst"));
  // Covers empty names, dot components at the start and in the middle, absolute names, doubled and
  // trailing slashes, and backslashes. "sub/./file" is refused although it would stay inside,
  // because it names the same file in a second way.
  for (const char* name : {"", ".", "..", "../secret", "/etc/passwd", "a\\b", "sub/../../x",
                           "sub/./file", "sub//file", "sub/", "./file", "sub\\..\\x"}) {
    SCOPED_TRACE(name);
    EXPECT_THAT(ModelFilePath("/models/de", name),
                StatusIs(absl::StatusCode::kInvalidArgument,
                         HasSubstr("Model file name must name a file inside the model directory")));
  }
  // The length is given explicitly; otherwise the view would end at the NUL and the test would
  // pass the valid name "a".
  EXPECT_THAT(ModelFilePath("/models/de", std::string_view("a\0b", 3)),
              StatusIs(absl::StatusCode::kInvalidArgument));
}

}  // namespace
}  // namespace quorrel::device::inference
