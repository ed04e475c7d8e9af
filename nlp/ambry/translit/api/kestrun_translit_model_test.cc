/*
 * Checks the romaniser at three levels: the kana table walk by itself, the layout of the
 * compiled-in table, and whole models made by the factory from a real data set. The data set's
 * path comes from an environment variable, and the tests hand it over as a directory, as a file,
 * or as a handle with a chosen alignment. Broken and missing data must fail with particular
 * messages, and a model that was not loaded must return its input.
 */
#include "nlp/ambry/translit/api/kestrun_translit_model.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/testing/environment.h"
#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/ambry/translit/api/hiragana_to_romaji_table.h"
#include "nlp/ambry/translit/api/translit_model_factory.h"

namespace translit::api {
namespace {

using ::lexora::testing::StatusIs;
using ::quorrel::device::mt::embedded::FileHandle;
using ::quorrel::device::mt::embedded::ModelFileMap;
using ::testing::HasSubstr;

constexpr char kService[] = "translate_ondevice";

// A failed read is recorded as a test failure and yields an empty string, so the caller runs on
// and may report further failures that follow from the first.
std::string BuiltModelData() {
  auto bytes = lexora::file::GetContents(
      lexora::testing::PathFromEnvironment("LEXORA_JA_MODEL_DATA"));
  EXPECT_TRUE(bytes.ok()) << bytes.status();
  return bytes.ok() ? *bytes : "";
}

// Bytes at a chosen distance from a 4-byte boundary, as a handle into the middle of a
// larger mapping may hand them over.
class OffsetFileHandle final : public FileHandle {
 public:
  // The two extra words leave room for an offset of up to 3 bytes: 1000 bytes take 252 words, or
  // 1008 bytes, and need 1003 at most. Word storage puts offset 0 on a 4-byte boundary, so the
  // offset is also the address modulo 4.
  OffsetFileHandle(const std::string& bytes, size_t offset)
      : storage_(bytes.size() / 4 + 2), offset_(offset), size_(bytes.size()) {
    std::memcpy(reinterpret_cast<char*>(storage_.data()) + offset_, bytes.data(), bytes.size());
  }
  const uint8_t* data() const override {
    return reinterpret_cast<const uint8_t*>(storage_.data()) + offset_;
  }
  size_t length() const override { return size_; }

