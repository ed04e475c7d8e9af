/*
 * Builds small package images in memory, loads them into a MergedDictState and checks what ends up
 * bound. Most loading tests go through Load(), which sets the language pair, points the state at
 * one image, cuts it into segments and binds them by type and side. The state keeps pointers into
 * the image, so the string that holds the file has to outlive every read through the state. The
 * remaining tests check the paths set by InitMergedDict and the helpers for build date, alignment
 * and decoder count.
 */
#include "translating/native_app/dictionary/merged_dict_state.h"

#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/merged_dict_writer/dict_file_builder.h"
#include "translating/native_app/dictionary/merged_dict_lookup.h"
#include "translating/native_app/dictionary/merged_dict_test_util.h"

namespace translating::native_app::mergeddict {
namespace {

namespace dw = ::lexora::dict_writer;
using ::testing::Contains;
using ::testing::ElementsAre;

// Views the string's bytes without copying them; the pointer is valid only while the string lives
// and is not changed.
const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Reduces segments to their type numbers and keeps their order, so an ElementsAre on the result
// checks the binding order too. In the types seen here, even numbers belong to side A and odd ones
// to side B.
std::vector<uint16_t> Types(const std::vector<SegmentArea>& list) {
  std::vector<uint16_t> out;
  for (const SegmentArea& s : list) out.push_back(SegmentType(s));
  return out;
}

// Loads one file image into a state described for source -> target.
bool Load(const std::string& file, std::string_view source, std::string_view target,
          MergedDictState* state) {
  // The languages come first because binding needs src_side to tell source segments from target
  // ones. The paths play no part here: the image is handed over directly as the single memory
  // area.
  InitMergedDict(source, target, "", "", "", "", "", "/pkg", state);
  state->memory_areas = {MemoryArea{U8(file), static_cast<uint32_t>(file.size())}};
  // Binding works on the segment list that extraction fills, so it is skipped when extraction
  // fails; false can therefore mean that either step refused the file.
  return ExtractSegments(state->memory_areas, &state->segments) && BindSegments(state);
}

// Component paths are derived from the directory and the language codes. The region or script part
// is cut for the path only: "zh-Hans" gives "translate_zhen" while src_lang keeps the full code.
TEST(InitMergedDictTest, DirectoryForm) {
  MergedDictState state;
  InitMergedDict("zh-Hans", "en", "fb", "nmt", "stt", "st", "tt", "/d", &state);
  EXPECT_EQ(state.src_lang, "zh-Hans");
  EXPECT_EQ(state.src_side, 1);  // en sorts first: the source is side B
  EXPECT_EQ(state.dict_location.file_path, "/d");
  EXPECT_EQ(state.nmt_location.file_path, "/d/translate_zhen");
  EXPECT_EQ(state.src_translit_location.file_path, "/d/translit_zh");
  EXPECT_EQ(state.trg_translit_location.file_path, "/d/translit_en");
  EXPECT_EQ(state.fallback_to_pb_rules_path, "fb");
  EXPECT_EQ(state.trg_translit_rules_path, "tt");
  EXPECT_TRUE(state.offline_dict_location.file_path.empty());
  // Reuses the filled state: src_side has to go back from 1 to 0, since "de" sorts before "en".
  InitMergedDict("de", "en", "", "", "", "", "", "/d", &state);
  EXPECT_EQ(state.src_side, 0);
  EXPECT_EQ(state.nmt_location.file_path, "/d/translate_deen");
}

// Here each location is passed in and taken as it stands, so "/b" gets no "translate_" part added.
TEST(InitMergedDictTest, LocationsForm) {
  MergedDictState state;
  // This form has no parameter for the fallback rules path, so a value set beforehand has to
  // survive the call.
  state.fallback_to_pb_rules_path = "kept";
  PackageFileInfo offline{"", {{"dictionary.bin", "fd:3"}}};
  InitMergedDict("en", "de", {"/a", {}}, {"/b", {}}, {}, {}, offline, "nmt", "stt", "", "",
                 &state);
  EXPECT_EQ(state.src_side, 1);
  EXPECT_EQ(state.nmt_location.file_path, "/b");
  EXPECT_EQ(state.offline_dict_location.uri_map.at("dictionary.bin"), "fd:3");
  EXPECT_EQ(state.fallback_to_pb_rules_path, "kept");
  EXPECT_EQ(state.stt_rapid_response_rules_path, "stt");
}

// A package with segments of both sides.
std::string BothSidesFile() {
  // The trailing numbers are segment indexes. AddWords returns a reference that a later segment of
  // the same side takes as its base, so the base must be added first. Word ids run on across such
  // a pair: on side A "ja" is 2 and "doch" is 3.
  dw::DictFileBuilder builder("de", "en");
  auto first = testing::ToyLatinEncoding();
  first.dict_flags = 6;
  builder.AddEncoding(first);                                          // 0
  builder.AddEncoding(dw::OneByteEncoding({}));                        // 1
  const auto shared_a = builder.AddWords(kSegSharedWordsLangA, 2, {"ja"});  // 2
  builder.AddWords(kSegSourceOnlyWordsLangA, 3, {"doch"}, {shared_a, {}});  // 3
  const auto only_b = builder.AddWords(kSegTargetOnlyWordsLangB, 2, {"yes"});  // 4
  builder.AddWords(kSegSharedWordsLangB, 3, {"no"}, {only_b, {}});          // 5
  // The first argument after the type is the first word id, and the list gives one target per id:
  // on side A, 2 maps to 3 and 3 maps to 2.
  builder.AddTranslates(kSegTranslatesLangA, 2, {3, 2}, 23, 9);        // 6
  builder.AddTranslates(kSegTranslatesLangB, 2, {2, 2}, 23, 9);        // 7
  dw::Widths w;
  w.w[1] = 4;
  w.w[4] = 2;
  dw::PhraseRecord p;
  p.options = {dw::PhraseOption{0, {2}}};
  builder.AddPhrases(kSegPhrasesLangB, 4, {p}, w, {});                 // 8
  builder.AddBody(kSegTargetLangModelLangB, 32, std::string(16, 'L'), 1, 1);  // 9
  builder.AddBody(kSegDecoderOptionsLangA, 32, "options", 1, 0);       // 10
  builder.AddBody(kSegCompoundSplitterModelA, 16, "length=3:abc");     // 11
  builder.AddBlob(kSegSrcWPMModelLangA, "wpm");                        // 12
  builder.AddEnd();
  return builder.Finish();
}

// Loads one image in both directions. Word segments follow the side alone: type 9, target-only
// words, is listed among the source words once side B is the source.
TEST(BindSegmentsTest, BindsByTypeAndSide) {
  const std::string file = BothSidesFile();
  MergedDictState de_en;
  ASSERT_TRUE(Load(file, "de", "en", &de_en));
  EXPECT_THAT(Types(de_en.src_word_segments), ElementsAre(4, 6));
  EXPECT_THAT(Types(de_en.trg_segments), ElementsAre(9, 5, 13));
  EXPECT_THAT(Types(de_en.translates_segments), ElementsAre(16));
  EXPECT_THAT(Types(de_en.trg_lm_segments), ElementsAre(11));
  EXPECT_EQ(de_en.lm_size, 16u);
  // The version joins the two numbers given to AddBody, high byte first: 1 and 1 give 1 * 256 + 1
  // = 257, and the decoder options' 1 and 0 give 256.
  EXPECT_EQ(de_en.lm_version, 257);
  EXPECT_EQ(de_en.dict_flags, 2u);  // the two low bits of the first encoding's 6
  EXPECT_EQ(de_en.src_encoding.fromunicount, 3u);
  EXPECT_EQ(de_en.trg_encoding.fromunicount, 0u);  // the second encoding serves side B
  EXPECT_EQ(de_en.decoder_options_version, 256);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(de_en.decoder_options_data),
                        de_en.decoder_options_size),
            std::string("options") + '\0');  // the segment is padded to whole words
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(de_en.compound_splitter_data),
                        de_en.compound_splitter_size),
            "abc");
  // A blob records its own size, so this is exactly the length of "wpm", whereas the decoder
  // options' size counts the padding byte.
  EXPECT_EQ(de_en.src_wpm_model_size, 3u);
  EXPECT_NE(de_en.phrase_cost_map, nullptr);
  EXPECT_EQ(GetTransTarget(de_en, 2), 3u);

  // With the direction turned round, side A's decoder options, splitter and WPM model are on the
  // target side and stay unbound, as does side B's language model, now on the source side.
  MergedDictState en_de;
  ASSERT_TRUE(Load(file, "en", "de", &en_de));
  EXPECT_THAT(Types(en_de.src_word_segments), ElementsAre(9, 5));
  EXPECT_THAT(Types(en_de.trg_segments), ElementsAre(4, 6));
  EXPECT_THAT(Types(en_de.translates_segments), ElementsAre(17));
  EXPECT_TRUE(en_de.trg_lm_segments.empty());
  EXPECT_EQ(en_de.decoder_options_data, nullptr);
  EXPECT_EQ(en_de.compound_splitter_size, 0u);
  EXPECT_EQ(en_de.src_wpm_model_data, nullptr);
  EXPECT_EQ(en_de.src_encoding.fromunicount, 0u);  // the second encoding: side B is the source
  EXPECT_EQ(en_de.trg_encoding.fromunicount, 3u);
}

