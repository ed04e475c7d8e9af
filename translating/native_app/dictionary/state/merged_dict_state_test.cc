/*
 * Exercises the loading of a language package, from binding the segments of hand-built file images
 * to the components built over them and the installer's record of checked tables. Images are
 * assembled in memory with DictFileBuilder. The binding tests pass them through Load, which stops
 * after ExtractSegments and BindSegments, while the InitTest fixture runs the whole of
 * InitAndCrosscheckLoadedDict with a recording factory installed, so that tests can set component
 * results and read back the calls made. A state points into the image it was given, so each image
 * has to outlive the use of its state. Many tests compare logged lines exactly, which makes
 * message texts and their order part of what is checked.
 */
#include "translating/native_app/dictionary/state/merged_dict_state.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/file.h"
#include "base/strings.h"
#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/glossight/decoder/glossight_decoder.pb.h"
#include "nlp/morphology/compound_splitting/compound_vocabularies.pb.h"
#include "nlp/ostrel/mt/decoder_spec.h"
#include "nlp/ostrel/mt/ff_settings.pb.h"
#include "nlp/ostrel/nlp/config.h"
#include "nlp/pelk/components/common/mobile/registered_model_bytes.h"
#include "nlp/pelk/components/common/mobile/simple_ptoa.h"
#include "nlp/preproc/wpm/wpm_test_model.h"
#include "tools/memory_image_writer/sort_reordering_test_model.h"
#include "tools/merged_dict_writer/dict_file_builder.h"
#include "translating/native_app/dictionary/format/merged_dict_lookup.h"
#include "translating/native_app/dictionary/format/merged_dict_test_util.h"
#include "translating/native_app/dictionary/state/merged_dict_fakes_test_util.h"
#include "translating/offline/caskhold/file_utils.h"
#include "translating/offline/rapid_response/fallback_to_pb.pb.h"
#include "translating/offline/rapid_response/nmt_rapid_response.pb.h"

namespace translating::native_app::mergeddict {
namespace {

namespace dw = ::lexora::dict_writer;
using ::lexora::testing::IsOkAndHolds;
using ::lexora::testing::StatusIs;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::NotNull;
using ::testing::StartsWith;

// The result points into the string's own buffer, so the string has to stay alive and unchanged
// for as long as a state or an area uses the pointer. That is why the tests keep each built file
// in a named local.
const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Keeps the order of the list, so an ElementsAre on the result checks the order in which segments
// were bound as well as which ones were.
std::vector<uint16_t> Types(const std::vector<SegmentArea>& list) {
  std::vector<uint16_t> out;
  for (const SegmentArea& s : list) out.push_back(SegmentType(s));
  return out;
}

// Loads one file image into a state described for source -> target.
bool Load(const std::string& file, std::string_view source, std::string_view target,
          MergedDictState* state) {
  // The directory "/pkg" need not exist: this helper binds segments and goes no further, so no
  // model, rule file or component is looked for. A test that needs the file checks or the built
  // components uses InitTest::Init instead.
  InitMergedDict(source, target, "", "", "", "", "", "/pkg", state);
  // The area refers to the caller's string without copying it. Binding runs only if the segments
  // could be extracted, so a false result may come from either step.
  state->memory_areas = {MemoryArea{U8(file), static_cast<uint32_t>(file.size())}};
  return ExtractSegments(state->memory_areas, &state->segments) && BindSegments(state);
}

// The side follows from the alphabetical order of the two languages, not from the direction asked
// for: in "en" and "zh-Hans" the source comes second and gets side 1, in "de" and "en" it comes
// first and gets side 0.
TEST(InitMergedDictTest, DirectoryForm) {
  MergedDictState state;
  InitMergedDict("zh-Hans", "en", "fb", "nmt", "stt", "st", "tt", "/d", &state);
  EXPECT_EQ(state.src_lang, "zh-Hans");
  EXPECT_EQ(state.src_side, 1);  // en sorts first: the source is side B
  EXPECT_EQ(state.dict_location.file_path, "/d");
  // The script part of the tag is dropped for directory names alone: src_lang stays "zh-Hans"
  // above, while the model directory is built from "zh" and "en" with the source first, and the
  // romaniser's from "zh".
  EXPECT_EQ(state.nmt_location.file_path, "/d/translate_zhen");
  EXPECT_EQ(state.src_translit_location.file_path, "/d/translit_zh");
  EXPECT_EQ(state.trg_translit_location.file_path, "/d/translit_en");
  EXPECT_EQ(state.fallback_to_pb_rules_path, "fb");
  EXPECT_EQ(state.trg_translit_rules_path, "tt");
  EXPECT_TRUE(state.offline_dict_location.file_path.empty());
  // Describing a second pair in the same state has to replace the side and the paths of the first,
  // so side 1 turns into 0 and the model directory into the one for de and en.
  InitMergedDict("de", "en", "", "", "", "", "", "/d", &state);
  EXPECT_EQ(state.src_side, 0);
  EXPECT_EQ(state.nmt_location.file_path, "/d/translate_deen");
}

TEST(InitMergedDictTest, LocationsForm) {
  MergedDictState state;
  // This form of InitMergedDict has no parameter for the fallback rules, so a path set beforehand
  // has to come through the call untouched. A caller that reuses a state for another package must
  // set or clear it itself.
  state.fallback_to_pb_rules_path = "kept";
  // A location may leave its path empty and name its files through the map instead. The map entry
  // has to arrive in the state as given.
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
  // "de" sorts before "en", so German is language A and English language B for each segment type
  // below. The number at the end of each line is the segment's position in the file.
  dw::DictFileBuilder builder("de", "en");
  auto first = testing::ToyLatinEncoding();
  // 6 is binary 110. The bit above the two low ones is set on purpose: a binder that kept the
  // whole value would report 6, one that masks it reports 2.
  first.dict_flags = 6;
  builder.AddEncoding(first);                                          // 0
  builder.AddEncoding(dw::OneByteEncoding({}));                        // 1
  const auto shared_a = builder.AddWords(kSegSharedWordsLangA, 2, {"ja"});  // 2
  builder.AddWords(kSegSourceOnlyWordsLangA, 3, {"doch"}, {shared_a, {}});  // 3
  const auto only_b = builder.AddWords(kSegTargetOnlyWordsLangB, 2, {"yes"});  // 4
  builder.AddWords(kSegSharedWordsLangB, 3, {"no"}, {only_b, {}});          // 5
  // The values stand for consecutive source words from number 2 on, so word 2 (ja) goes to 3 and
  // word 3 (doch) goes to 2. The lookup of word 2 in the binding test expects that 3.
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

// One file is bound in both directions, so each side's segments are seen once as source and once
// as target. Anything bound by type without regard to side would show up in one of the two halves.
TEST(BindSegmentsTest, BindsByTypeAndSide) {
  const std::string file = BothSidesFile();
  MergedDictState de_en;
  ASSERT_TRUE(Load(file, "de", "en", &de_en));
  EXPECT_THAT(Types(de_en.src_word_segments), ElementsAre(4, 6));
  // These are type numbers in bound order. The two B word segments, 9 and 5, serve as target words
  // here and as source words in the other direction; 13 is bound only while B is the target.
  EXPECT_THAT(Types(de_en.trg_segments), ElementsAre(9, 5, 13));
  EXPECT_THAT(Types(de_en.translates_segments), ElementsAre(16));
  EXPECT_THAT(Types(de_en.trg_lm_segments), ElementsAre(11));
  EXPECT_EQ(de_en.lm_size, 16u);
  // The version packs major and minor into one number, major times 256 plus minor: 1.1 gives 257
  // here, and the decoder options' 1.0 gives 256 below.
  EXPECT_EQ(de_en.lm_version, 257);
  EXPECT_EQ(de_en.dict_flags, 2u);  // the two low bits of the first encoding's 6
  // The two encodings are told apart by this count: the toy Latin one, which comes first in the
  // file, has 3 and the empty one-byte table has 0. Swapped sides would swap the two numbers.
  EXPECT_EQ(de_en.src_encoding.fromunicount, 3u);
  EXPECT_EQ(de_en.trg_encoding.fromunicount, 0u);  // the second encoding serves side B
  EXPECT_EQ(de_en.decoder_options_version, 256);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(de_en.decoder_options_data),
                        de_en.decoder_options_size),
            std::string("options") + '\0');  // the segment is padded to whole words
  // The bound range leaves out the "length=3:" header and stops after three bytes, so neither the
  // header nor the padding at the segment's end reaches the parser of the model.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(de_en.compound_splitter_data),
                        de_en.compound_splitter_size),
            "abc");
  EXPECT_EQ(de_en.src_wpm_model_size, 3u);
  EXPECT_NE(de_en.phrase_cost_map, nullptr);
  EXPECT_EQ(GetTransTarget(de_en, 2), 3u);

  MergedDictState en_de;
  ASSERT_TRUE(Load(file, "en", "de", &en_de));
  EXPECT_THAT(Types(en_de.src_word_segments), ElementsAre(9, 5));
  EXPECT_THAT(Types(en_de.trg_segments), ElementsAre(4, 6));
  EXPECT_THAT(Types(en_de.translates_segments), ElementsAre(17));
  // The language model is stored for target B, and the decoder options, the splitter and the
  // word-piece model for source A. From en to de none of them applies, so each must stay null or
  // empty, not be borrowed from the other direction.
  EXPECT_TRUE(en_de.trg_lm_segments.empty());
  EXPECT_EQ(en_de.decoder_options_data, nullptr);
  EXPECT_EQ(en_de.compound_splitter_size, 0u);
  EXPECT_EQ(en_de.src_wpm_model_data, nullptr);
  EXPECT_EQ(en_de.src_encoding.fromunicount, 0u);  // the second encoding: side B is the source
  EXPECT_EQ(en_de.trg_encoding.fromunicount, 3u);
}

