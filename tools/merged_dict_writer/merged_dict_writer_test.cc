// Runs the writer command on a word list and reads its file with the engine's reader.
#include <cstdlib>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/file.h"
#include "base/testing/temp_dir.h"
#include "gtest/gtest.h"
#include "translating/native_app/dictionary/format/merged_dict_encoding.h"
#include "translating/native_app/dictionary/format/merged_dict_format.h"
#include "translating/native_app/dictionary/format/merged_dict_image.h"
#include "translating/native_app/dictionary/format/merged_dict_lookup.h"

namespace translating::native_app::mergeddict {
namespace {

TEST(MergedDictWriterCommandTest, WritesAFileTheReaderAccepts) {
  lexora::testing::TempDir dir;
  const std::string words =
      dir.WriteFile("w.tsv", "haus\thouse\nr\xC3\xA9sum\xC3\xA9\tresume\t16\nja\tyes\n");
  const std::string out = dir.Path("merged_dict_de_en_25_both.bin");
  ASSERT_EQ(std::system(absl::StrCat(MERGED_DICT_WRITER, " de en ", words, " ", out).c_str()), 0);
  auto bytes = lexora::file::GetContents(out);
  ASSERT_TRUE(bytes.ok());
  MergedDictImage state;  // de, the source, is side A
  state.memory_areas = {MemoryArea{reinterpret_cast<const uint8_t*>(bytes->data()),
                                   static_cast<uint32_t>(bytes->size())}};
  ASSERT_TRUE(SanityCheckFiles(state.memory_areas));
  ASSERT_TRUE(ExtractSegments(state.memory_areas, &state.segments));
  ASSERT_TRUE(SanityCheckSegments(state.segments));
  ASSERT_TRUE(SanityCrossCheckSegments(state.segments));
  ASSERT_TRUE(BindSegments(&state));

  std::vector<std::string> tokens;
  std::vector<uint32_t> ids;
  ConvertSourceToInternal(state, std::vector<std::string>{"R\xC3\xA9sum\xC3\xA9", "Haus", "nein"},
                          &tokens, &ids);
  ASSERT_NE(ids[0], 0u);
  ASSERT_NE(ids[1], 0u);
  EXPECT_EQ(ids[2], 0u);
  EXPECT_EQ(tokens[0], "r\xC3\xA9sum\xC3\xA9");
  const uint32_t value = GetTransTarget(state, ids[0]);
  EXPECT_EQ(TargNumToUTF8(state, value & kTargetNumberMask), "resume");
  EXPECT_EQ(value >> kTargetCostShift, 2u);  // cost 16
  EXPECT_EQ(TargNumToUTF8(state, GetTransTarget(state, ids[1]) & kTargetNumberMask), "house");
}

TEST(MergedDictWriterCommandTest, RefusesBadInput) {
  lexora::testing::TempDir dir;
  const std::string words = dir.WriteFile("w.tsv", "haus\n");
  EXPECT_NE(std::system(absl::StrCat(MERGED_DICT_WRITER, " de en ", words, " ", dir.Path("o.bin"),
                                     " 2>/dev/null")
                            .c_str()),
            0);
  EXPECT_NE(std::system(absl::StrCat(MERGED_DICT_WRITER, " 2>/dev/null").c_str()), 0);
}

}  // namespace
}  // namespace translating::native_app::mergeddict