// The update replaces the target of id 3, from 6 to 9, and leaves ids 2 and 4 alone. Lookups then
// read the patched copy.
TEST(BindSegmentsTest, AppliesAnUpdateOnlyOverOneTranslatesSegment) {
  dw::DictFileBuilder builder("de", "en");
  const auto t = builder.AddTranslates(kSegTranslatesLangA, 2, {5, 6, 7}, 23, 9);
  builder.AddUpdate(kSegUpdateLangA, t, {5, 9, 7});
  builder.AddEnd();
  const std::string one = builder.Finish();
  MergedDictState state;
  ASSERT_TRUE(Load(one, "de", "en", &state));
  EXPECT_FALSE(state.updated_translates.empty());
  EXPECT_EQ(GetTransTarget(state, 3), 9u);
  EXPECT_EQ(GetTransTarget(state, 4), 7u);

  dw::DictFileBuilder two("de", "en");
  const auto t1 = two.AddTranslates(kSegTranslatesLangA, 2, {5, 6, 7}, 23, 9);
  // Starts at id 5 because the first segment covers 2, 3 and 4. With two Translates segments the
  // update is ignored, so id 3 still maps to 6.
  two.AddTranslates(kSegTranslatesLangA, 5, {1}, 23, 9);
  two.AddUpdate(kSegUpdateLangA, t1, {5, 9, 7});
  two.AddEnd();
  const std::string two_file = two.Finish();
  // The state still holds the patched copy from the load before, so this also checks that loading
  // again clears it.
  ASSERT_TRUE(Load(two_file, "de", "en", &state));
  EXPECT_TRUE(state.updated_translates.empty());
  EXPECT_EQ(GetTransTarget(state, 3), 6u);

  // An Update on the target side is not bound.
  ASSERT_TRUE(Load(one, "en", "de", &state));
  EXPECT_TRUE(state.updated_translates.empty());
}