// An Update leaves the file image alone and yields a patched copy of the table, held in
// updated_translates, through which lookups then go. The test covers the three outcomes: applied,
// refused because there are two tables, and ignored on the target side.
TEST(BindSegmentsTest, AppliesAnUpdateOnlyOverOneTranslatesSegment) {
  dw::DictFileBuilder builder("de", "en");
  const auto t = builder.AddTranslates(kSegTranslatesLangA, 2, {5, 6, 7}, 23, 9);
  // The table covers words 2, 3 and 4. The update changes the middle one from 6 to 9 and repeats
  // the others, so word 3 must read 9 while word 4 still reads 7.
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
  // This second table goes on at word 5, right after words 2 to 4 of the first. With two tables
  // bound the update is left out, and word 3 keeps its stored target 6.
  two.AddTranslates(kSegTranslatesLangA, 5, {1}, 23, 9);
  two.AddUpdate(kSegUpdateLangA, t1, {5, 9, 7});
  two.AddEnd();
  const std::string two_file = two.Finish();
  // The state still holds the patched copy from the load above. It has to be gone after this load,
  // or lookups would answer from a table of the earlier file.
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
    // The first segment starts at byte 48, and the byte changed here belongs to the blob's stored
    // size. The blob "graph" has 5 bytes, so a size of 100 would reach past the end of the image
    // if it were believed.
    file[48 + 32] = 100;  // the blob's size passes its segment
    std::vector<uint8_t> bytes(file.begin(), file.end());
    // Word 12 is byte 48, the start of the changed segment. Its checksum is made to match again,
    // so the refusal is owed to the size and not to a stale sum.
    dw::SealChecksum(&bytes, 12);
    MergedDictState state;
    EXPECT_FALSE(Load(std::string(bytes.begin(), bytes.end()), "de", "en", &state));
    // A refused blob leaves its pointer null, so code that asks whether the package has a graph
    // does not find a half-bound one.
    EXPECT_EQ(state.nmt_graph_data, nullptr);
  }
  {
    auto enc = dw::OneByteEncoding({});
    dw::DictFileBuilder builder("de", "en");
    builder.AddEncoding(enc);
    builder.AddEnd();
    std::string file = builder.Finish();
    // This is the high byte of a two-byte count whose low byte is 0, so the count becomes 2 * 256
    // = 512 entries, while the table written for this encoding is empty.
    file[48 + 21] = 2;  // fromunicount 0x200
    MergedDictState state;
    EXPECT_FALSE(Load(file, "de", "en", &state));
  }
  // Each of the two refusals logs one line, and nothing is logged beside them.
  EXPECT_EQ(logs.messages().size(), 2u);
}

// A splitter model whose size header cannot be used costs the package its splitter and not the
// load: Load succeeds for each row, and the refused ones end with size 0 and one warning.
TEST(BindSegmentsTest, CompoundSplitterSizeHeader) {
  struct Case {
    std::string body;
    std::string model;  // empty: refused
    // Null means that nothing may be logged. This separates "length=0:", which is accepted as an
    // empty model, from the refused rows, whose model is empty as well.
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
  // The rows cover both ends of the size: 3 of the four bytes in "abcd" binds "abc", while 9 with
  // three bytes behind the colon is refused. A missing colon, a negative size and a size that is
  // no number share one message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    dw::DictFileBuilder builder("de", "en");
    builder.AddBody(kSegCompoundSplitterModelA, 16, c.body);
    builder.AddEnd();
    const std::string file = builder.Finish();
    lexora::testing::ScopedLogCapture logs;
    MergedDictState state;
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
  // A state with neither a file nor an offline dictionary is not valid, and its date is 0. Callers
  // may ask for the date before anything is loaded.
  EXPECT_FALSE(IsValidDictionary(state));
  EXPECT_EQ(GetBuildDate(state), 0u);
  ASSERT_TRUE(Load(file, "de", "en", &state));
  EXPECT_TRUE(IsValidDictionary(state));
  EXPECT_EQ(GetBuildDate(state), 20231015u);
  // Just the recorded size changes, the bytes stay as they were. The date turning into 0 shows
  // that it depends on the area's size and is not read from the pointer alone.
  state.memory_areas[0].size = 2415;
  EXPECT_EQ(GetBuildDate(state), 0u);

  // The array starts on an 8-byte boundary by declaration, so model passes the alignment test and
  // model + 4, which leaves a remainder of 4, fails it. Without alignas the first expectation
  // would depend on where the linker puts the array.
  alignas(8) static const uint8_t model[16] = {};
  state.reorder_model_data = model;
  EXPECT_TRUE(ReorderModelSanityCheck(state));
  state.reorder_model_data = model + 4;
  lexora::testing::ScopedLogCapture logs;
  EXPECT_FALSE(ReorderModelSanityCheck(state));
  EXPECT_THAT(logs.messages(), ElementsAre("FAIL reorder model segment not aligned."));
}

TEST(DecoderWorkerOptionTest, CountsDecoders) {
  lexora::ThreadPool pool("pbmt", 2);
  // In each of the first three calls another limit is the smallest: the fixed cap of 4 for 8
  // decoders and 10 items, the 2 decoders for 10 items, and the 3 items for 8 decoders. Without a
  // pool the answer is 1 whatever the other numbers are.
  EXPECT_EQ(DecoderWorkerOption(&pool, 8).GetNumPBMTDecoders(10), 4);
  EXPECT_EQ(DecoderWorkerOption(&pool, 2).GetNumPBMTDecoders(10), 2);
  EXPECT_EQ(DecoderWorkerOption(&pool, 8).GetNumPBMTDecoders(3), 3);
  EXPECT_EQ(DecoderWorkerOption(nullptr, 8).GetNumPBMTDecoders(10), 1);
  // The precondition is tested in the constructor, so zero decoders end the process even when no
  // pool is given and no count is asked for.
  EXPECT_DEATH(DecoderWorkerOption(nullptr, 0), "num_pbmt_decoders_ >= 1");
}


// A file image at a chosen distance from an 8-byte boundary.
class Image {
 public:
  // Storage is held as 64-bit words so that it begins on an 8-byte boundary. Size / 8 + 2 words
  // leave at least 9 bytes to spare: 15 bytes get 3 words, that is 24 bytes. The shift of 4 used
  // below therefore fits behind an image of any length.
  explicit Image(const std::string& bytes, size_t shift = 0)
      : words_(bytes.size() / 8 + 2), size_(static_cast<uint32_t>(bytes.size())) {
    // data_ points into this object's own words_, so an area taken from it is good only while the
    // Image lives.
    data_ = reinterpret_cast<uint8_t*>(words_.data()) + shift;
    std::memcpy(data_, bytes.data(), bytes.size());
  }
  MemoryArea area() const { return MemoryArea{data_, size_}; }

 private:
  std::vector<uint64_t> words_;
  uint8_t* data_;
  uint32_t size_;
};

// A complete dictionary (an encoding and a word on each side) with a language model of
// version 1.<lm_minor> first, so that its body starts on an 8-byte boundary of an aligned
// image, and the extra segments before the end.
std::string Package(std::function<void(dw::DictFileBuilder*)> extra = nullptr,
                    int lm_minor = -1) {
  dw::DictFileBuilder builder("de", "en");
  // The default of -1 leaves the language model out. Any value from 0 on becomes the minor
  // version, which lets a test ask for versions that the load refuses, such as 1.2.
  if (lm_minor >= 0) {
    builder.AddBody(kSegTargetLangModelLangB, 32, std::string(24, 'L'), 1,
                    static_cast<uint8_t>(lm_minor));
  }
  builder.AddEncoding(testing::ToyLatinEncoding());
  builder.AddWords(kSegSharedWordsLangA, 2, {"ja"});
  builder.AddWords(kSegSharedWordsLangB, 2, {"yes"});
  // Extra segments go in before the closing one, since Finish follows directly after AddEnd. An
  // empty function, the default, is skipped and not called.
  if (extra) extra(&builder);
  builder.AddEnd();
  return builder.Finish();
}

// The name follows the pattern the loaders use: prefix, the two languages in sorted order, the
// version and the kind of file. RecordCheckedTables finds the file in CheckedTablesTest because it
// is called with de, en and version 25.
constexpr char kBothFile[] = "merged_dict_de_en_25_both.bin";

// The package with a translation of each side's word, into the number given: 2 is the
// other side's word, 99 a target the package does not hold. Each is read only by the
// direction out of its side.
std::string PackageTranslatingInto(uint32_t german_target, uint32_t english_target) {
  // A target of 99 makes a package that is wrong in its tables and nowhere else. The builder
  // writes the value like any other, so the file and segment checks pass and the look-up table
  // check is the one that refuses it.
  return Package([&](dw::DictFileBuilder* builder) {
    builder->AddTranslates(kSegTranslatesLangA, 2, {dw::TranslationValue(german_target, 0)}, 23, 9);
    builder->AddTranslates(kSegTranslatesLangB, 2, {dw::TranslationValue(english_target, 0)}, 23,
                           9);
  });
}

// The record's line for the package as its one file, kBothFile, read source => target.
std::string RecordedLine(const std::string& file, std::string_view source,
                         std::string_view target) {
  const Image image(file);
  MergedDictImage images;
  images.memory_areas = {image.area()};
  // The record line contains the file's name along with its size and header hash, so the name has
  // to be set here as a load would set it. With another name the line would match no load of the
  // same bytes.
  images.file_names = {kBothFile};
  EXPECT_TRUE(ExtractSegments(images.memory_areas, &images.segments));
  return CheckedTablesLine(images, source, target);
}

// The decoder-options text: a serialised message with the given languages and one entry
// per (mode, to-do list).
std::string OptionsText(i18n::languages::Language source, i18n::languages::Language target,
                        const std::vector<std::pair<glossight::ProcessMode, std::string>>& modes) {
  glossight::DecoderOptions message;
  message.set_src_lang(source);
  message.set_trg_lang(target);
  for (const auto& [mode, todo] : modes) {
    auto* entry = message.add_mode_options();
    entry->set_mode(mode);
    entry->set_preproc_todo(todo);
  }
  // The segment is padded to whole words, so the message's length is written in front of it: a
  // message of 12 bytes is stored as "12:" and then the 12 bytes. Without the length the padding
  // would be taken for part of the message.
  const std::string bytes = message.SerializeAsString();
  return std::to_string(bytes.size()) + ":" + bytes;
}

// Warnings and errors.
std::vector<std::string> Errors(const lexora::testing::ScopedLogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& line : logs.lines()) {
    // The shared segment step names the options of its compiled-in specification when the
    // process first builds it, whichever test that is.
    if (line.message == "unknown argument: 'PELK_SLIM'") continue;
    // Information and verbose lines are left out. A failure that is logged at information level,
    // such as the absent rules file in OlderNeuralDecoder, therefore gives an empty list although
    // the load returned false.
    if (line.severity >= lexora::LogSeverity::kWarning) out.push_back(line.message);
  }
  return out;
}

