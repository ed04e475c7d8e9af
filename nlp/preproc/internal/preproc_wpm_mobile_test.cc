/*
 * Drives the component through PreprocComponentFactory. HelloModelBase32 builds a small
 * vocabulary, Spec wraps it into a spec string, and the tests compare the segments after Tokenize
 * or Annotate; the last test covers the component without a model and error returns of Initialize.
 */
#include "nlp/preproc/internal/preproc_wpm_mobile.h"

#include <string>
#include <vector>

#include "base/strings.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/preproc/internal/preproc_components_test_util.h"
#include "nlp/preproc/wpm/wpm_test_model.h"

namespace nlp {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using testing::Segments;

constexpr char kBow[] = "\xE2\x96\x81";
constexpr char kUnk[] = "\xE2\x96\x85";

std::string B(std::string_view rest) { return std::string(kBow) + std::string(rest); }

// ▁, ▅ and a few letters, with merges that make "▁hello" one symbol.
std::string HelloModelBase32() {
  // Each merge names two symbol ids and the id of their union: 1+3 gives 20 (▁h), 4+5 gives 21
  // (el), 20+21 gives 22 (▁hel), 5+6 gives 23 (lo) and 22+23 gives 24 (▁hello). No merge takes w,
  // so "wow" stays in single symbols.
  const WordPieceModelPB pb = testing::MakeModel(
      {{kBow, 1}, {kUnk, 2}, {"h", 3}, {"e", 4}, {"l", 5}, {"o", 6}, {"w", 7}},
      {{B("h"), 20}, {"el", 21}, {B("hel"), 22}, {"lo", 23}, {B("hello"), 24}},
      {{1, 3, 20}, {4, 5, 21}, {20, 21, 22}, {5, 6, 23}, {22, 23, 24}});
  return lexora::Base32Encode(pb.SerializeAsString());
}

// `options` goes straight before the model option, so a non-empty one must end with its own colon,
// as "mode=tokenize:" does. The number after the marker counts base32 characters, not decoded
// bytes.
std::string Spec(const std::string& options) {
  const std::string base32 = HelloModelBase32();
  return "PreprocWordPieceModelMobile/wpm:" + options + "model_pb_base32_str=#BINDATA#" +
         std::to_string(base32.size()) + ":" + base32;
}

TEST(PreprocWordPieceModelMobileTest, TokenizeSplitsTokensIntoTheirPieces) {
  PreprocComponentFactory factory;
  absl::StatusOr<PreprocComponent*> wpm = factory.CreateComponent(Spec("mode=tokenize:"));
  ASSERT_TRUE(wpm.ok()) << wpm.status();
  Segments segments({"hello wow"});
  // One token that holds two words.
  segments.tokenizable()[0]->SetTokenText(0, "hello ow");
  ASSERT_TRUE((*wpm)->Tokenize(ExtendedPreprocOptions(), segments.tokenizable()).ok());
  // Two tokens become eight: the first gives ▁hello, ▁, o, w and the second ▁, w, o, w.
  EXPECT_THAT(segments.Surfaces(), ElementsAre(B("hello"), kBow, "o", "w", kBow, "w", "o", "w"));
}

TEST(PreprocWordPieceModelMobileTest, AnnotateRecordsPiecesAsTheSurface) {
  PreprocComponentFactory factory;
  absl::StatusOr<PreprocComponent*> wpm = factory.CreateComponent(Spec(""));
  ASSERT_TRUE(wpm.ok()) << wpm.status();
  EXPECT_EQ((*wpm)->GetMode(), PREPROC_ANNOTATE);
  Segments segments({"hello wow"});
  ASSERT_TRUE((*wpm)->Annotate(ExtendedPreprocOptions(), segments.annotatable()).ok());
  // Surfaces still returns the original words; the pieces show up in Rendered.
  EXPECT_THAT(segments.Surfaces(), ElementsAre("hello", "wow"));
  EXPECT_THAT(segments.Rendered(), ElementsAre(B("hello"), B(" w o w")));
}

TEST(PreprocWordPieceModelMobileTest, WithoutModelPassesThroughAndRefusesBadOptions) {
  PreprocComponentFactory factory;
  absl::StatusOr<PreprocComponent*> plain = factory.CreateComponent("PreprocWordPieceModelMobile/p");
  ASSERT_TRUE(plain.ok());
  Segments segments({"hello"});
  ASSERT_TRUE((*plain)->Annotate(ExtendedPreprocOptions(), segments.annotatable()).ok());
  EXPECT_THAT(segments.Rendered(), ElementsAre("hello"));

  // Each spec reaches a different error return in Initialize. In the third, the bytes decode from
  // base32 but are no complete protobuf message: 0xff announces another byte that does not follow.
  struct Case {
    std::string spec;
    std::string message;
  } cases[] = {
      {"PreprocWordPieceModelMobile:mode=split", "Unsupported mode: split"},
      {"PreprocWordPieceModelMobile:model_pb_base32_str=AB1C",
       "Base32Unescape(value, &model_pb_str)"},
      {"PreprocWordPieceModelMobile:model_pb_base32_str=" + lexora::Base32Encode("\x08\x01\xff"),
       "wpm_->LoadFromPbStr(model_pb_str)"},
      {"PreprocWordPieceModelMobile:size=3", "Unknown option: size=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    PreprocComponentFactory f;
    EXPECT_THAT(f.CreateComponent(c.spec), StatusIs(absl::StatusCode::kInvalidArgument, c.message));
  }
}

}  // namespace
}  // namespace nlp