TEST(BindSegmentsTest, RefusesTablesAndBlobsThatDoNotFit) {
  lexora::testing::ScopedLogCapture logs;
  {
    dw::DictFileBuilder builder("de", "en");
    builder.AddBlob(kSegNMTGraphLangA, "graph");
    builder.AddEnd();
    std::string file = builder.Finish();
    file[48 + 32] = 100;  // the blob's size passes its segment
    std::vector<uint8_t> bytes(file.begin(), file.end());
    // The image was edited after Finish(), so its checksum is sealed again; otherwise a stale
    // checksum could be the cause of the refusal.
    dw::SealChecksum(&bytes, 12);
    MergedDictState state;
    // The image is a temporary that ends with this statement, so afterwards the state's pointers
    // may be compared with null but not followed.
    EXPECT_FALSE(Load(std::string(bytes.begin(), bytes.end()), "de", "en", &state));
    EXPECT_EQ(state.nmt_graph_data, nullptr);
  }
  {
    auto enc = dw::OneByteEncoding({});
    dw::DictFileBuilder builder("de", "en");
    builder.AddEncoding(enc);
    builder.AddEnd();
    std::string file = builder.Finish();
    file[48 + 21] = 2;  // fromunicount 0x200
    MergedDictState state;
    EXPECT_FALSE(Load(file, "de", "en", &state));
  }
  // The capture spans both blocks, so this counts the messages of the two refusals together.
  EXPECT_EQ(logs.messages().size(), 2u);
}

