/*
 * Writes small German-English images in memory, opens them through Dictionary::Create and checks
 * what Lookup returns. The cases split by when a fault shows: a broken buffer, a bad trie, an
 * unmatched code pair or a missing direction fails the creation, while a bad offset, target id or
 * part-of-speech number surfaces when a phrase that uses it is looked up. Most cases start from
 * one sample image and change a part of it, so expected positions depend on the order of that
 * sample's entries.
 */
#include "translating/offline/dictionary/dictionary.h"

#include <string>

#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "translating/offline/dictionary/dictionary_test_util.h"

namespace translating::offline::dictionary {
namespace {

using ::lexora::testing::IsOkAndHolds;
using ::lexora::testing::StatusIs;
using ::quorrel::device::mt::embedded::InMemoryFileHandle;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using testing::DictionaryImage;
using testing::WriteDictionaryImage;

// The expectations below tie these stored numbers to labels: 1 to "noun", 2 to "verb" and 21 to
// kHumanQualityLabel.
constexpr int kNoun = 1;
constexpr int kVerb = 2;
constexpr int kHumanQuality = 21;

// Order matters here: the x_to_y content is house, home, House!, run, walk, running at positions 0
// to 5, and LookupErrors moves an offset into it by number.
DictionaryImage GermanEnglish() {
  DictionaryImage image;
  image.x_lang_code = "de";
  image.y_lang_code = "en";
  image.build_date = "2024-05-17";
  image.x_to_y = {
      {"Haus", {{"house", kNoun}, {"home", kNoun}, {"House!", kHumanQuality}}},
      {"laufen", {{"run", kVerb}, {"walk", kVerb}, {"running", kNoun}}},
      {"leer", {}},
  };
  // Gebäude is a target here but no source in x_to_y, so it gets a key in the German trie with a
  // target count of 0.
  image.y_to_x = {{"house", {{"Haus", kNoun}, {"Gebäude", kNoun}}}};
  return image;
}

absl::StatusOr<std::unique_ptr<Dictionary>> Open(std::string_view source, std::string_view target,
                                                 const DictionaryImage& image) {
  // The handle is not kept here and the image is read in place, so the returned dictionary has to
  // hold the handle for later lookups.
  return Dictionary::Create(source, target, InMemoryFileHandle::Create(WriteDictionaryImage(image)));
}

TEST(DictionaryTest, LooksUpBothDirections) {
  LX_ASSERT_OK_AND_ASSIGN(auto de_en, Open("de", "en", GermanEnglish()));
  EXPECT_EQ(de_en->GetSourceLanguage(), "de");
  EXPECT_EQ(de_en->GetTargetLanguage(), "en");
  EXPECT_THAT(de_en->GetBuildDate(), IsOkAndHolds("2024-05-17"));
  // The map has no fixed order, but phrases under one label keep their content order, hence
  // ElementsAre inside UnorderedElementsAre.
  EXPECT_THAT(de_en->Lookup("Haus"),
              IsOkAndHolds(UnorderedElementsAre(Pair("noun", ElementsAre("house", "home")),
                                                Pair(kHumanQualityLabel, ElementsAre("House!")))));
  EXPECT_THAT(de_en->Lookup("laufen"),
              IsOkAndHolds(UnorderedElementsAre(Pair("verb", ElementsAre("run", "walk")),
                                                Pair("noun", ElementsAre("running")))));
  // A key with no targets and a text that is no key are both simply empty.
  EXPECT_THAT(de_en->Lookup("leer"), IsOkAndHolds(IsEmpty()));
  // Keys match exactly, so a difference in case alone finds nothing.
  EXPECT_THAT(de_en->Lookup("haus"), IsOkAndHolds(IsEmpty()));
  // A target phrase of the other direction is a key of the source trie but has no entry.
  EXPECT_THAT(de_en->Lookup("Gebäude"), IsOkAndHolds(IsEmpty()));

  // The same file serves the other direction with the tries swapped.
  LX_ASSERT_OK_AND_ASSIGN(auto en_de, Open("en", "de", GermanEnglish()));
  EXPECT_EQ(en_de->GetSourceLanguage(), "en");
  EXPECT_THAT(en_de->Lookup("house"),
              IsOkAndHolds(UnorderedElementsAre(Pair("noun", ElementsAre("Haus", "Gebäude")))));
  // Unlike Gebäude above, Haus is not even a key of the trie searched here, which holds the
  // English phrases.
  EXPECT_THAT(en_de->Lookup("Haus"), IsOkAndHolds(IsEmpty()));
}

TEST(DictionaryTest, ComparesNormalisedCodes) {
  DictionaryImage image = GermanEnglish();
  image.x_lang_code = "DE";
  image.y_lang_code = "en";
  EXPECT_THAT(Open("de", "en", image), StatusIs(absl::StatusCode::kOk));
  // The message shows x_lang_code as "de" although the image stores "DE", so the stored codes are
  // normalised too.
  EXPECT_THAT(Open("de", "fr", image),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       HasSubstr("source or target lang codes are not valid. source_lang_code: "
                                 "de target_lang_code: fr x_lang_code: de y_lang_code: en")));
}

TEST(DictionaryTest, OpensAPath) {
  lexora::testing::TempDir dir;
  const std::string path = dir.WriteFile("dictionary.bin", WriteDictionaryImage(GermanEnglish()));
  LX_ASSERT_OK_AND_ASSIGN(auto dictionary, Dictionary::Create("de", "en", path));
  // Three targets give two map entries, since house and home share the noun label.
  EXPECT_THAT(dictionary->Lookup("Haus"), IsOkAndHolds(::testing::SizeIs(2)));
  EXPECT_FALSE(Dictionary::Create("de", "en", dir.Path("missing.bin")).ok());
}

TEST(DictionaryTest, RefusesDamagedFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    absl::StatusCode code;
    const char* message;
  };
  std::string bad_magic = WriteDictionaryImage(GermanEnglish());
  // A FlatBuffers file identifier takes bytes 4 to 7, after the 32-bit root offset, so this
  // changes its first character.
  bad_magic[4] = 'X';
  std::string truncated = WriteDictionaryImage(GermanEnglish());
  truncated.resize(truncated.size() / 2);
  DictionaryImage one_trie = GermanEnglish();
  one_trie.with_y_trie = false;
  one_trie.x_lang_code = "fr";  // the trie is reported before the codes
  DictionaryImage no_mapping = GermanEnglish();
  no_mapping.with_y_to_x = false;
  // A trie image of random bytes: marisa refuses it, the load fails, the process goes on.
  DictionaryImage garbage_trie = GermanEnglish();
  std::string garbage = WriteDictionaryImage(garbage_trie);
  // Finds the English trie: the FlatBuffers builder grows towards lower addresses and
  // WriteDictionaryImage adds that trie last. The magic and its closing NUL take 16 bytes, so the
  // overwrite below keeps the header and starts at the byte count of the first array.
  const size_t at = garbage.find("We love Marisa.");
  ASSERT_NE(at, std::string::npos);
  for (size_t i = at + 16; i < at + 64 && i < garbage.size(); ++i) garbage[i] = '\xff';
  // A cache entry of the first trie that leads past its nodes: marisa maps it without
  // complaint, and the first lookup through it would read far outside the file.
  std::string bad_cache = WriteDictionaryImage(GermanEnglish());
  const size_t trie_at = bad_cache.find("We love Marisa.");
  const testing::TrieImageParts parts =
      testing::FindTrieImageParts(std::string_view(bad_cache).substr(trie_at));
  // An entry that starts with four 0xff bytes is an unused slot, so the loop steps in units of 12
  // bytes to the first one in use.
  size_t entry = trie_at + parts.cache;
  while (bad_cache.compare(entry, 4, "\xff\xff\xff\xff") == 0) entry += 12;
  // The second word of the entry becomes 0x7FFFFFF0 in little-endian order, a node number of
  // 2147483632, far beyond this small trie.
  bad_cache.replace(entry + 4, 4, "\xf0\xff\xff\x7f");
  const Case cases[] = {
      {"bad magic", bad_magic, absl::StatusCode::kInternal, "Dictionary flatbuffer corrupted."},
      {"truncated", truncated, absl::StatusCode::kInternal, "Dictionary flatbuffer corrupted."},
      {"empty", "", absl::StatusCode::kInternal, "Dictionary flatbuffer corrupted."},
      {"one trie", WriteDictionaryImage(one_trie), absl::StatusCode::kInternal, "Empty trie(s)."},
      {"no mapping", WriteDictionaryImage(no_mapping), absl::StatusCode::kInternal,
       "source to target mapping doesn't exist."},
      {"garbage trie", garbage, absl::StatusCode::kDataLoss, "Dictionary trie image is malformed"},
      {"cache past the nodes", bad_cache, absl::StatusCode::kDataLoss,
       "Dictionary trie image is malformed: trie cache: entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only y_to_x is left out of that image, so the case has to ask for en to de to need it. The
    // std::string makes the comparison one of text, not of pointers.
    const auto opened = Dictionary::Create(c.name == std::string("no mapping") ? "en" : "de",
                                           c.name == std::string("no mapping") ? "de" : "en",
                                           InMemoryFileHandle::Create(c.bytes));
    EXPECT_THAT(opened, StatusIs(c.code, HasSubstr(c.message)));
  }
}

TEST(DictionaryTest, LookupErrors) {
  // Part of speech 24 has no name.
  DictionaryImage image = GermanEnglish();
  image.x_to_y.push_back({"seltsam", {{"odd", 24}}});
  LX_ASSERT_OK_AND_ASSIGN(auto dictionary, Open("de", "en", image));
  EXPECT_THAT(dictionary->Lookup("seltsam"),
              StatusIs(absl::StatusCode::kNotFound,
                       "Cannot convert: 24 to its Part of Speech Name"));
  // The unnamed part of speech fails its own phrase only; the same dictionary still answers
  // others.
  EXPECT_THAT(dictionary->Lookup("Haus"), IsOkAndHolds(::testing::SizeIs(2)));

  // A range past the content, with a start near the top of the 32-bit range: the sum is
  // taken in 64 bits.
  image = GermanEnglish();
  // Haus has 3 targets, so its range ends at 4294967298; in 32 bits that would wrap to 2 and pass
  // as inside the 6 content entries.
  image.first_x_to_y_offset = 0xFFFFFFFFu;
  LX_ASSERT_OK_AND_ASSIGN(dictionary, Open("de", "en", image));
  EXPECT_THAT(dictionary->Lookup("Haus"),
              StatusIs(absl::StatusCode::kOutOfRange,
                       "Looking up index greater or equal to content vector size."));

  // Target key ids outside the target trie.
  image = GermanEnglish();
  // The target trie has 6 keys with ids 0 to 5, so neither 99 nor -1 names one. The pairs land at
  // content positions 6 and 7, after running at 5.
  image.extra_x_to_y_content = {{99, kNoun}, {-1, kNoun}};
  image.first_x_to_y_offset = 5;  // "Haus" now covers "running", 99 and -1
  LX_ASSERT_OK_AND_ASSIGN(dictionary, Open("de", "en", image));
  EXPECT_THAT(dictionary->Lookup("Haus"),
              StatusIs(absl::StatusCode::kInternal,
                       AllOf(HasSubstr("phrase_encoding < target_trie_.size()"),
                             HasSubstr("Invalid target phrase encoding."))));
}

TEST(DictionaryTest, KeepsTheSourceTextOutOfTheLog) {
  lexora::SetGlobalVLogLevel(1);
  lexora::testing::ScopedLogCapture logs;
  LX_ASSERT_OK_AND_ASSIGN(auto dictionary, Open("de", "en", GermanEnglish()));
  ASSERT_TRUE(dictionary->Lookup("Haus").ok());
  // The level is global to the process, so it is put back before later tests run.
  lexora::SetGlobalVLogLevel(0);
  EXPECT_THAT(logs.messages(), Not(Contains(HasSubstr("Haus"))));
  // Shows that verbose lines were really captured; without it the check above would also pass on
  // an empty log.
  EXPECT_THAT(logs.messages(), Contains(HasSubstr("encoding: ")));
}

}  // namespace
}  // namespace translating::offline::dictionary