// Installs the recording factory for the length of each test. state_ and factory_ are shared by
// the cases a test loops over, so calls add up and members keep their values until a case clears
// or replaces them.
class InitTest : public ::testing::Test {
 protected:
  InitTest() : scoped_(&factory_) {}

  // Describes a de -> en package in dir_, adjusts the state, then checks and binds file.
  bool Init(const std::string& file, size_t shift = 0,
            const std::function<void(MergedDictState*)>& adjust = nullptr) {
    image_ = std::make_unique<Image>(file, shift);
    InitMergedDict("de", "en", "", "", "", "", "", dir_.path(), &state_);
    // The adjustment comes after the description, which would overwrite the paths it sets, and
    // before the check, which reads them. The file image is put in last, so an adjustment can set
    // file names but not areas.
    if (adjust) adjust(&state_);
    state_.memory_areas = {image_->area()};
    return InitAndCrosscheckLoadedDict(&state_);
  }

  // What a package without a neural model in dir_ logs at warning level or above:
  // nothing, since that is an expected shape of a package.
  static std::vector<std::string> NoNeuralModel() { return {}; }
  // The two verbose lines that say so.
  std::vector<std::string> NoNeuralModelVerbose() const {
    const std::string path = dir_.Path("translate_deen");
    // The expected text takes the status from the same kind of existence test on the same path, so
    // it follows the platform's wording of the error and is not spelled out here.
    const absl::Status exists = translating::offline::caskhold::FileUtils::GetInstance()->Exists(path);
    return {path + " not found: " + exists.ToString(), "caskhold file uri map is empty."};
  }
  // Takes the first list by value, so the caller's list is left as it was; the second is appended,
  // which keeps the order in which the lines are expected.
  static std::vector<std::string> Plus(std::vector<std::string> a,
                                       const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // Members are destroyed in reverse order of declaration: state_ goes first, while image_, which
  // its segments point into, and factory_ still exist. scoped_ has to come after factory_, as it
  // is constructed from its address.
  lexora::testing::TempDir dir_;
  testing::RecordingComponentFactory factory_;
  ScopedComponentFactory scoped_;
  std::unique_ptr<Image> image_;
  MergedDictState state_;
};

TEST_F(InitTest, PackageWithoutModelsLoads) {
  // Fallback rules are read only for a phrase-based decoder: this file is never looked at.
  dir_.WriteFile("fallback_to_pb_de_en.pb.bin", "\xff");
  // The level belongs to the process and not to this test, so it is raised just before the load
  // and put back straight after. Otherwise later tests would see the verbose lines in their own
  // captures.
  lexora::SetVLogLevel("merged_dict_state", 1);
  lexora::testing::ScopedLogCapture logs;
  ASSERT_TRUE(Init(Package()));
  lexora::SetVLogLevel("merged_dict_state", 0);
  EXPECT_EQ(Errors(logs), NoNeuralModel());
  std::vector<std::string> verbose;
  for (const auto& line : logs.lines()) {
    if (line.verbose_level == 1) verbose.push_back(line.message);
  }
  EXPECT_THAT(verbose, ::testing::IsSupersetOf(NoNeuralModelVerbose()));
  EXPECT_EQ(state_.src_language, i18n::languages::GERMAN);
  EXPECT_EQ(state_.trg_language, i18n::languages::ENGLISH);
  EXPECT_FALSE(state_.is_pbmt_supported);
  for (const auto& decoder : state_.decoders) EXPECT_EQ(decoder, nullptr);
  // The fixed universal-preprocessor entries are real components: the chain builds.
  EXPECT_NE(state_.preprocessor, nullptr);
  EXPECT_EQ(state_.fallback_to_pb, nullptr);
  EXPECT_EQ(state_.offline_translator, nullptr);
  EXPECT_EQ(state_.c2c_converter, nullptr);
  // The exact list also shows what is not made: no language model, decoder or translator is asked
  // for when the package has no segment or directory for it. The pre-processor comes before the
  // romanisers, and the source language is asked about before the target.
  EXPECT_THAT(factory_.calls, ElementsAre("CreatePreprocessor",
                                          "IsRomanizerSupported de translate_ondevice",
                                          "IsRomanizerSupported en translate_ondevice"));
  // The same length as the fixed part in PreprocessorSpecTest: a package without splitter,
  // reorderer and word-piece model adds nothing to the specification. A change to the fixed
  // components has to update both numbers.
  EXPECT_EQ(factory_.preprocessor_spec.size(), 659u);
}

TEST_F(InitTest, LanguageModelChecks) {
  const std::vector<std::string> lm_failed = {"LM check failed."};
  // The checks run in stages. A wrong version or a misaligned body is refused before a model is
  // made. Once made, its data, unread size and fingerprint are tested in that order, and a failure
  // also fails the tests after it: the unusable model logs all three lines though its other values
  // are good.
  struct Case {
    const char* name;
    int minor;
    // Moves the whole image. A shift of 4 leaves the model's body at a remainder of 4 from the
    // 8-byte boundary it sits on when the shift is 0.
    size_t shift;
    bool ok;
    // Bytes the model reports as left over. Up to 15 are accepted and 16 are refused; the first
    // row and the row with 16 hold the two sides of that limit.
    uint64_t unread;
    const char* fingerprint;
    const char* made;  // the factory call, or null
    std::vector<std::string> errors;
  } cases[] = {
      {"1.1 pads by 8", 1, 0, true, 15, "Thumbprint", "CreateLanguageModel padding=8", {}},
      {"1.0 pads by 1", 0, 0, true, 0, "Thumbprint", "CreateLanguageModel padding=1", {}},
      {"1.2", 2, 0, true, 0, "Thumbprint", nullptr,
       {"Invalid trg lm version number.", "LM check failed."}},
      {"not aligned", 1, 4, true, 0, "Thumbprint", nullptr,
       {"FAIL lm segment not aligned.", "LM check failed."}},
      {"unusable", 1, 0, false, 0, "Thumbprint", "CreateLanguageModel padding=8",
       {"FAIL lm data not OK.", "FAIL lm size not OK.", "FAIL lm fingerprinting function not OK.",
        "LM check failed."}},
      {"16 bytes unread", 1, 0, true, 16, "Thumbprint", "CreateLanguageModel padding=8",
       {"FAIL lm size not OK.", "FAIL lm fingerprinting function not OK.", "LM check failed."}},
      {"other fingerprint", 1, 0, true, 0, "Fingerprint2011", "CreateLanguageModel padding=8",
       {"FAIL lm fingerprinting function not OK.", "LM check failed."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_.calls.clear();
    factory_.lm_ok = c.ok;
    factory_.lm_unread_bytes = c.unread;
    factory_.lm_fingerprint = c.fingerprint;
    lexora::testing::ScopedLogCapture logs;
    const bool loaded = Init(Package(nullptr, c.minor), c.shift);
    EXPECT_EQ(loaded, c.errors.empty());
    EXPECT_EQ(Errors(logs), c.errors.empty() ? NoNeuralModel() : c.errors);
    // No call at all, not even for the pre-processor, shows that the load stops at the failed
    // language model and builds nothing after it.
    if (c.made == nullptr) {
      EXPECT_THAT(factory_.calls, IsEmpty());
    } else {
      ASSERT_FALSE(factory_.calls.empty());
      // The model has to be the first thing created, since the decoders made later in the load are
      // given a pointer to it.
      EXPECT_EQ(factory_.calls[0], c.made);
      EXPECT_NE(state_.lm, nullptr);  // kept whatever the outcome
    }
  }
}

TEST_F(InitTest, DecoderOptions) {
  using glossight::CAMERA;
  using glossight::TEXT;
  const auto de = i18n::languages::GERMAN;
  const auto en = i18n::languages::ENGLISH;
  // Items are separated by colons, and the rewriting for version 1.0 works on whole items: "upp"
  // becomes "upp_noseg", while "upp_charseg", which merely begins with the same letters, stays. A
  // plain text replacement would damage it.
  const std::string todo = "upp:lc:upp_charseg";
  const std::string rewritten = "upp_noseg:lc:upp_charseg";
  const std::vector<std::string> failed = {"Decoder options check failed."};
  struct Case {
    const char* name;
    uint8_t major, minor;
    std::string text;
    // Tells success from failure for the whole row. Version 2.0 is the case in between: it is
    // warned about, but the load goes on and the list is left as stored, as for 1.1.
    const char* text_todo;  // the TEXT mode's list after loading; null: the load fails
    std::vector<std::string> errors;
  } cases[] = {
      {"1.0", 1, 0, OptionsText(de, en, {{TEXT, todo}, {CAMERA, "upp"}}), rewritten.c_str(), {}},
      {"1.1", 1, 1, OptionsText(de, en, {{TEXT, todo}, {CAMERA, "upp"}}), todo.c_str(), {}},
      {"2.0", 2, 0, OptionsText(de, en, {{TEXT, todo}}), todo.c_str(),
       {"Invalid decoder options version."}},
      {"not options", 1, 1, "options", nullptr,
       {"FAIL decoder options data not OK.", "Decoder options check failed."}},
      {"other source", 1, 1, OptionsText(en, en, {{TEXT, ""}}), nullptr,
       {"FAIL decoder options src lang not OK.", "Decoder options check failed."}},
      {"other target", 1, 1, OptionsText(de, de, {{TEXT, ""}}), nullptr,
       {"FAIL decoder options trg lang not OK.", "Decoder options check failed."}},
      {"no TEXT mode", 1, 1, OptionsText(de, en, {{CAMERA, ""}}), nullptr,
       {"FAIL decoder options have no TEXT mode.", "Decoder options check failed."}},
  };
  translating::offline::FallbackToPBRules rules;
  // One proper rule makes the file readable. It is needed because a package with a phrase-based
  // decoder reads its fallback rules during the load.
  rules.add_rules()->set_max_src_words(2);
  dir_.WriteFile("fallback_to_pb_de_en.pb.bin", rules.SerializeAsString());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_.calls.clear();
    // Describing a package again does not clear this member. Without the reset, the check at the
    // end of the loop could pass on the rules left by the row before.
    state_.fallback_to_pb.reset();
    lexora::testing::ScopedLogCapture logs;
    const bool loaded = Init(Package([&](dw::DictFileBuilder* b) {
      b->AddBody(kSegDecoderOptionsLangA, 32, c.text, c.major, c.minor);
    }));
    ASSERT_EQ(loaded, c.text_todo != nullptr);
    if (!loaded) {
      EXPECT_EQ(Errors(logs), c.errors);
      EXPECT_THAT(factory_.calls, IsEmpty());
      continue;
    }
    EXPECT_EQ(Errors(logs), Plus(c.errors, NoNeuralModel()));
    EXPECT_TRUE(state_.is_pbmt_supported);
    // One call for each of the kNumPBMTDecoders workers. The count starts from zero in each row
    // because the calls were cleared above.
    EXPECT_EQ(std::count(factory_.calls.begin(), factory_.calls.end(), "CreateDecoder"), 4);
    for (const auto& decoder : state_.decoders) {
      ASSERT_NE(decoder, nullptr);
      EXPECT_EQ(decoder->GetModeOptions().preproc_todo, c.text_todo);
      EXPECT_EQ(decoder->GetOptions().src_lang, de);
    }
    // The 2.0 row stores no CAMERA entry, so at() would throw for it. In the others CAMERA shows
    // that the rewriting of 1.0 lists covers every mode and not just TEXT: "upp" becomes
    // "upp_noseg".
    if (c.major == 1) {
      EXPECT_EQ(state_.decoder_options.mode_options.at(CAMERA).preproc_todo,
                c.minor == 0 ? "upp_noseg" : "upp");
    }
    EXPECT_NE(state_.fallback_to_pb, nullptr);  // read with a phrase-based decoder
  }
}

TEST_F(InitTest, DecodersGetTheLanguageModelAndTheirRefusalCostsOnlyTheirRoute) {
  const std::string options = OptionsText(i18n::languages::GERMAN, i18n::languages::ENGLISH,
                                          {{glossight::TEXT, "upp"}});
  const std::string file = Package(
      [&](dw::DictFileBuilder* b) { b->AddBody(kSegDecoderOptionsLangA, 32, options, 1, 1); }, 1);
  ASSERT_TRUE(Init(file));
  ASSERT_NE(state_.lm, nullptr);
  // The options and each decoder hold a bare pointer to the model that state_.lm owns. The model
  // therefore may not be replaced or freed while a decoder built over it is still in use.
  EXPECT_EQ(state_.decoder_options.lm, state_.lm.get());
  EXPECT_EQ(state_.decoders[3]->GetOptions().lm, state_.lm.get());

  // Re-initialising releases the model and the decoders built over it.
  ReInitMergedDict(&state_);
  EXPECT_EQ(state_.lm, nullptr);
  EXPECT_EQ(state_.decoders[0], nullptr);
  // The copy of the pointer in the options has to be cleared together with the model. Left in
  // place it would refer to freed memory when the next decoders are built from these options.
  EXPECT_EQ(state_.decoder_options.lm, nullptr);
  EXPECT_TRUE(state_.memory_areas.empty());

  // A refused decoder leaves the package loaded without its phrase-based route, the cause
  // logged once and kept; the next load that builds the decoders forgets it.
  factory_.decoder_status = absl::InvalidArgumentError("no decoder");
  {
    lexora::testing::ScopedLogCapture logs;
    EXPECT_TRUE(Init(file));
    EXPECT_THAT(Errors(logs),
                ElementsAre(AllOf(StartsWith("Failed to create phrase-based decoder: "),
                                  HasSubstr("was refused at load: no decoder"))));
    // The message is wrapped with the place and the time of the refusal, but the status code stays
    // that of the decoder's own error, so callers can still branch on it.
    EXPECT_EQ(state_.phrase_route_refusal.code(), absl::StatusCode::kInvalidArgument);
    for (const auto& decoder : state_.decoders) EXPECT_EQ(decoder, nullptr);
  }
  factory_.decoder_status = absl::OkStatus();
  ASSERT_TRUE(Init(file));
  EXPECT_TRUE(state_.phrase_route_refusal.ok());
  EXPECT_NE(state_.decoders[3], nullptr);
}

// The decoder specification the phrase-based front end derives from a pair's options: the
// TEXT mode's limits under the pair's configuration key, and one feature entry per feature
// function with its weights. Built in code only and never parsed from outside data, since
// the language-model entry carries a pointer into this process.
ostrel_mt::DecoderSpec DecoderSpecFrom(const DecoderOptions& options) {
  // at() throws when the mode is absent. Options that came through a load have it, because
  // DecoderOptionsSanityCheck refuses a package without a TEXT mode.
  const DecoderModeOptions& mode = options.mode_options.at(glossight::TEXT);
  // One label is used for the search configuration and for each feature's configuration. They have
  // to agree, since this is the key by which the pair's entry is looked up.
  const std::string label = ostrel_nlp::Config(options.src_lang, options.trg_lang).text();
  ostrel_mt::DecoderSpec spec;
  spec.mutable_ff_spec();
  ostrel_mt::DecoderSpec_Config* dc = spec.add_config();
  dc->set_label(label);
  dc->set_max_jump_width(static_cast<int32_t>(mode.jump_width));
  dc->set_beamsize_cardinality(static_cast<int32_t>(mode.beamsize_cardinality));
  dc->set_beamsize_coverage(static_cast<int32_t>(mode.beamsize_coverage));
  dc->set_single_best_decoding_only(true);
  // Writes each feature twice, once as the feature's own configuration and once as a descriptor of
  // the search configuration, with the same name and weights. It returns the first so that the
  // language model entry can hang its extension on it.
  auto add = [&](const std::string& name, const std::vector<float>& weights) {
    ostrel_mt::FFSpec_FF* ff = spec.mutable_ff_spec()->add_ff();
    ff->set_name(name);
    ostrel_mt::FFSpec_FF_Config* config = ff->add_config();
    config->set_label(label);
    ostrel_mt::FF* descriptor = dc->add_ffs();
    descriptor->set_name(name);
    for (const float w : weights) {
      config->add_weights(w);
      descriptor->add_weights(w);
    }
    return config;
  };
  add("OFFLINE_CDEFAULT", {-100.0f});
  add("OFFLINE_PHRASE", {mode.pt_weight});
  // Without a language model the feature is left out altogether, so no entry ever carries a null
  // pointer.
  if (options.lm != nullptr) {
    ostrel_mt::FFOfflineLmSpec* lm =
        add("OFFLINE_LM", mode.lm_weight)->MutableExtension(ostrel_mt::ff_offline_lm_spec);
    // What is stored is the pointer's own bytes, 8 of them on a 64-bit platform, and not the
    // model. The model has to stay at its address for as long as the specification is used.
    lm->set_lm_pointer(std::string(reinterpret_cast<const char*>(&options.lm), sizeof(options.lm)));
    lm->set_ngram_order(static_cast<uint32_t>(mode.ngram_order));
  }
  // A weight of zero would add nothing to a score, so the feature is not listed at all in that
  // case.
  if (mode.monotone_weight != 0) add("OFFLINE_DISTORTION", {mode.monotone_weight});
  return spec;
}

TEST_F(InitTest, DecoderSpecFromThePackageOptions) {
  glossight::DecoderOptions message;
  message.set_src_lang(i18n::languages::GERMAN);
  message.set_trg_lang(i18n::languages::ENGLISH);
  glossight::DecoderModeOptions* text = message.add_mode_options();
  text->set_mode(glossight::TEXT);
  // The weights used here are sums of powers of two, so they pass from float to double unchanged
  // and the list further down can be compared exactly. They also differ from one another, which
  // would expose swapped features.
  text->set_pt_weight(0.75f);
  for (const float w : {0.5f, 0.25f, 2.0f}) text->add_lm_weight(w);
  text->set_monotone_weight(-1.5f);
  text->set_jump_width(3);
  text->set_beamsize_cardinality(8);
  // A second mode without settings of its own: the specification must take its limits and weights
  // from TEXT, whatever other modes the options list.
  message.add_mode_options()->set_mode(glossight::CAMERA);
  const std::string bytes = message.SerializeAsString();
  const std::string segment = std::to_string(bytes.size()) + ":" + bytes;
  ASSERT_TRUE(Init(Package([&](dw::DictFileBuilder* b) {
    b->AddBody(kSegDecoderOptionsLangA, 32, segment, 1, 1);
  }, 1)));
  ASSERT_NE(state_.decoder_options.lm, nullptr);

  const ostrel_mt::DecoderSpec spec = DecoderSpecFrom(state_.decoder_options);
  const ostrel_mt::DecoderConfigs configs(spec);  // passes the search's checks
  const ostrel_mt::DecoderSpec_Config* dc =
      configs.Find(ostrel_nlp::Config(i18n::languages::GERMAN, i18n::languages::ENGLISH));
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(dc->label(), "mttrain_srclang=GERMAN,mttrain_trglang=ENGLISH");
  EXPECT_EQ(dc->max_jump_width(), 3);
  EXPECT_EQ(dc->beamsize_cardinality(), 8);
  EXPECT_EQ(dc->beamsize_coverage(), 5);  // the message default
  EXPECT_TRUE(dc->single_best_decoding_only());
  EXPECT_EQ(dc->max_phrase_bigrams(), UINT64_MAX);
  std::vector<std::string> names;
  std::vector<double> weights;
  for (const ostrel_mt::FF& ff : dc->ffs()) {
    names.push_back(ff.name());
    weights.insert(weights.end(), ff.weights().begin(), ff.weights().end());
  }
  EXPECT_THAT(names, ElementsAre("OFFLINE_CDEFAULT", "OFFLINE_PHRASE", "OFFLINE_LM",
                                 "OFFLINE_DISTORTION"));
  // The weights follow the order of the names: one for the default cost, one for the phrases,
  // three for the language model and one for the distortion, six in all.
  EXPECT_THAT(weights, ElementsAre(-100, 0.75, 0.5, 0.25, 2, -1.5));
  ASSERT_EQ(spec.ff_spec().ff_size(), 4);
  const ostrel_mt::FFSpec_FF_Config& lm_config = spec.ff_spec().ff(2).config(0);
  EXPECT_EQ(lm_config.label(), dc->label());
  const ostrel_mt::FFOfflineLmSpec& lm = lm_config.GetExtension(ostrel_mt::ff_offline_lm_spec);
  const OfflineLMApproxMap* pointer = nullptr;
  ASSERT_EQ(lm.lm_pointer().size(), sizeof(pointer));
  // The bytes are copied into a pointer variable because a string's buffer gives no promise of the
  // alignment that reading it directly as a pointer would need.
  std::memcpy(&pointer, lm.lm_pointer().data(), sizeof(pointer));
  EXPECT_EQ(pointer, state_.lm.get());
  EXPECT_EQ(lm.ngram_order(), 3u);
}

TEST(PreprocessorSpecTest, FixedComponentsThenThePackageModels) {
  // A default state has no models, so its specification is the fixed part alone. It is kept to
  // serve as the prefix of the longer specification checked below.
  MergedDictState state;
  auto spec = MakePreprocessorSpec(state);
  LX_ASSERT_OK(spec);
  const std::string fixed = *spec;
  EXPECT_EQ(fixed.size(), 659u);
  EXPECT_THAT(fixed, StartsWith("PreprocUniversalPreprocessing/upp:use_offline_settings=true,"
                                "PreprocUniversalPreprocessing/upp_noseg:upp_todo=\"left:"));
  EXPECT_THAT(fixed, HasSubstr(",PreprocB2A/b2a,PreprocLowercaser/lc:activate_languages=,"));

  // The explicit length is needed because the third byte is a zero, at which the constructor would
  // otherwise stop after "ab". In the specification the bytes follow a "#BINDATA#5:" mark, whose
  // count lets them contain the colon and the comma that separate entries.
  const std::string splitter("ab\0:,", 5);  // raw bytes, separators among them
  state.compound_splitter_data = U8(splitter);
  state.compound_splitter_size = 5;
  // The specification names the reorder model by address and size in text and does not copy it. In
  // this test the text is compared and nothing is built from it, so eight zero bytes are enough.
  alignas(8) static const uint8_t reorder[8] = {};
  state.reorder_model_data = reorder;
  state.reorder_model_size = 8;
  state.src_language = i18n::languages::GERMAN;
  state.trg_language = i18n::languages::ENGLISH;
  const std::string wpm = "wpm";
  // The pointer is set without a size: having a graph is what makes the word-piece model
  // necessary, as the null model at the end of the test shows.
  state.nmt_graph_data = U8(wpm);
  state.src_wpm_model_data = U8(wpm);
  state.src_wpm_model_size = 3;
  spec = MakePreprocessorSpec(state);
  LX_ASSERT_OK(spec);
  // The word-piece model goes in as base32 text. The three bytes of "wpm" are 24 bits, which take
  // five characters, and padding brings them to eight: "O5YG2===", hence the count 8. The
  // package's parts follow the fixed ones in the order splitter, reorderer, word pieces.
  EXPECT_EQ(*spec, fixed + "PreprocDecompounder/decomp_src:model_spec=#BINDATA#5:" + splitter +
                       ",PreprocWordReorderer/reorder_mobile_sort_deen:spec=\"MobileSortReordering/"
                       "reorder_mobile_sort_deen:model_data_address=" +
                       nlp_pelk::mobile::SimplePtoa(reorder) +
                       ":model_data_size=8\":use_singleton_factory=false,"
                       "PreprocWordPieceModelMobile/wpm:model_pb_base32_str=#BINDATA#8:O5YG2===,");

  state.src_wpm_model_data = nullptr;
  EXPECT_THAT(MakePreprocessorSpec(state),
              StatusIs(absl::StatusCode::kFailedPrecondition, "mergeddictstate->src_wpm_model_data"));
}

TEST(CompoundSplitterModelSanityCheckTest, ParsesTheVocabularies) {
  nlp::CompoundVocabularies vocabularies;
  auto* vocabulary = vocabularies.add_vocabularies();
  vocabulary->set_language(i18n::languages::GERMAN);
  vocabulary->set_minimal_word_length(3);
  vocabulary->set_maximal_word_length(20);
  const std::string good = vocabularies.SerializeAsString();
  MergedDictState state;
  state.compound_splitter_data = U8(good);
  state.compound_splitter_size = static_cast<uint32_t>(good.size());
  EXPECT_TRUE(CompoundSplitterModelSanityCheck(state));

  // A vocabulary without its word lengths is no model.
  nlp::CompoundVocabularies partial;
  partial.add_vocabularies()->set_language(i18n::languages::GERMAN);
  // The word lengths are left unset, so the message is incomplete. The partial form writes it
  // without the completeness test that the usual call makes, and the parser on the other side is
  // left to refuse it.
  const std::string bad = partial.SerializePartialAsString();
  state.compound_splitter_data = U8(bad);
  state.compound_splitter_size = static_cast<uint32_t>(bad.size());
  lexora::testing::ScopedLogCapture logs;
  EXPECT_FALSE(CompoundSplitterModelSanityCheck(state));
  EXPECT_THAT(logs.messages(), ElementsAre("Failed to parse compound vocabularies protocol buffer"));
}

TEST_F(InitTest, OlderNeuralDecoder) {
  nlp::NMTDecoderOptions options;
  options.set_num_lstms(2);
  options.set_batch_size(7);
  const std::string options_bytes = options.SerializeAsString();
  // The values are single bits, so a case can combine them, and kAll is 1 + 2 + 4. The graph and
  // the source vocabulary are no part of the choice: each file built below has them.
  enum Blob { kOptions = 1, kModel = 2, kTrgVocab = 4, kAll = 7 };
  // The chain builds its word-piece component from the package's model.
  std::string wpm_model =
      nlp::testing::MakeModel({{"\xE2\x96\x81", 1}, {"\xE2\x96\x85", 2}, {"a", 3}}, {}, {})
          .SerializeAsString();
  const std::string wpm_base32 = lexora::Base32Encode(wpm_model);
  const std::string wpm_entry = "PreprocWordPieceModelMobile/wpm:model_pb_base32_str=#BINDATA#" +
                                std::to_string(wpm_base32.size()) + ":" + wpm_base32 + ",";
  // Takes wpm_model by reference, so each call packs the bytes the variable has at that moment.
  // The test relies on this when it replaces the model between the blocks.
  const auto file = [&](int blobs, const std::string& options_blob) {
    return Package([&](dw::DictFileBuilder* b) {
      if (blobs & kOptions) b->AddBlob(kSegNMTDecOptionsLangA, options_blob);
      b->AddBlob(kSegNMTGraphLangA, "graph");
      if (blobs & kModel) b->AddBlob(kSegSrcWPMModelLangA, wpm_model);
      b->AddBlob(kSegSrcWPMVocabLangA, "src vocab");
      if (blobs & kTrgVocab) b->AddBlob(kSegTrgWPMVocabLangA, "trg vocab!");
    });
  };
  // The neural rules of the older decoder; a neural model directory is there too, but the
  // graph in the package takes precedence.
  translating::offline::NMTRapidResponseRules rules;
  auto* rule = rules.add_rules();
  rule->set_source("haus");
  rule->set_bad_target("home");
  rule->set_good_target("house");
  dir_.WriteFile("translate_deen/nmt_rapid_response_de_en.pb.bin", rules.SerializeAsString());
  {
    lexora::testing::ScopedLogCapture logs;
    ASSERT_TRUE(Init(file(kAll, options_bytes)));
    EXPECT_THAT(Errors(logs), IsEmpty());
    EXPECT_NE(state_.legacy_nmt_decoder, nullptr);
    EXPECT_NE(state_.nmt_rapid_response, nullptr);
    EXPECT_EQ(state_.offline_translator, nullptr);
    EXPECT_EQ(state_.nmt_decoder_options.batch_size(), 7);
    EXPECT_EQ(factory_.legacy_spec.num_lstms, 2);
    EXPECT_EQ(factory_.legacy_spec.batch_size, 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(factory_.legacy_spec.graph_data),
                          factory_.legacy_spec.graph_data_size),
              "graph");
    // The two vocabularies have different lengths on purpose, 9 bytes for "src vocab" and 10 for
    // "trg vocab!", so a mix-up of source and target would show in the sizes.
    EXPECT_EQ(factory_.legacy_spec.src_vocab_size, 9u);
    EXPECT_EQ(factory_.legacy_spec.trg_vocab_size, 10u);
    EXPECT_THAT(factory_.preprocessor_spec, HasSubstr(wpm_entry));
  }
  {
    // A word-piece model that does not parse fails the load.
    wpm_model = "wpm";
    lexora::testing::ScopedLogCapture logs;
    EXPECT_FALSE(Init(file(kAll, options_bytes)));
    EXPECT_THAT(Errors(logs),
                ElementsAre("Failed loading from pb str.",
                            "FAIL LoadedDict pre-processor: INVALID_ARGUMENT: Failed to create "
                            "preproc component based on spec: PreprocWordPieceModelMobile/wpm:"
                            "model_pb_base32_str=#BINDATA#<...>: "
                            "wpm_->LoadFromPbStr(model_pb_str)"));
    // Puts a model that parses back in place. The rows below build their files through the same
    // variable, and with the broken model they would all fail at the pre-processor and not at the
    // step each is about.
    wpm_model = nlp::testing::MakeModel({{"\xE2\x96\x81", 1}, {"\xE2\x96\x85", 2}}, {}, {})
                    .SerializeAsString();
  }
  // Each row fails the load at another step. The row without a word-piece model gets its error
  // from the pre-processor and not from the decoder. The last row has an empty error list although
  // it fails, so it is recognised by the final message, which names the rules file.
  struct Case {
    const char* name;
    int blobs;
    std::string options;
    absl::Status decoder_status;
    std::string rules_path;
    std::vector<std::string> errors;
  } cases[] = {
      {"options unreadable", kAll, "\xff", absl::OkStatus(), "",
       {"FAIL to parse NMT decoder options."}},
      {"no target vocabulary", kOptions | kModel, options_bytes, absl::OkStatus(), "",
       {"FAIL LoadedDict older neural decoder blob missing: mergeddictstate->trg_wpm_vocab_data"}},
      {"no options", kModel | kTrgVocab, options_bytes, absl::OkStatus(), "",
       {"FAIL LoadedDict older neural decoder blob missing: "
        "mergeddictstate->nmt_decoder_options_data"}},
      {"no word-piece model", kOptions | kTrgVocab, options_bytes, absl::OkStatus(), "",
       {"FAIL LoadedDict pre-processor: mergeddictstate->src_wpm_model_data"}},
      {"decoder fails", kAll, options_bytes, absl::UnavailableError("no decoder"), "",
       {"Failed to initialize NMT decoder: UNAVAILABLE: no decoder"}},
      // Logged at information level.
      {"rules missing", kAll, options_bytes, absl::OkStatus(), dir_.Path("gone.pb.bin"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_.legacy_decoder_status = c.decoder_status;
    lexora::testing::ScopedLogCapture logs;
    EXPECT_FALSE(Init(file(c.blobs, c.options), 0, [&](MergedDictState* state) {
      state->nmt_rapid_response_rules_path = c.rules_path;
    }));
    EXPECT_EQ(Errors(logs), c.errors);
    if (c.errors.empty()) {
      EXPECT_THAT(logs.messages().back(), HasSubstr("gone.pb.bin"));
    }
  }
}

// The neural model is read and checked when a sentence first needs it, not at load: the
// load refuses nothing, a good model is created once, and a refused one costs the package
// its model only, its cause (the model's directory and why) logged once and kept.
TEST_F(InitTest, NeuralTranslatorIsCreatedAtItsFirstUse) {
  // Both files are empty: at load their presence is enough for the package to count as having a
  // neural model. Nothing parses them here, since the recording factory stands in for the real
  // translator.
  dir_.WriteFile("translate_deen/translation_model.pb", "");
  dir_.WriteFile("translate_deen/processor_spec.pb", "");
  const std::string created = "CreateTranslator dir=" + dir_.Path("translate_deen") + " models=1";
  {
    lexora::testing::ScopedLogCapture logs;
    ASSERT_TRUE(Init(Package()));
    ASSERT_NE(state_.offline_translator, nullptr);
    // The load sets up the means to create the translator without creating it, so the factory must
    // not have been asked yet. The single call counted after the loop then belongs to the first
    // use.
    EXPECT_THAT(factory_.calls, Not(Contains(created)));
    // What the creation reads was copied at load: the state's own fields may change since.
    state_.nmt_location = PackageFileInfo{};
    state_.src_lang.clear();
    for (int use = 0; use < 3; ++use) {
      EXPECT_THAT(state_.offline_translator->Get(), IsOkAndHolds(NotNull()));
    }
    EXPECT_EQ(std::count(factory_.calls.begin(), factory_.calls.end(), created), 1);
    EXPECT_THAT(Errors(logs), IsEmpty());
    LX_EXPECT_OK(state_.offline_translator->refusal());
  }
  const std::string refused =
      absl::StrCat("The neural model in ", dir_.Path("translate_deen"), " was refused at load: ");
  struct Case {
    const char* name;
    std::function<void(MergedDictState*)> adjust;
    absl::Status factory_status;
    absl::StatusCode code;
    const char* cause;
  } cases[] = {
      // An explicit rule path is read without an existence test.
      {"rules missing",
       [this](MergedDictState* state) {
         // The path is set through the adjustment and the file is never written. The load still
         // succeeds, and the first Get is what runs into the absent file.
         state->nmt_rapid_response_rules_path = dir_.Path("refreshed.pb.bin");
       },
       absl::OkStatus(), absl::StatusCode::kNotFound, "refreshed.pb.bin"},
      {"model refused", nullptr, absl::ResourceExhaustedError("no memory"),
       absl::StatusCode::kResourceExhausted, "no memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factory_.translator_status = c.factory_status;
    lexora::testing::ScopedLogCapture logs;
    ASSERT_TRUE(Init(Package(), 0, c.adjust));
    EXPECT_THAT(Errors(logs), IsEmpty());
    ASSERT_NE(state_.offline_translator, nullptr);
    // Before the first use there is no refusal to report, even for a model that cannot be created.
    // An OK here therefore does not mean that the model works.
    LX_EXPECT_OK(state_.offline_translator->refusal());
    const auto is_refusal = StatusIs(c.code, AllOf(StartsWith(refused), HasSubstr(c.cause)));
    // The second call has to return the kept refusal. That it does not try again shows in the log
    // check that follows, which allows one line for both calls.
    for (int use = 0; use < 2; ++use) EXPECT_THAT(state_.offline_translator->Get(), is_refusal);
    EXPECT_THAT(state_.offline_translator->refusal(), is_refusal);
    EXPECT_THAT(Errors(logs), ElementsAre(AllOf(StartsWith("Failed to initialize V2 translator: "),
                                                HasSubstr(refused), HasSubstr(c.cause))));
  }
  // The next load forgets the refusal, and unloading releases the model with the files.
  factory_.translator_status = absl::OkStatus();
  ASSERT_TRUE(Init(Package()));
  LX_EXPECT_OK(state_.offline_translator->Get());
  ReInitMergedDict(&state_);
  EXPECT_EQ(state_.offline_translator, nullptr);
}

// Threads that ask for the translator at once get the one translator, created once.
TEST(LazyOfflineTranslatorTest, CreatesOnceForThreadsAskingAtOnce) {
  // The creation function may run on any of the threads, so the counter is atomic. With a plain
  // int, creation from two threads at once could go uncounted.
  std::atomic<int> creations{0};
  const LazyOfflineTranslator lazy([&creations]() {
    ++creations;
    return absl::StatusOr<std::unique_ptr<translating::offline::translator::Translator>>(
        std::make_unique<testing::RecordingTranslator>());
  });
  std::vector<translating::offline::translator::Translator*> got(4);
  {
    std::vector<std::thread> threads;
    // Each thread writes to a slot of its own, and the vector has its full size before the first
    // thread starts, so the slots neither move nor need a lock.
    for (auto& slot : got) {
      threads.emplace_back([&lazy, &slot] { slot = *lazy.Get(); });
    }
    // All threads have ended before the slots are read below. The join also has to come before the
    // vector of threads is destroyed, since destroying a thread that can still be joined ends the
    // process.
    for (auto& thread : threads) thread.join();
  }
  EXPECT_EQ(creations.load(), 1);
  EXPECT_THAT(got, Each(AllOf(NotNull(), Eq(got[0]))));
}

// Unlike a refused neural model or phrase-based decoder, a failure in one of these components
// fails the whole load. The last line logged has to name the cause, which also shows that nothing
// more is attempted afterwards.
TEST_F(InitTest, ComponentFailuresFailTheLoad) {
  struct Case {
    const char* name;
    std::function<void(MergedDictState*)> adjust;
    std::function<void()> arrange;
    const char* error;  // the start of the last error line
    lexora::LogSeverity severity;
  } cases[] = {
      {"offline dictionary",
       [](MergedDictState* s) { s->offline_dict_location = PackageFileInfo{"/offline", {}}; },
       [this] { factory_.dictionary_status = absl::DataLossError("bad dictionary"); },
       "Failed to initialize dictionary: ", lexora::LogSeverity::kError},
      {"short-text rules",
       [this](MergedDictState* s) { s->stt_rapid_response_rules_path = dir_.Path("gone"); },
       [] {}, "NOT_FOUND", lexora::LogSeverity::kWarning},
      {"source romaniser", nullptr,
       [this] {
         factory_.romanizer_languages = {"de"};
         // With no files needed, the romaniser is created although the package directory has none
         // for it, so the load reaches the status set for "de" in the next line.
         factory_.romanizer_needs_files = false;
         factory_.romanizer_status["de"] = absl::UnavailableError("no romaniser");
       },
       "UNAVAILABLE: no romaniser", lexora::LogSeverity::kWarning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state keeps the locations set for one row out of the next. The factory's settings do
    // carry over: the dictionary error of the first row stays set, but the later rows give no
    // offline dictionary location.
    state_ = MergedDictState();
    c.arrange();
    lexora::testing::ScopedLogCapture logs;
    EXPECT_FALSE(Init(Package(), 0, c.adjust));
    ASSERT_FALSE(logs.lines().empty());
    EXPECT_THAT(logs.lines().back().message, StartsWith(c.error));
    EXPECT_EQ(logs.lines().back().severity, c.severity);
  }
}

TEST_F(InitTest, ChinesePairGetsAScriptConverter) {
  // The image is the one built for German and English. The load succeeds all the same, so the
  // languages it works with are those of the description. "en" sorts before "zh", which puts the
  // Chinese source on side B.
  image_ = std::make_unique<Image>(Package());
  InitMergedDict("zh", "en", "", "", "", "", "", dir_.path(), &state_);
  state_.memory_areas = {image_->area()};
  ASSERT_TRUE(InitAndCrosscheckLoadedDict(&state_));
  EXPECT_EQ(state_.src_side, 1);
  EXPECT_NE(state_.c2c_converter, nullptr);
  EXPECT_THAT(factory_.calls, Contains("CreateC2CConverter"));
}

// The word reorderer reads only a model range that the state has registered: the bound
// reorder blob, for as long as the chain built over it may name it.
TEST_F(InitTest, TheReorderBlobIsRegisteredWhileTheChainMayNameIt) {
  const std::string package = Package([](dw::DictFileBuilder* builder) {
    builder->AddBlob(kSegReorderModelLangA,
                     lexora::memory_image_writer::WriteSortReorderingTestModel(0, 2, 1));
  });
  // A serial of 0 stands for a range that is not registered. The lambda reads the address and size
  // from state_ at each call, so it asks about the blob bound at that moment.
  const auto registered = [this] {
    return nlp_pelk::mobile::RegisteredModelBytesSerial(state_.reorder_model_data,
                                                        state_.reorder_model_size) != 0;
  };
  ASSERT_TRUE(Init(package));
  ASSERT_NE(state_.reorder_model_data, nullptr);
  EXPECT_TRUE(registered());
  EXPECT_THAT(factory_.preprocessor_spec, ::testing::HasSubstr("PreprocWordReorderer/"));
  // Checking the files again releases the engines first, and registers the blob anew.
  ASSERT_TRUE(InitAndCrosscheckLoadedDict(&state_));
  EXPECT_TRUE(registered());
  // Address and size are copied before the state is re-initialised, because that clears the
  // members and the question afterwards has to be about the old range.
  const uint8_t* data = state_.reorder_model_data;
  const uint64_t size = state_.reorder_model_size;
  ReInitMergedDict(&state_);
  EXPECT_EQ(nlp_pelk::mobile::RegisteredModelBytesSerial(data, size), 0u);
  ASSERT_TRUE(Init(package));
  EXPECT_TRUE(registered());
  const uint8_t* reloaded = state_.reorder_model_data;
  // Replacing the state destroys the old registration with it. A range that stayed registered
  // would vouch for an address whose image may since have been freed and used for something else.
  state_ = MergedDictState();
  EXPECT_EQ(nlp_pelk::mobile::RegisteredModelBytesSerial(reloaded, size), 0u);
}

TEST_F(InitTest, OfflineDictionaryStandsInForTheMergedDictionary) {
  // No file image is given here, just the location of an offline dictionary. That is enough for
  // the package to load, to count as valid and to report a build date.
  InitMergedDict("de", "en", {dir_.path(), {}}, {}, {}, {}, {"/offline", {}}, "", "", "", "",
                 &state_);
  ASSERT_TRUE(InitAndCrosscheckLoadedDict(&state_));
  EXPECT_THAT(factory_.calls, Contains("CreateDictionary de en path=/offline/dictionary.bin"));
  EXPECT_TRUE(IsValidDictionary(state_));
  EXPECT_EQ(GetBuildDate(state_), 20231015u);
  // An unreadable date, an empty one and one that is not a number all read as no date.
  for (const absl::StatusOr<std::string>& date :
       {absl::StatusOr<std::string>(absl::InternalError("no date")),
        absl::StatusOr<std::string>(""), absl::StatusOr<std::string>("2023-1x-15")}) {
    factory_.dictionary_build_date = date;
    // The same state is checked again without being described anew, so the locations have to
    // survive a load and the date has to be taken from the newly created dictionary.
    ASSERT_TRUE(InitAndCrosscheckLoadedDict(&state_));
    EXPECT_EQ(GetBuildDate(state_), 0u);
  }

  // Without one, the merged dictionary must be complete.
  MergedDictState files_only;
  InitMergedDict("de", "en", {dir_.path(), {}}, {}, {}, {}, {}, "", "", "", "", &files_only);
  const std::vector<std::string> all_missing = {
      "FAIL LoadedDict no source encoding found.", "FAIL LoadedDict no target encoding found.",
      "FAIL LoadedDict no source words found.", "FAIL LoadedDict no target words found."};
  {
    lexora::testing::ScopedLogCapture logs;
    EXPECT_FALSE(InitAndCrosscheckLoadedDict(&files_only));
    const std::vector<std::string> errors = Errors(logs);
    // The last four lines are compared, since lines from earlier checks may come before them. All
    // four are logged in one load: the completeness check names everything that is absent and does
    // not stop at the first.
    ASSERT_GE(errors.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(errors.end() - 4, errors.end()), all_missing);
  }
  dw::DictFileBuilder builder("de", "en");
  // One Encoding segment is enough for both languages, as in Package(). With English words as the
  // target, the German source words are the one thing left to complain about.
  builder.AddEncoding(testing::ToyLatinEncoding());
  builder.AddWords(kSegSharedWordsLangB, 2, {"yes"});
  builder.AddEnd();
  const Image encoding_only(builder.Finish());
  files_only.memory_areas = {encoding_only.area()};
  lexora::testing::ScopedLogCapture logs;
  EXPECT_FALSE(InitAndCrosscheckLoadedDict(&files_only));
  const std::vector<std::string> errors = Errors(logs);
  // Only what is missing is named: the target words are there.
  ASSERT_GE(errors.size(), 1u);
  EXPECT_EQ(errors.back(), all_missing[2]);
  EXPECT_THAT(errors, ::testing::Not(Contains(all_missing[3])));
  EXPECT_THAT(errors, ::testing::Not(Contains(all_missing[0])));
}

TEST_F(InitTest, FileAndSegmentChecks) {
  std::string file = Package();
  file[30] = 'x';  // the file's second language: the checksum no longer holds
  lexora::testing::ScopedLogCapture logs;
  // The list is exact, so a failed file check ends the load before segments are bound or
  // components made. No file name was given to the state, which is why the last line calls it
  // "package file 0"; a state with names is reported by name.
  EXPECT_FALSE(Init(file));
  // After the format's own lines, one names the file and the check that failed.
  EXPECT_THAT(Errors(logs), ElementsAre(StartsWith("File not OK: 0"), "File check failed.",
                                        "File check failed.",
                                        "package file 0: file checksum does not match"));
}

// A segment's checksum is tested where a load binds it: a changed word refuses every
// direction that reads the segment, naming it, and no other; the file's own check passes,
// as it reads only the file's header and the segments' headers.
TEST_F(InitTest, ASegmentsSumFailsTheDirectionsThatReadIt) {
  const std::string intact = PackageTranslatingInto(2, 2);
  // The expectations follow from who reads what. The encoding and the word lists are used
  // whichever language is the source, so damage there refuses both directions, while a Translates
  // segment is read only by the direction out of its side.
  struct Case {
    uint16_t type;
    bool german_loads, english_loads;
  } cases[] = {
      {kSegEncoding, false, false},
      {kSegSharedWordsLangA, false, false},
      {kSegTranslatesLangA, false, true},
      {kSegTranslatesLangB, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SegmentTypeName(c.type));
    std::vector<SegmentArea> segments;
    ASSERT_TRUE(ExtractSegments({MemoryArea{U8(intact), static_cast<uint32_t>(intact.size())}},
                                &segments));
    const auto segment = std::find_if(segments.begin(), segments.end(), [&](const SegmentArea& s) {
      return SegmentType(s) == c.type;
    });
    ASSERT_NE(segment, segments.end());
    std::string damaged = intact;
    // The offset found in the intact image holds for the copy, as both have the same layout.
    // Flipping one bit with an exclusive or is certain to change the byte, whatever its value was.
    damaged[segment->offset + segment->length - 1] ^= 0x10;  // its last word
    for (const auto& [source, target, loads] :
         {std::tuple("de", "en", c.german_loads), std::tuple("en", "de", c.english_loads)}) {
      SCOPED_TRACE(absl::StrCat(source, " => ", target));
      const Image image(damaged);
      MergedDictState state;
      InitMergedDict(source, target, "", "", "", "", "", dir_.path(), &state);
      state.memory_areas = {image.area()};
      state.file_names = {kBothFile};
      lexora::testing::ScopedLogCapture logs;
      EXPECT_EQ(InitAndCrosscheckLoadedDict(&state), loads);
      // Where the load succeeds, the translation has to be readable too: word 2 leads to word 2 of
      // the other language, because the damaged segment is not one this direction uses.
      if (loads) {
        EXPECT_EQ(GetTransTarget(state, 2), 2u);
      } else {
        EXPECT_THAT(Errors(logs), Contains(AllOf(StartsWith(kBothFile), HasSubstr(SegmentTypeName(c.type)),
                                                 HasSubstr("checksum does not match"))));
      }
    }
  }
}

// A load leaves the table checks to the installer's record only for the files the record
// names, in the direction it names them: a file changed after it was recorded, or a
// direction not recorded, is checked again and refused.
TEST_F(InitTest, TheInstallersRecordStandsOnlyForTheFilesItNames) {
  const std::string good = PackageTranslatingInto(2, 2);
  // The bad target is on the German side, so the table check refuses de to en. The record for en
  // to de in the third row is a true line for the same file and still must not cover this load.
  const std::string damaged = PackageTranslatingInto(99, 2);
  // A record names its files, so the state has to know what its image is called. Without the name
  // no line could match and the first row would be refused like the others.
  const auto named = [](MergedDictState* state) { state->file_names = {kBothFile}; };
  struct Case {
    const char* name;
    std::string record;
    bool loads;
  } cases[] = {
      // Only the installer writes a record, and only for tables that passed: this one lies.
      {"the damaged file itself", RecordedLine(damaged, "de", "en") + "\n", true},
      {"the file before it changed", RecordedLine(good, "de", "en") + "\n", false},
      {"the other direction", RecordedLine(damaged, "en", "de") + "\n", false},
      {"a line of it", RecordedLine(damaged, "de", "en").substr(0, 40) + "\n", false},
      {"no record", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory is shared by all rows. The record of the row before has to go, or the row
    // without a record would find one.
    std::remove(dir_.Path(kCheckedTablesFileName).c_str());
    if (!c.record.empty()) dir_.WriteFile(kCheckedTablesFileName, c.record);
    lexora::testing::ScopedLogCapture logs;
    // Success in the first row shows that a matching line really does skip the table checks, since
    // the table is known to be wrong. The cut line of 40 characters shows that the whole line has
    // to match and not just its beginning.
    EXPECT_EQ(Init(damaged, 0, named), c.loads);
    if (!c.loads) {
      EXPECT_THAT(Errors(logs), Contains(HasSubstr(
                                    "source word 2 names target 99, which no target segment holds")));
    }
  }
}

// The installer's check writes a line for each direction, and nothing the package brought
// with it survives; a direction whose tables fail refuses the package with the cause its
// load would give, and leaves no record.
TEST(CheckedTablesTest, RecordsBothDirectionsOrRefusesThePackage) {
  struct Case {
    const char* name;
    uint32_t german_target, english_target;
    const char* refusal;  // none: both directions recorded
  } cases[] = {
      {"both held", 2, 2, nullptr},
      {"German into a target not held", 99, 2, "the tables from de to en fail their check: "},
      {"English into a target not held", 2, 99, "the tables from en to de fail their check: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lexora::testing::TempDir dir;
    const std::string file = PackageTranslatingInto(c.german_target, c.english_target);
    dir.WriteFile(kBothFile, file);
    // Puts a record in place before the check runs. Its line is a correct one for de to en, so if
    // it survived a refused check, a later load in that direction would go unchecked.
    dir.WriteFile(kCheckedTablesFileName, RecordedLine(file, "de", "en") + "\n");
    const absl::Status recorded = RecordCheckedTables(dir.path(), "de", "en", "25");
    const absl::StatusOr<std::string> record =
        lexora::file::GetContents(dir.Path(kCheckedTablesFileName));
    if (c.refusal == nullptr) {
      LX_EXPECT_OK(recorded);
      // The whole content is compared: a line for each direction, de to en first, and no trace of
      // the earlier record, whose line would otherwise appear twice.
      EXPECT_THAT(record, lexora::testing::IsOkAndHolds(RecordedLine(file, "de", "en") + "\n" +
                                                        RecordedLine(file, "en", "de") + "\n"));
      continue;
    }
    EXPECT_THAT(recorded, StatusIs(absl::StatusCode::kDataLoss));
    EXPECT_THAT(recorded.message(),
                HasSubstr(std::string(c.refusal) + kBothFile + ": Segment Translates"));
    EXPECT_THAT(recorded.message(), HasSubstr("names target 99, which no target segment holds"));
    // No record may be left even when one direction passed, as de to en does in the last row: a
    // refused package does not keep a record for its good half.
    EXPECT_THAT(record, StatusIs(absl::StatusCode::kNotFound));
  }
}

TEST(DirectFileLoaderTest, ReadsAndOwnsThePackageFiles) {
  lexora::testing::TempDir dir;
  testing::RecordingComponentFactory factory;
  ScopedComponentFactory scoped(&factory);
  // A file with nothing but its closing segment is well formed and adds no content. It serves for
  // the "from", "update" and "ocrfrom" files, whose presence matters here and not what they hold.
  dw::DictFileBuilder end_only("de", "en");
  end_only.AddEnd();
  dir.WriteFile("merged_dict_de_en_25_both.bin", Package());
  dir.WriteFile("merged_dict_de_en_25_from_de.bin", end_only.Finish());
  dir.WriteFile("merged_dict_de_en_25_update.bin", end_only.Finish());
  dir.WriteFile("merged_dict_de_en_25_ocrfrom_de.bin", end_only.Finish());
  const std::string prefix = dir.Path("merged_dict");
  MergedDictState state;

  {
    lexora::testing::ScopedLogCapture logs;
    ASSERT_TRUE(LoadDictionary(prefix, "de", "en", "25", &state));
    EXPECT_THAT(Errors(logs), IsEmpty());
  }
  ASSERT_EQ(state.memory_areas.size(), 4u);
  ASSERT_EQ(state.loaded_files.size(), 4u);
  // The area points at the buffer that the state itself owns. Unloading therefore has to clear the
  // two lists together, which the expectations after UnloadDictionary check.
  EXPECT_EQ(state.memory_areas[0].data, state.loaded_files[0].get());
  EXPECT_EQ(state.src_side, 0);
  UnloadDictionary(&state);
  EXPECT_TRUE(state.memory_areas.empty());
  EXPECT_TRUE(state.loaded_files.empty());

  // The other "from" file is missing: the files after it stay out, and only the form that
  // loads everything there is says yes.
  {
    lexora::testing::ScopedLogCapture logs;
    // The result is true although a file could not be read, so a caller of this form has to look
    // at the log or at the loaded areas to learn what it got.
    EXPECT_TRUE(LoadDictionaryAll(prefix, "de", "en", "25", &state));
    EXPECT_THAT(Errors(logs), Contains("LoadDictionary ReadDictFile from* not OK."));
  }
  // The update file is in the directory but was not read, since its turn comes after the "from"
  // file that is absent. The "ocrfrom" file is read in spite of that.
  EXPECT_EQ(state.memory_areas.size(), 3u);  // both, from_de, ocrfrom_de

  std::remove(dir.Path("merged_dict_de_en_25_update.bin").c_str());
  {
    lexora::testing::ScopedLogCapture logs;
    // The state still holds the three files of the load before. After this failure it has to be
    // empty, keeping neither those files nor the ones read before the update file was found to be
    // absent.
    EXPECT_FALSE(LoadDictionary(prefix, "de", "en", "25", &state));
    EXPECT_THAT(Errors(logs), Contains("LoadDictionary ReadDictFile update not OK."));
  }
  EXPECT_TRUE(state.memory_areas.empty());

  std::string bad = Package();
  bad[30] = 'x';
  dir.WriteFile("merged_dict_de_en_25_both.bin", bad);
  // The update file removed above is written again, so that reading succeeds and the damaged
  // header is the reason for the failure. The date in the expected message is still read from the
  // damaged file, since its Encoding segment was not changed.
  dir.WriteFile("merged_dict_de_en_25_update.bin", end_only.Finish());
  {
    lexora::testing::ScopedLogCapture logs;
    EXPECT_FALSE(LoadDictionary(prefix, "de", "en", "25", &state));
    EXPECT_THAT(Errors(logs), Contains("BAD: LoadDictionary corrupted files. 20231015"));
  }
  EXPECT_TRUE(state.loaded_files.empty());
}

}  // namespace
}  // namespace translating::native_app::mergeddict