// The model is the given number of bytes after the colon: "length=3:abcd" yields "abc" and drops
// the rest. "length=9:abc" is refused because only 3 bytes follow.
TEST(BindSegmentsTest, CompoundSplitterSizeHeader) {
  struct Case {
    std::string body;
    std::string model;  // empty: refused
    // Null when no message is expected. This tells "length=0:", a valid empty model, from a
    // refused header, as both expect an empty string.
    const char* warning;
  } cases[] = {
      {"length=3:abcd", "abc", nullptr},
      {"length=0:", "", nullptr},
      {"lenxth=3:abc", "", "Failed to load compound splitter model"},
      {"leng", "", "Failed to load compound splitter model"},
      {"length=x:abc", "", "Failed to parse compound splitter model size"},
      {"length=9:abc", "", "Failed to parse compound splitter model size"},
      {"length=3", "", "Failed to parse compound splitter model size"},
      {"length=-1:abc", "", "Failed to parse compound splitter model size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    dw::DictFileBuilder builder("de", "en");
    builder.AddBody(kSegCompoundSplitterModelA, 16, c.body);
    builder.AddEnd();
    const std::string file = builder.Finish();
    lexora::testing::ScopedLogCapture logs;
    MergedDictState state;
    // A bad size header costs only the splitter: the load still succeeds, with a warning and an
    // empty model.
    ASSERT_TRUE(Load(file, "de", "en", &state));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(state.compound_splitter_data),
                          state.compound_splitter_size),
              c.model);
    if (c.warning != nullptr) {
      EXPECT_THAT(logs.messages(), ElementsAre(c.warning));
      EXPECT_EQ(state.compound_splitter_size, 0u);
    } else {
      EXPECT_THAT(logs.messages(), ::testing::IsEmpty());
    }
  }
}

TEST(StateHelpersTest, BuildDateValidityAndAlignment) {
  dw::DictFileBuilder builder("de", "en");
  builder.AddEncoding(testing::ToyLatinEncoding());  // builddate 20231015
  builder.AddEnd();
  const std::string file = builder.Finish();
  MergedDictState state;
  EXPECT_FALSE(IsValidDictionary(state));
  EXPECT_EQ(GetBuildDate(state), 0u);
  ASSERT_TRUE(Load(file, "de", "en", &state));
  EXPECT_TRUE(IsValidDictionary(state));
  EXPECT_EQ(GetBuildDate(state), 20231015u);
  // Shrinks only the recorded size; the bytes stay in place. The date is thus read from the image
  // on each call and given as 0 when the area is too short.
  state.memory_areas[0].size = 2415;
  EXPECT_EQ(GetBuildDate(state), 0u);

  // The alignment makes the outcome certain: model is a multiple of 8, while model + 4 is a
  // multiple of 4 but not of 8 and must fail.
  alignas(8) static const uint8_t model[16] = {};
  state.reorder_model_data = model;
  EXPECT_TRUE(ReorderModelSanityCheck(state));
  state.reorder_model_data = model + 4;
  lexora::testing::ScopedLogCapture logs;
  EXPECT_FALSE(ReorderModelSanityCheck(state));
  EXPECT_THAT(logs.messages(), ElementsAre("FAIL reorder model segment not aligned."));
}

// The result is the smallest of the argument, the configured limit and what the pool allows, here
// 4 for two threads: 10 with limit 8 gives 4, and 3 gives 3. Without a pool it is 1. A limit of 0
// already dies on construction.
TEST(DecoderWorkerOptionTest, CountsDecoders) {
  lexora::ThreadPool pool("pbmt", 2);
  EXPECT_EQ(DecoderWorkerOption(&pool, 8).GetNumPBMTDecoders(10), 4);
  EXPECT_EQ(DecoderWorkerOption(&pool, 2).GetNumPBMTDecoders(10), 2);
  EXPECT_EQ(DecoderWorkerOption(&pool, 8).GetNumPBMTDecoders(3), 3);
  EXPECT_EQ(DecoderWorkerOption(nullptr, 8).GetNumPBMTDecoders(10), 1);
  EXPECT_DEATH(DecoderWorkerOption(nullptr, 0), "num_pbmt_decoders_ >= 1");
}

}  // namespace
}  // namespace translating::native_app::mergeddict
