/*
 * Builds one small set of rows as each of the three word dictionary classes and checks the results
 * through the engine's own loading and lookup code. Syllables supplies the token dictionary and
 * Rows the words; Written turns both into a file image, which the tests load either as files
 * enrolled in a DataManager or straight from memory. The token dictionary is needed twice, to
 * build the image and again to encode the query keys. Expected levels come from CountLevel, so the
 * stored bytes are compared with that function and not with fixed numbers.
 */
#include "tools/input_model_writer/static_dictionary_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/guarded_image.h"
#include "base/testing/temp_dir.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/formats/language.pb.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/encoded_single_trie_static_dictionary.h"
#include "tools/input_model_writer/input_model_writer.h"

namespace lexora::tools::input_model_writer {
namespace {

using ::lexora::testing::GuardedImage;
using ::testing::UnorderedElementsAreArray;
using z18a_vuvir::engine::MemoryChunk;
namespace proto = ::z18a_vuvir::engine::hmm::proto;

// Codes run upward from 0x50: zhong 0x50, guo 0x51, ren 0x52 and min 0x53. The syllable xi is
// absent on purpose of the rows below, one of which needs an unknown token.
std::unique_ptr<hmm::TokenDictionary> Syllables() {
  std::vector<SourceToken> tokens;
  // Codes whose key bytes no stored value begins with: a single-trie prefix lookup lists
  // the values under the query too, as they are keys of the same trie.
  uint32_t code = 0x50;
  for (const char* syllable : {"zhong", "guo", "ren", "min"}) tokens.push_back({syllable, code++});
  return BuildTrieTokenDictionary(tokens, 1, 16, false);
}

// Words are Urdu letters, so that the encoded form has something to encode.
const std::vector<WordRow>& Rows() {
  // Allocated once and never deleted, so the returned reference stays valid for the whole run.
  // Five of the seven rows are kept, and each kept (key, word) pair is distinct, so no counts are
  // merged.
  static const auto* rows = new std::vector<WordRow>{
      {{"zhong", "guo"}, "\u0627\u0628", 5},
      {{"zhong"}, "\u0627", 3},
      {{"zhong"}, "\u062A", 1},
      {{"guo"}, "\u0628", 2},
      {{"ren", "min"}, "\u062B\u062C", 0.5},
      {{"ren"}, "\u062B", 0},  // counts nothing: left out
      {{"xi"}, "\u062D", 4},   // no such syllable: left out
  };
  return *rows;
}

// The name does several jobs: class to build, stem of the file name, data id in the scheme and key
// in the model registry. The data type has to be the one that belongs to that class.
struct Kind {
  const char* dictionary_name;
  proto::DataType data_type;
};
// The order matters, because the encoding test picks the encoded class as kKinds[2].
const Kind kKinds[] = {
    {"SingleTrieStaticDictionary", proto::SINGLE_TRIE_STATIC_DICTIONARY_DATA},
    {"StaticDictionary", proto::STATIC_DICTIONARY_DATA},
    {"EncodedSingleTrieStaticDictionary", proto::ENCODED_SINGLE_TRIE_STATIC_DICTIONARY_DATA},
};

// Gives the file image of Rows() in the class of `kind`, or an empty string when no dictionary was
// built. Callers assert that it is not empty before they go on.
std::string Written(const Kind& kind, const hmm::TokenDictionaryInterface& tokens) {
  hmm::DictionaryBuilderInterface::Options options;
  options.key_set.trie_type = hmm::kMarisaTrieTypeName;
  options.value_set.trie_type = hmm::kMarisaTrieTypeName;
  // Pairs asks for a fingerprint with every value, so the dictionaries have to be built with them.
  options.build_fingerprints = 1;
  std::unique_ptr<hmm::TokenEncodingInterface> encoding;
  // The other two classes leave the pointer null, which is also BuildWordDictionary's default. The
  // language is set here because the move below gives the encoding away.
  if (std::string(kind.dictionary_name) == "EncodedSingleTrieStaticDictionary") {
    encoding = std::make_unique<hmm::UnicodeBlock256Encoding>();
    EXPECT_TRUE(encoding->SetLanguage(proto::URDU));
  }
  size_t skipped = 0;
  std::unique_ptr<hmm::DictionaryInterface> dictionary = BuildWordDictionary(
      kind.dictionary_name, tokens, Rows(), options, std::move(encoding), &skipped);
  // One row is skipped for its zero count and one for its unknown token.
  EXPECT_EQ(skipped, 2u);
  return dictionary == nullptr ? std::string() : StaticDictionaryImage(*dictionary);
}

// "word/level" of every pair a lookup gives, checking each fingerprint on the way.
std::vector<std::string> Pairs(const hmm::DictionaryInterface& dictionary, const std::string& query,
                               hmm::LookupType type) {
  std::vector<std::string> pairs;
  hmm::scoped_destroyable_ptr<hmm::DictionaryInterface::Iterator> it(
      dictionary.GetKeyIterator(type));
  // A missing iterator and a query without a match both give an empty list, which then fails the
  // caller's comparison with the expected pairs.
  if (!it || !it->Push(query)) return pairs;
  for (; !it->Done(); it->Next()) {
    std::string word;
    MemoryChunk level;
    EXPECT_TRUE(it->GetValue(&word));
    EXPECT_TRUE(it->GetKeyValuePayload(&level));
    // Fingerprints are of the stored value: the encoded one in an encoded dictionary.
    std::string stored = word;
    // For the two plain classes the cast gives null and `stored` stays the word as read. For the
    // encoded class GetValue has already decoded the word, so it is encoded again before hashing.
    if (const auto* encoded =
            dynamic_cast<const hmm::EncodedSingleTrieStaticDictionary*>(&dictionary)) {
      stored.clear();
      EXPECT_TRUE(encoded->encoding()->Encode(word, &stored));
    }
    uint16_t fingerprint = 0;
    EXPECT_TRUE(it->GetValueFingerprint(&fingerprint)) << word;
    EXPECT_EQ(fingerprint, hmm::dictionary_builder_utils::ValueFingerprint(stored)) << word;
    // The payload is a single byte, printed as a decimal number to match the "/level" strings the
    // test builds.
    pairs.push_back(word + "/" + std::to_string(level.GetConstBasePointer()[0]));
  }
  return pairs;
}

TEST(StaticDictionaryWriterTest, WrittenDictionariesEnrolAndServeEveryRow) {
  const std::unique_ptr<hmm::TokenDictionary> tokens = Syllables();
  ASSERT_NE(tokens, nullptr);
  const ::lexora::testing::TempDir root;
  proto::DataScheme scheme;
  scheme.set_data_directory(root.path());
  for (const Kind& kind : kKinds) {
    const std::string image = Written(kind, *tokens);
    ASSERT_FALSE(image.empty()) << kind.dictionary_name;
    root.WriteFile(std::string(kind.dictionary_name) + ".bin", image);
    proto::DataInfo* entry = scheme.add_data_info();
    entry->set_data_id(kind.dictionary_name);
    entry->set_data_type(kind.data_type);
    entry->set_location_type(proto::RELATIVE_PATH_LOCATION);
    entry->set_data_path(std::string(kind.dictionary_name) + ".bin");
  }
  hmm::DataManager manager;
  ASSERT_TRUE(manager.RegisterDataRoot(root.path()));
  ASSERT_TRUE(manager.EnrollDataScheme(scheme.SerializeAsString()));

  // The skipped rows stay out of the total: adding the 4 of xi would give 15.5 instead of 11.5.
  // For count 5 the quantized value is -ln(5 / 11.5), about 0.83, and for count 0.5 it is about
  // 3.14.
  const double total = 5 + 3 + 1 + 2 + 0.5;
  auto level = [&](double count) { return "/" + std::to_string(CountLevel(count, total)); };
  std::string zhong;
  std::string guo;
  ASSERT_TRUE(EncodeKey(*tokens, {"zhong"}, &zhong));
  ASSERT_TRUE(EncodeKey(*tokens, {"guo"}, &guo));
  std::string ren_min;
  ASSERT_TRUE(EncodeKey(*tokens, {"ren", "min"}, &ren_min));
  for (const Kind& kind : kKinds) {
    // The dictionary pointer below is borrowed from this handle, so it is used only within the
    // same pass of the loop.
    hmm::DataModelHandle handle(manager.RefAndGetDataModel(kind.dictionary_name));
    ASSERT_TRUE(handle) << kind.dictionary_name;
    const auto* dictionary = dynamic_cast<const hmm::DictionaryInterface*>(handle->get());
    ASSERT_NE(dictionary, nullptr);
    EXPECT_THAT(Pairs(*dictionary, zhong + guo, hmm::EXACT_MATCH),
                UnorderedElementsAreArray({"\u0627\u0628" + level(5)}))
        << kind.dictionary_name;
    EXPECT_THAT(Pairs(*dictionary, zhong, hmm::EXACT_MATCH),
                UnorderedElementsAreArray({"\u0627" + level(3), "\u062A" + level(1)}));
    EXPECT_THAT(Pairs(*dictionary, ren_min, hmm::EXACT_MATCH),
                UnorderedElementsAreArray({"\u062B\u062C" + level(0.5)}));
    // The query is a whole key and also the start of the key for "zhong guo", so three rows match.
    // The keys of "guo" and "ren min" begin with other tokens and stay out.
    EXPECT_THAT(Pairs(*dictionary, zhong, hmm::PREFIX_MATCH),
                UnorderedElementsAreArray(
                    {"\u0627" + level(3), "\u062A" + level(1), "\u0627\u0628" + level(5)}));

    // Breadth first over zhong, guo: "zhong guo" and "guo" end at vertex 2.
    hmm::scoped_destroyable_ptr<hmm::DictionaryInterface::BFSIterator> bfs(
        dictionary->GetBFSKeyIterator({}));
    ASSERT_TRUE(bfs);
    // Adds two edges, 0 to 1 labelled zhong and 1 to 2 labelled guo. Both may start a key, so guo
    // is found alone from vertex 1 as well as after zhong. The two words of zhong alone end at
    // vertex 1 and are therefore not expected at vertex 2.
    for (uint32_t from = 0; from < 2; ++from) {
      hmm::BFSIteratorInput input;
      input.from = from;
      input.to = static_cast<int32_t>(from + 1);
      input.label = from == 0 ? std::string_view(zhong) : std::string_view(guo);
      input.can_start = input.can_continue = true;
      input.extensible = 1;
      input.input_units = 1;
      bfs->Add(input);
    }
    bfs->PrepareEntries(2);
    std::vector<std::string> found;
    for (; !bfs->Done(); bfs->Next()) {
      std::string word;
      MemoryChunk payload;
      ASSERT_TRUE(bfs->GetValue(&word));
      ASSERT_TRUE(bfs->GetKeyValuePayload(&payload));
      found.push_back(word + "/" + std::to_string(payload.GetConstBasePointer()[0]));
    }
    EXPECT_THAT(found, UnorderedElementsAreArray({"\u0627\u0628" + level(5), "\u0628" + level(2)}))
        << kind.dictionary_name;
  }
}

// Cuts each image at every length from 0 to one byte short of the whole and expects an error
// status each time. Loading the complete image is covered by the enrolment test.
TEST(StaticDictionaryWriterTest, EveryTruncationFailsCleanly) {
  const std::unique_ptr<hmm::TokenDictionary> tokens = Syllables();
  for (const Kind& kind : kKinds) {
    const std::string image = Written(kind, *tokens);
    ASSERT_FALSE(image.empty());
    for (size_t length = 0; length < image.size(); ++length) {
      // Declared before the chunk and the model, so it is destroyed after both and its bytes
      // outlast whatever still points at them.
      const GuardedImage guarded(std::string_view(image).substr(0, length));
      const MemoryChunk chunk(new hmm::PointerWrapperMMap(guarded.data(), length));
      // A new model is created for each length, so no state from an earlier failed load can affect
      // the next one.
      std::unique_ptr<hmm::DataModelInterface> model =
          hmm::DataModelInterfaceRegisterer::Global().Create(kind.dictionary_name);
      ASSERT_NE(model, nullptr);
      EXPECT_FALSE(model->LoadFromMemoryChunk(chunk, "").ok())
          << kind.dictionary_name << " cut at " << length;
    }
  }
}

// Loads a good image, then a copy with a changed encoding name into the same object, and keeps
// using that object to show that the failed load left the first one in place.
TEST(StaticDictionaryWriterTest, EncodedDictionaryNamesAnUnknownEncodingAndEncodesQueries) {
  const std::unique_ptr<hmm::TokenDictionary> tokens = Syllables();
  std::string image = Written(kKinds[2], *tokens);
  const std::string name = "UnicodeBlock256Encoding";
  // The last occurrence of the name is the one changed. Replacing one digit keeps the image's
  // length, so nothing else in it moves.
  const size_t at = image.rfind(name);
  ASSERT_NE(at, std::string::npos);
  // The first load is given a pointer into this copy, so it must stay alive and unchanged while
  // the lookups further down run.
  const std::string good = image;
  image[at + 12] = '9';  // "UnicodeBlock956Encoding"
  hmm::EncodedSingleTrieStaticDictionary dictionary;
  ASSERT_TRUE(
      dictionary
          .LoadFromMemoryChunk(z18a_vuvir::engine::MemoryChunk(new hmm::PointerWrapperMMap(
                                   reinterpret_cast<const uint8_t*>(good.data()), good.size())),
                               "")
          .ok());
  const uint32_t size = dictionary.Size();
  const absl::StatusOr<size_t> used = dictionary.LoadFromMemoryChunk(
      z18a_vuvir::engine::MemoryChunk(new hmm::PointerWrapperMMap(
          reinterpret_cast<const uint8_t*>(image.data()), image.size())),
      "");
  ASSERT_FALSE(used.ok());
  EXPECT_EQ(used.status().message(),
            "[EncodedSingleTrieStaticDictionary] Unable to create value encoding. Unknown "
            "encoding: UnicodeBlock956Encoding");
  EXPECT_EQ(dictionary.Size(), size);  // the earlier load stands

  // Value lookups encode their query; a breadth-first key iterator ranks nothing.
  hmm::scoped_destroyable_ptr<hmm::DictionaryInterface::Iterator> values(
      dictionary.GetValueIterator(hmm::EXACT_MATCH));
  // The Urdu encoding has no code for this Han character, so the push fails before any lookup can
  // match. The same iterator then accepts a query that can be encoded.
  EXPECT_FALSE(values->Push("\u4E00"));
  ASSERT_TRUE(values->Push("\u0627\u0628"));
  std::string word;
  ASSERT_TRUE(values->GetValue(&word));
  EXPECT_EQ(word, "\u0627\u0628");
  hmm::DictionaryInterface::BFSIteratorOptions options;
  // The value -7 would show in GetRankingScore if the callback's result were used; the 0 expected
  // at the end shows that it is not.
  options.score_callback = [](const MemoryChunk&, const MemoryChunk&) { return -7.0f; };
  hmm::scoped_destroyable_ptr<hmm::DictionaryInterface::BFSIterator> bfs(
      dictionary.GetBFSKeyIterator(options));
  std::string guo;
  ASSERT_TRUE(EncodeKey(*tokens, {"guo"}, &guo));
  hmm::BFSIteratorInput input;
  input.to = 1;
  input.label = guo;
  input.can_start = input.can_continue = true;
  input.extensible = 1;
  bfs->Add(input);
  bfs->PrepareEntries(1);
  ASSERT_FALSE(bfs->Done());
  EXPECT_EQ(bfs->GetRankingScore(), 0.0f);
}

}  // namespace
}  // namespace lexora::tools::input_model_writer