 private:
  std::vector<uint32_t> storage_;
  size_t offset_;
  size_t size_;
};

// The cases cover longest match, bytes given back for a second reading, and characters without a
// key. Small ヵ and ヶ are keys while カ is not, so katakana in general passes through unchanged.
TEST(HiraganaToRomajiTest, KanaCases) {
  const HiraganaToRomajiTranslitModel model;
  const struct {
    const char* kana;
    const char* latin;
  } cases[] = {
      {"きゃ", "kya"},
      {"っきゃ", "kkya"},  // the doubled consonant, then the pair read again
      {"っか", "kka"},
      {"んあ", "n'a"},
      {"んや", "nya"},
      {"ふぁ", "huxa"},  // not a key: ふ, then ぁ
      {"ー", "-"},
      {"〜", "~"},
      {"ヵヶ", "xkaxke"},
      {"カ東1abc", "カ東1abc"},
      {"っう゛ぁ", "vva"},
      {"", ""},
      {"とう_0|きょう_1", "tou_0|kyou_1"},
      {"#っっ", "txtu"},
      {"とうきょう", "toukyou"},
      {"さんびゃく", "sanbyaku"},
      {"か\xE3\x81", "ka\xE3\x81"},  // a character cut off at the end is copied as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kana);
    // The old content shows that the output is replaced and not appended to, which the empty input
    // checks most directly.
    std::string out = "stale";
    model.GetTransliteration(c.kana, &out);
    EXPECT_EQ(out, c.latin);
  }
  int value = 0;
  // Each kana takes 3 bytes, so 6 means that the two-kana key won over the one-kana key and that く
  // was left unread.
  EXPECT_EQ(HiraganaToRomajiTranslitModel::LookupDoubleArray("きゃく", 9, &value), 6);
  EXPECT_GE(value, 0);
  EXPECT_EQ(HiraganaToRomajiTranslitModel::LookupDoubleArray("x", 1, &value), 0);
  EXPECT_EQ(value, -1);
  // 0xF0 is the lead byte of a 4-byte character; 0xBF is a continuation byte, which counts as 1.
  EXPECT_EQ(HiraganaToRomajiTranslitModel::OneCharLen("\xF0"), 4);
  EXPECT_EQ(HiraganaToRomajiTranslitModel::OneCharLen("\xBF"), 1);
}

// Counts the keys of the double array by walking every edge from the root.
int CountKeys(int32_t b, int depth) {
  int keys = 0;
  // A key may also be a prefix of longer keys, so the walk goes on to the children after counting
  // this one.
  if (kHiraganaToRomanjiDa[b].check == static_cast<uint32_t>(b) &&
      kHiraganaToRomanjiDa[b].base < 0) {
    ++keys;
  }
  // The depth limit ends the recursion even if a damaged table links back to itself.
  if (depth > 12) return keys;
  for (int c = 0; c < 256; ++c) {
    // The same step as in LookupDoubleArray, state plus byte plus 1, so the walk reaches the keys
    // that a lookup can reach.
    const size_t t = static_cast<size_t>(b) + static_cast<size_t>(c) + 1;
    if (t < kHiraganaToRomanjiDaSize && kHiraganaToRomanjiDa[t].check == static_cast<uint32_t>(b)) {
      keys += CountKeys(kHiraganaToRomanjiDa[t].base, depth + 1);
    }
  }
  return keys;
}

TEST(HiraganaToRomajiTest, TableHoldsTheKeys) {
  // Starts from state 1, the root that LookupDoubleArray uses. The walked count and the declared
  // constant are checked separately, so a table changed without its constant shows up.
  EXPECT_EQ(CountKeys(1, 0), 290);
  EXPECT_EQ(kHiraganaToRomanjiKeyCount, 290u);
  // Latin text, zero byte and leave count of every key.
  EXPECT_EQ(kHiraganaToRomanjiTableSize, 1329u);
}

// Gives each test a temporary directory of its own for model files.
class KestrunModelTest : public ::testing::Test {
 protected:
  lexora::testing::TempDir dir_;
};

TEST_F(KestrunModelTest, RomanisesThroughTheBuiltModelDataInADirectory) {
  dir_.WriteFile("translit_ja/model.data", BuiltModelData());
  // The handle map is empty, so the data set has to come from the model path.
  auto model =
      TranslitModelFactory::CompactRomanizer("ja", kService, "", dir_.Path("translit_ja"), {});
  LX_ASSERT_OK(model.status());
  EXPECT_EQ((*model)->GetTransliteration("東京"), "toukyou");
  EXPECT_EQ((*model)->GetTransliteration("三百"), "sanbyaku");
  // Pieces between spaces are converted one at a time.
  EXPECT_EQ((*model)->GetTransliteration("東京 大阪"), "toukyou oosaka");
  EXPECT_EQ((*model)->GetTransliteration(""), "");
  // The model path may name the file itself.
  auto by_file = TranslitModelFactory::CompactRomanizer("ja", kService, "",
                                                        dir_.Path("translit_ja/model.data"), {});
  LX_ASSERT_OK(by_file.status());
  EXPECT_EQ((*by_file)->GetTransliteration("東京"), "toukyou");
}

TEST_F(KestrunModelTest, FileMapsAlignedOrNot) {
  const std::string bytes = BuiltModelData();
  // Offset 0 takes the read-in-place branch of InitFromResourceMap; offsets 1 to 3 take the branch
  // that copies into aligned words.
  for (size_t offset : {0, 1, 2, 3}) {
    SCOPED_TRACE(offset);
    ModelFileMap files;
    auto handle = std::make_shared<const OffsetFileHandle>(bytes, offset);
    // Confirms that the handle really has the intended misalignment; without that, the loop could
    // pass without reaching the copying branch.
    ASSERT_EQ(reinterpret_cast<uintptr_t>(handle->data()) % 4, offset);
    files[kKestrunModelFileName] = handle;
    auto model = TranslitModelFactory::CompactRomanizer("ja", kService, "", "", files);
    LX_ASSERT_OK(model.status());
    // The test gives up its own references before converting. At offset 0 the converter is still
    // reading the handle's memory, so a model that did not keep the handle would read freed bytes
    // here.
    files.clear();
    handle.reset();  // the model keeps what it reads
    EXPECT_EQ((*model)->GetTransliteration("東京"), "toukyou");
  }
}

TEST_F(KestrunModelTest, LoadFailures) {
  dir_.WriteFile("broken/model.data", "not a data set");
  EXPECT_THAT(
      TranslitModelFactory::CompactRomanizer("ja", kService, "", dir_.Path("broken"), {}).status(),
      StatusIs(absl::StatusCode::kInternal,
               HasSubstr("Failed to initialize hiragana reverse converter")));
  // A real data set cut to 1000 bytes takes the handle route to the same error as the broken file
  // above.
  ModelFileMap broken;
  broken[kKestrunModelFileName] =
      quorrel::device::mt::embedded::InMemoryFileHandle::Create(BuiltModelData().substr(0, 1000));
  EXPECT_THAT(TranslitModelFactory::CompactRomanizer("ja", kService, "", "", broken).status(),
              StatusIs(absl::StatusCode::kInternal,
                       HasSubstr("Failed to initialize hiragana reverse converter")));
  // The check macro puts the text of its condition into the message, so renaming file_handle_ptr
  // in InitFromResourceMap would break this expectation.
  ModelFileMap other;
  other["other.data"] = quorrel::device::mt::embedded::InMemoryFileHandle::Create("x");
  EXPECT_THAT(TranslitModelFactory::CompactRomanizer("ja", kService, "", "", other).status(),
              StatusIs(absl::StatusCode::kInternal,
                       ::testing::AllOf(HasSubstr("file_handle_ptr != nullptr"),
                                        HasSubstr("Failed to find resource: model.data"))));
  // Only the message is compared, since the status code is passed on from the path lookup.
  EXPECT_THAT(
      TranslitModelFactory::CompactRomanizer("ja", kService, "", dir_.Path("none"), {}).status(),
      ::testing::Property(&absl::Status::message, HasSubstr("Failed to access the file: ")));
}

// With no converter built yet, ApplyModel takes its null branch and hands the text back.
TEST(KestrunModelUnloadedTest, ApplyModelBeforeLoadReturnsTheText) {
  KestrunTranslitModel model("ja", {}, "", 1, kService);
  EXPECT_EQ(model.ApplyModel("東京"), "東京");
}

}  // namespace
}  // namespace translit::api
