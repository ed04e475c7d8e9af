/*
 * Holds both editable dictionaries to a plain std::map of the pairs they should contain: a test
 * edits the dictionary and the map side by side, then Contents walks the dictionary from its keys
 * and from its values and the results are compared. Dictionaries come from the builder, even the
 * empty ones, and Image turns one into bytes that the tests reload, cut short, rewrite or compare.
 * Other tests cover refusals: wrong payload sizes, a full node, broken blobs. Iterators, editors
 * and lexicon views are declared after the dictionary that made them, so they are destroyed before
 * it.
 */
#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/single_trie_mutable_dictionary.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/environment.h"
#include "base/testing/temp_dir.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/dictionary_builder.h"
#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary_exercise.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::testing::ElementsAre;
using ::z18a_vuvir::engine::testing::ChunkBytes;
using ::z18a_vuvir::engine::testing::ChunkOf;
using ::z18a_vuvir::engine::testing::ExactChunkOf;
using ::z18a_vuvir::engine::testing::U32;
namespace du = dictionary_utils;

// PairPayloadOf yields four bytes and ValuePayloadOf two, to match these sizes. The two-trie
// editor refuses payloads of another length, so the constants and the helpers must change
// together.
constexpr int kPairPayload = 4;
constexpr int kValuePayload = 2;

MemoryChunk Bytes(const std::string& bytes) { return ExactChunkOf(bytes); }
std::string PairPayloadOf(uint32_t n) { return U32(n); }
// Copies the two bytes of n in host order, so on a little-endian machine 7 becomes 07 00.
std::string ValuePayloadOf(uint16_t n) { return std::string(reinterpret_cast<char*>(&n), 2); }

// The two sides use different tries, a plain DATrie for keys and a variable-value-length trie over
// a DATrie for values, so a test with these options runs both kinds. The token category 2 is read
// back by the first test.
DictionaryBuilderInterface::Options BuildOptions(bool fingerprints = true) {
  DictionaryBuilderInterface::Options options;
  options.key_set.trie_type = kDATrieTypeName;
  options.value_set.trie_type = kVariableValueLengthTrieTypeName;
  options.value_set.sub_trie_type = kDATrieTypeName;
  options.key_value_payload_size = kPairPayload;
  options.value_payload_size = kValuePayload;
  options.build_fingerprints = fingerprints ? 1 : 0;
  options.token_category = 2;
  return options;
}

// Takes the entries by value because the builder gets a mutable pointer to them; the caller's
// vector stays as it was and can be built from again. Returns null when the build fails, which the
// builder test relies on.
std::unique_ptr<MutableDictionary> Build(std::vector<DictionaryBuilderInterface::Entry> entries,
                                         const DictionaryBuilderInterface::Options& options) {
  std::unique_ptr<DictionaryInterface> built =
      dictionary_builder_utils::BuildDictionary("MutableDictionary", options, &entries);
  if (built == nullptr) return nullptr;
  auto* dictionary = dynamic_cast<MutableDictionary*>(built.get());
  EXPECT_NE(dictionary, nullptr);
  // Ownership moves by hand from the interface pointer to the concrete one: the cast result is
  // taken first, then built lets go, so one unique_ptr deletes the object.
  built.release();
  return std::unique_ptr<MutableDictionary>(dictionary);
}

std::unique_ptr<MutableDictionary> Empty(bool fingerprints = true) {
  return Build({}, BuildOptions(fingerprints));
}

// Persists into memory and returns the bytes. Equal images are a stricter check than equal
// Contents, as they also compare the metadata and the layout of the tries.
std::string Image(const DictionaryInterface& dictionary) {
  MemoryChunk chunk;
  MemoryChunkStoragePersister sink(&chunk);
  EXPECT_TRUE(dictionary.Persist(&sink));
  return ChunkBytes(chunk);
}

// (key, value) → (pair payload, value payload), as the dictionary should hold them.
using Model = std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>>;

// Every pair the key iterator yields, with its payloads; the value iterator must agree.
Model Contents(const DictionaryInterface& dictionary) {
  Model pairs;
  scoped_destroyable_ptr<DictionaryInterface::Iterator> keys(
      dictionary.GetKeyIterator(PREFIX_MATCH));
  // Each string starts with the empty string, so a prefix match on "" walks the whole key side.
  EXPECT_TRUE(keys->Push(""));
  for (; !keys->Done(); keys->Next()) {
    std::string key;
    std::string value;
    MemoryChunk pair_payload;
    MemoryChunk value_payload;
    uint64_t id = 0;
    EXPECT_TRUE(keys->GetKey(&key) && keys->GetValue(&value) &&
                keys->GetKeyValuePayload(&pair_payload) &&
                keys->GetValuePayload(&value_payload) && keys->GetEntryId(&id));
    // An id from the key iterator has bit 47 set. Looking it up with GetValue must lead to the
    // same pair the iterator stands on, which checks the node and the pair index packed in the id.
    EXPECT_TRUE(du::IsKeyBasedEntryId(id));
    std::string by_id;
    EXPECT_TRUE(dictionary.GetValue(id, &by_id));
    EXPECT_EQ(by_id, value);
    pairs[{key, value}] = {ChunkBytes(pair_payload), ChunkBytes(value_payload)};
  }
  Model seen_from_values;
  scoped_destroyable_ptr<DictionaryInterface::Iterator> values(
      dictionary.GetValueIterator(PREFIX_MATCH));
  EXPECT_TRUE(values->Push(""));
  for (; !values->Done(); values->Next()) {
    std::string key;
    std::string value;
    MemoryChunk pair_payload;
    MemoryChunk value_payload;
    uint64_t id = 0;
    EXPECT_TRUE(values->GetKey(&key) && values->GetValue(&value) &&
                values->GetKeyValuePayload(&pair_payload) &&
                values->GetValuePayload(&value_payload) && values->GetEntryId(&id));
    // Seen from the value side bit 47 is clear, and the lookup goes the other way, from the id to
    // the key.
    EXPECT_FALSE(du::IsKeyBasedEntryId(id));
    std::string by_id;
    EXPECT_TRUE(dictionary.GetKey(id, &by_id));
    EXPECT_EQ(by_id, key);
    seen_from_values[{key, value}] = {ChunkBytes(pair_payload), ChunkBytes(value_payload)};
  }
  // Each side has its own way to a pair, so an edit that changed one side and not the other shows
  // up here as a difference between the two maps.
  EXPECT_EQ(seen_from_values, pairs);
  return pairs;
}

TEST(MutableDictionaryTest, ScriptedEditsMatchAMapAndSurvivePersistingThroughTheDataManager) {
  auto dictionary = Empty();
  ASSERT_TRUE(dictionary->Size() == 0 && dictionary->GetSupportedTokenCategory() == 2);
  scoped_destroyable_ptr<DictionaryInterface::Editor> editor(dictionary->Edit());
  ASSERT_TRUE(editor);
  Model model;
  // 1,000 generated pairs: 100 keys, values shared between keys.
  for (uint32_t i = 0; i < 1000; ++i) {
    // Key and value both depend on i % 100 alone, since (i * 7) % 350 repeats every 50 steps. So i
    // = 100 gives k0 and v0 again and is skipped, and 100 distinct pairs remain: one value per key
    // and two keys per value, such as v7 under k1 and k51.
    const std::string key = "k" + std::to_string(i % 100);
    const std::string value = "v" + std::to_string((i * 7) % 350);
    if (model.count({key, value}) != 0) continue;
    // The payload number equals the number in the value's name, so the second key that adds v7
    // writes the same 7 and earlier model entries stay right.
    const uint16_t value_number = static_cast<uint16_t>((i * 7) % 350);
    ASSERT_TRUE(editor->Add(key, value, Bytes(PairPayloadOf(i)),
                            Bytes(ValuePayloadOf(value_number))))
        << i;
    model[{key, value}] = {PairPayloadOf(i), ValuePayloadOf(value_number)};
  }
  // The value payload lives once per value: the last write wins for every key.
  const auto set_value_payload = [&model](const std::string& value, const std::string& payload) {
    for (auto& [pair, payloads] : model) {
      if (pair.second == value) payloads.second = payload;
    }
  };
  const size_t pairs = model.size();
  EXPECT_EQ(dictionary->Size(), pairs);

  // The same pair again: its payloads change, the count does not.
  ASSERT_TRUE(editor->Add("k1", "v7", Bytes(PairPayloadOf(77)), Bytes(ValuePayloadOf(8))));
  // The pair payload belongs to (k1, v7) alone, while the new value payload 8 must also show under
  // k51, the other key of v7.
  model[{"k1", "v7"}].first = PairPayloadOf(77);
  set_value_payload("v7", ValuePayloadOf(8));
  EXPECT_EQ(dictionary->Size(), pairs);
  // Updating a missing pair inserts nothing.
  EXPECT_FALSE(editor->Update("k1", "nowhere", Bytes(PairPayloadOf(1)), Bytes(ValuePayloadOf(1))));
  // One missing side is enough for a refusal: here the value exists and the key does not, above it
  // is the other way round.
  EXPECT_FALSE(editor->Update("nobody", "v7", Bytes(PairPayloadOf(1)), Bytes(ValuePayloadOf(1))));
  // Wrong payload sizes are refused.
  EXPECT_FALSE(editor->Add("k1", "v1", Bytes("xyz"), Bytes(ValuePayloadOf(1))));
  // No key has v1, because the value numbers are multiples of 7. Both refused adds therefore also
  // must not leave a new pair behind, which the comparison with the model further down would show.
  EXPECT_FALSE(editor->Add("k1", "v1", Bytes(PairPayloadOf(1)), Bytes("x")));
  // A shared value's payload changed through one key reads the same through the others.
  ASSERT_TRUE(editor->Update("k2", "v14", Bytes(PairPayloadOf(5)), Bytes(ValuePayloadOf(99))));
  model[{"k2", "v14"}].first = PairPayloadOf(5);
  // k52 holds v14 as well (52 * 7 = 364, less 350 is 14), so its model entry changes too.
  set_value_payload("v14", ValuePayloadOf(99));
  // The pair payload alone, the value payload kept.
  ASSERT_TRUE(editor->UpdateKeyValuePayload("k3", "v21", Bytes(PairPayloadOf(6))));
  model[{"k3", "v21"}].first = PairPayloadOf(6);
  // Removing every pair of a key removes the key.
  std::vector<std::string> of_k4;
  // The values are collected first because the loop that removes them also erases from the model,
  // which would invalidate an iterator still walking it. For k4 the list is just v28; k54 holds
  // v28 too, so the value itself must survive.
  for (const auto& [pair, payloads] : model) {
    if (pair.first == "k4") of_k4.push_back(pair.second);
  }
  for (const std::string& value : of_k4) {
    ASSERT_TRUE(editor->Remove("k4", value));
    model.erase({"k4", value});
  }
  // Removing a pair that is already gone returns false and must leave the count alone.
  EXPECT_FALSE(editor->Remove("k4", of_k4[0]));
  EXPECT_EQ(dictionary->Size(), model.size());
  scoped_destroyable_ptr<DictionaryInterface::Iterator> exact(
      dictionary->GetKeyIterator(EXACT_MATCH));
  // A missing key may show in either of two ways, a Push that returns false or an iterator that is
  // done at once; both count as absent.
  EXPECT_FALSE(exact->Push("k4") && !exact->Done());
  EXPECT_EQ(Contents(*dictionary), model);

  // Persisted and found again by name through the data manager.
  const ::lexora::testing::TempDir root;
  MemoryChunk headed;
  MemoryChunkStoragePersister sink(&headed);
  ASSERT_TRUE(dictionary->Persist(&sink));
  // The announced size must match the bytes really written, or a caller that reserves space by it
  // would go wrong.
  EXPECT_EQ(headed.GetSize(), dictionary->GetSerializedSizeInBytes());
  root.WriteFile("learned.bin", ChunkBytes(headed));
  proto::DataScheme scheme;
  scheme.set_data_directory(root.path());
  proto::DataInfo* entry = scheme.add_data_info();
  entry->set_data_id("learned");
  // With this type the scheme's type name picks the class to load, which is why the cast to
  // MutableDictionary below can succeed.
  entry->set_data_type(proto::SPECIFIED_TYPE_NAME);
  entry->set_type_name("MutableDictionary");
  entry->set_location_type(proto::RELATIVE_PATH_LOCATION);
  entry->set_data_path("learned.bin");
  // The manager and the handle are declared after root, so they are destroyed before the temporary
  // directory.
  DataManager manager;
  ASSERT_TRUE(manager.RegisterDataRoot(root.path()));
  ASSERT_TRUE(manager.EnrollDataScheme(scheme.SerializeAsString()));
  DataModelHandle handle(manager.RefAndGetDataModel("learned"));
  ASSERT_TRUE(handle);
  const auto* reloaded = dynamic_cast<const MutableDictionary*>(handle->get());
  ASSERT_NE(reloaded, nullptr);
  EXPECT_EQ(reloaded->Size(), model.size());
  EXPECT_EQ(Contents(*reloaded), model);
  // Loading and persisting again gives the same bytes, so a round trip neither loses nor reorders
  // anything in the image.
  EXPECT_EQ(Image(*reloaded), Image(*dictionary));
}

TEST(MutableDictionaryTest, A512thPairOfANodeIsRefusedAndLeavesNothingBehind) {
  // The pair index in an entry id has 9 bits, values 0 to 511, and a node takes at most 511 pairs.
  // The loop fills the node "key" with v0 to v510.
  auto dictionary = Empty(false);
  scoped_destroyable_ptr<DictionaryInterface::Editor> editor(dictionary->Edit());
  const MemoryChunk pair = Bytes(PairPayloadOf(1));
  const MemoryChunk value = Bytes(ValuePayloadOf(1));
  for (int i = 0; i < 511; ++i) {
    ASSERT_TRUE(editor->Add("key", "v" + std::to_string(i), pair, value)) << i;
  }
  EXPECT_FALSE(editor->Add("key", "v511", pair, value));
  // The refused add must not be counted.
  EXPECT_EQ(dictionary->Size(), 511u);
  scoped_destroyable_ptr<DictionaryInterface::Iterator> values(
      dictionary->GetValueIterator(EXACT_MATCH));
  // v511 would have been a new string on the value side. A refusal that came after its insertion
  // would leave a value without pairs, so the value side is searched for it.
  EXPECT_FALSE(values->Push("v511") && !values->Done());
  // The key's pairs keep the order they were added in.
  scoped_destroyable_ptr<DictionaryInterface::Iterator> keys(
      dictionary->GetKeyIterator(EXACT_MATCH));
  ASSERT_TRUE(keys->Push("key"));
  std::string first;
  ASSERT_TRUE(keys->GetValue(&first));
  EXPECT_EQ(first, "v0");
  // Iterator and IteratorBase are separate interfaces that the concrete iterator both implements,
  // so this cast goes sideways and gives null for an iterator without the second one.
  auto* position = dynamic_cast<MutableDictionaryInterface::IteratorBase*>(keys.get());
  ASSERT_NE(position, nullptr);
  EXPECT_EQ(position->GetCorrespondingSize(), 511u);
}

// The image with its metadata's value payload size replaced; the trie values keep the
// size they were built with.
std::string WithValuePayloadSize(const std::string& image, int32_t size) {
  // The image opens with a u32 message length, the message itself from byte 4 and zero padding up
  // to a multiple of 8. The length is copied out with memcpy, so the string's data needs no
  // alignment.
  uint32_t length = 0;
  std::memcpy(&length, image.data(), 4);
  proto::MutableDictionaryMetaData meta;
  EXPECT_TRUE(meta.ParseFromString(image.substr(4, length)));
  meta.set_value_payload_size(size);
  const std::string bytes = meta.SerializeAsString();
  // Rounds up to a multiple of 8: 14 becomes 16 and 16 stays 16.
  const auto padded = [](size_t n) { return (n + 7) / 8 * 8; };
  std::string section = U32(static_cast<uint32_t>(bytes.size())) + bytes;
  section.resize(padded(section.size()), '\0');
  // The new message can differ in length from the old one, so each section is padded by its own
  // length. The tail is taken from where the old section ended and lands on an 8-byte boundary
  // again.
  return section + image.substr(padded(4 + length));
}

TEST(MutableDictionaryTest, PayloadSizesTheStoredValuesCannotHoldAreRefused) {
  const MemoryChunk pair = Bytes(PairPayloadOf(1));
  const std::string image =
      Image(*Build({{"k", "v", Bytes(PairPayloadOf(1)), Bytes(ValuePayloadOf(7))}},
                   BuildOptions()));
  // Beyond any payload: refused at load with its cause.
  MutableDictionary huge;
  const absl::StatusOr<size_t> refused =
      huge.LoadFromMemoryChunk(ChunkOf(WithValuePayloadSize(image, 469758968)), "");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(),
            "[MutableDictionary] The meta data's payload sizes exceed 65536 bytes.");
  // Larger than the values stored for it: the dictionary reads, and an edit that would
  // write a payload into a stored value is refused, leaving the dictionary as it was.
  MutableDictionary longer;
  // The metadata now says 64 bytes while the stored value has room for 2. Loading accepts this, as
  // 64 is below the limit of 65536.
  ASSERT_TRUE(longer.LoadFromMemoryChunk(ChunkOf(WithValuePayloadSize(image, 64)), "").ok());
  const Model before = Contents(longer);
  scoped_destroyable_ptr<DictionaryInterface::Editor> editor(longer.Edit());
  // 64 bytes agree with the metadata, so the editor's comparison of payload lengths cannot be what
  // refuses the edits; the room in the stored value has to be looked at.
  const MemoryChunk payload = Bytes(std::string(64, 'p'));
  EXPECT_FALSE(editor->Update("k", "v", pair, payload));
  // k2 is a new key. The comparison below also proves that it was not left in the key trie with no
  // pair or with half of one.
  EXPECT_FALSE(editor->Add("k2", "v", pair, payload));
  EXPECT_EQ(Contents(longer), before);
}

// Inputs that made the fuzz target write outside a block run clean.
TEST(MutableDictionaryTest, FuzzRegressionsRunClean) {
  const std::string directory = lexora::testing::PathFromEnvironment("LEXORA_FUZZ_INPUTS");
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first byte selects class and version, so an input needs at least that one byte.
    ASSERT_FALSE(bytes.empty());
    // The result is ignored: an input may load or be rejected, and either is fine as long as the
    // run ends without a fault.
    testing::ExerciseMutableDictionaryBlob(reinterpret_cast<const uint8_t*>(bytes.data()),
                                           bytes.size());
    ++inputs;
  }
  // Without this check an empty directory would let the test pass with nothing run.
  EXPECT_GT(inputs, 0);
}

TEST(MutableDictionaryTest, AStringThatPrefixesAStoredOneIsAddedOnEitherSide) {
  // Each script adds its pairs in order: a prefix after the longer string and the longer
  // string after its prefix, on the key side and on the value side.
  const std::vector<std::vector<std::pair<std::string, std::string>>> scripts = {
      {{"key1", "w"}, {"key", "w"}},
      {{"key", "w"}, {"key1", "w"}},
      {{"k", "v0"}, {"k", "v"}},
      {{"k", "v"}, {"k", "v0"}},
      {{"ab", "xy"}, {"a", "x"}, {"abc", "xyz"}, {"ab", "x"}},
  };
  // Each script runs with and without fingerprints and on a new dictionary, so no string from an
  // earlier script can hide a failure.
  for (const bool fingerprints : {true, false}) {
    for (const auto& script : scripts) {
      auto dictionary = Empty(fingerprints);
      scoped_destroyable_ptr<DictionaryInterface::Editor> editor(dictionary->Edit());
      Model model;
      uint32_t n = 0;
      for (const auto& [key, value] : script) {
        ASSERT_TRUE(editor->Add(key, value, Bytes(PairPayloadOf(n)), Bytes(ValuePayloadOf(1))))
            << key << " " << value;
        // The pair payload is the position in the script, which tells the pairs apart. The value
        // payload is 1 throughout, so adding a value that is already there, like x in the last
        // script, changes no earlier model entry.
        model[{key, value}] = {PairPayloadOf(n++), ValuePayloadOf(1)};
      }
      EXPECT_EQ(dictionary->Size(), model.size());
      EXPECT_EQ(Contents(*dictionary), model);
    }
  }
}

TEST(MutableDictionaryTest, LegacyRecordLoadsAndPersistsAsTheMessage) {
  auto dictionary = Empty();
  scoped_destroyable_ptr<DictionaryInterface::Editor> editor(dictionary->Edit());
  ASSERT_TRUE(editor->Add("a", "x", Bytes(PairPayloadOf(3)), Bytes(ValuePayloadOf(4))));
  editor.reset();
  const std::string image = Image(*dictionary);
  // The message section: u32 length, the message, padding to 8.
  const size_t message = dictionary->meta_data().ByteSizeLong();
  // Rounds the end of the message up to 8: a 10-byte message ends at 14 and gets 2 more, a 12-byte
  // one ends at 16 and gets none thanks to the outer % 8.
  const size_t rest = 4 + message + (8 - (4 + message) % 8) % 8;
  // Words: unused, the two payload sizes, key and value fingerprints, the pair count.
  const std::string legacy = U32(0) + U32(kPairPayload) + U32(kValuePayload) + U32(0) + U32(1) +
                             U32(1) + image.substr(rest);
  MutableDictionary loaded;
  DataVersionHeader header;
  // A major version below 3 makes the loader read the record instead of the message.
  header.major_version = 2;
  ASSERT_EQ(loaded.Load(ChunkOf(legacy), header), legacy.size());
  EXPECT_EQ(loaded.Size(), 1u);
  // The record has no word for the token category, so the 2 of the source dictionary is not
  // carried over and the loaded one reports 0.
  EXPECT_EQ(loaded.GetSupportedTokenCategory(), 0u);
  // Asked with the old header, the size is that of the record; persisting without a header writes
  // the message form, as checked next.
  EXPECT_EQ(loaded.GetSerializedSizeInBytes(header), legacy.size());
  MemoryChunk payload;
  ASSERT_TRUE(loaded.GetKeyValuePayloadByString("a", "x", &payload));
  EXPECT_EQ(ChunkBytes(payload), PairPayloadOf(3));
  const std::string rewritten = Image(loaded);
  // The bytes from rest on are the tries, which must come through the legacy load and the new
  // persist unchanged. Only the message in front may differ, for instance in the token category.
  EXPECT_EQ(rewritten.substr(rest), image.substr(rest));
  EXPECT_EQ(rewritten.substr(0, 4), U32(static_cast<uint32_t>(loaded.meta_data().ByteSizeLong())));

  // Every truncation fails; a broken metadata string has its message.
  for (size_t n = 0; n < image.size(); ++n) {
    MutableDictionary truncated;
    EXPECT_FALSE(truncated.LoadFromMemoryChunk(ExactChunkOf(image.substr(0, n)), "").ok()) << n;
  }
  MutableDictionary broken;
  // The length word says 1 and the message is the single byte 0xFF, a varint whose continuation
  // bit promises another byte, so parsing fails. Three zeros complete the 8-byte section, which
  // keeps this from being a mere truncation.
  const absl::StatusOr<size_t> status =
      broken.LoadFromMemoryChunk(ChunkOf(U32(1) + "\xFF" + std::string(3, '\0')), "");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.status().message(), "[MutableDictionary] Failed to read in the meta_data.");
}

TEST(MutableDictionaryTest, LexiconViewCountsPairsByThePayloadWord) {
  auto dictionary = Empty(false);
  scoped_destroyable_ptr<DictionaryInterface::Editor> editor(dictionary->Edit());
  ASSERT_TRUE(editor->Add("ab", "x", Bytes(PairPayloadOf(4)), Bytes(ValuePayloadOf(0))));
  ASSERT_TRUE(editor->Add("ab", "y", Bytes(PairPayloadOf(8)), Bytes(ValuePayloadOf(0))));
  std::unique_ptr<keyboard::decoder::LexiconInterface> lexicon(
      dictionary->GetTraversableLexiconInterface(nullptr));
  ASSERT_NE(lexicon, nullptr);
  keyboard::decoder::LexiconNode node = lexicon->GetRootNode();
  // One key is stored, so each level has exactly one child; the walk goes from the root to "a" and
  // on to "ab".
  for (char letter : std::string("ab")) {
    std::vector<keyboard::decoder::LexiconNode> children;
    lexicon->GetChildren(node, &children);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].code, letter);
    // The node is copied out because the children vector ends with this pass of the loop.
    node = children[0];
  }
  EXPECT_EQ(lexicon->GetKey(node), "ab");
  float log_prob = 0;
  ASSERT_TRUE(lexicon->TermLogProb(node, &log_prob));
  // The two pairs of "ab" carry 4 and 8. The term's score is log(8), about 2.08, and not the log
  // of the sum 12.
  EXPECT_NEAR(log_prob, std::log(8.0f), 1e-3);
}

TEST(MutableDictionaryBuilderTest, BuildsAlikeInAnyOrderAndFailsOnABadEntry) {
  std::vector<std::string> strings;
  std::vector<DictionaryBuilderInterface::Entry> entries;
  // Reserves all 40 strings, two per entry, so push_back never moves a string.
  strings.reserve(40);
  for (int i = 0; i < 20; ++i) {
    // i % 7 and i % 5 repeat together only after 35 steps, so i from 0 to 19 gives 20 different
    // pairs over 7 keys and 5 values.
    strings.push_back("k" + std::to_string(i % 7));
    strings.push_back("v" + std::to_string(i % 5));
  }
  for (int i = 0; i < 20; ++i) {
    // Payloads follow from the strings, not from the position: i = 12 is k5 and v2 with pair
    // payload 5 + 20 = 25 and value payload 2. The entry order therefore cannot decide which
    // payload a shared value ends up with.
    entries.emplace_back(strings[2 * i], strings[2 * i + 1],
                         Bytes(PairPayloadOf(i % 7 + 10 * (i % 5))),
                         Bytes(ValuePayloadOf(static_cast<uint16_t>(i % 5))));
  }
  const auto forward = Build(entries, BuildOptions());
  std::reverse(entries.begin(), entries.end());
  const auto backward = Build(entries, BuildOptions());
  ASSERT_TRUE(forward != nullptr && backward != nullptr);
  // 20 entries over 7 x 5 pairs: the repeated ones count once.
  EXPECT_EQ(forward->Size(), Contents(*forward).size());
  EXPECT_EQ(Contents(*forward), Contents(*backward));
  // Equal bytes mean that the layout of the tries does not depend on the order of the entries
  // either.
  EXPECT_EQ(Image(*forward), Image(*backward));

  // The pair payload has 3 bytes instead of 4. One bad entry makes the whole build fail; it is not
  // skipped.
  entries.emplace_back("k1", "v1", Bytes("xyz"), Bytes(ValuePayloadOf(1)));
  EXPECT_EQ(Build(entries, BuildOptions()), nullptr);
  // The trie name is checked even when there are no entries to store.
  DictionaryBuilderInterface::Options unknown = BuildOptions();
  unknown.key_set.trie_type = "NoSuchTrie";
  EXPECT_EQ(Build({}, unknown), nullptr);
}

// Counts in the payload's first word, as the user dictionary's codecs read them.
class CountEncoder : public PayloadEncoderInterface {
 public:
  // Refuses to encode; the test writes its payloads itself and needs just the decoding half.
  bool WriteToPayload(int, bool, bool, bool, uint16_t, int, MemoryChunk*) const override {
    return false;
  }
  bool FromPayload(const MemoryChunk& payload, int* count, bool*, bool*, bool*, uint16_t*,
                   int*) const override {
    // Four bytes are copied below, so a shorter payload has to be refused first. The outputs other
    // than count are left untouched.
    if (payload.GetSize() < 4) return false;
    if (count != nullptr) std::memcpy(count, payload.GetConstBasePointer(), 4);
    return true;
  }
};

// Sets nothing for the value side: keys and values live in the one trie that key_set describes,
// and values carry no payload.
DictionaryBuilderInterface::Options SingleTrieOptions() {
  DictionaryBuilderInterface::Options options;
  options.key_set.trie_type = kVariableValueLengthTrieTypeName;
  options.key_set.sub_trie_type = kDATrieTypeName;
  options.key_value_payload_size = kPairPayload;
  options.build_fingerprints = 1;
  options.token_category = 3;
  return options;
}

// Works like Build, with null for a failed build and the same hand-over of ownership to the
// concrete type.
std::unique_ptr<SingleTrieMutableDictionary> BuildSingle(
    std::vector<DictionaryBuilderInterface::Entry> entries,
    const DictionaryBuilderInterface::Options& options = SingleTrieOptions()) {
  std::unique_ptr<DictionaryInterface> built =
      dictionary_builder_utils::BuildDictionary("SingleTrieMutableDictionary", options, &entries);
  if (built == nullptr) return nullptr;
  auto* dictionary = dynamic_cast<SingleTrieMutableDictionary*>(built.get());
  EXPECT_NE(dictionary, nullptr);
  built.release();
  return std::unique_ptr<SingleTrieMutableDictionary>(dictionary);
}

// Returns the values in the order the iterator gives them, since the range test checks that order.
// A key that is not found gives an empty list.
std::vector<std::string> ValuesOf(const DictionaryInterface& dictionary, const std::string& key) {
  std::vector<std::string> values;
  scoped_destroyable_ptr<DictionaryInterface::Iterator> it(dictionary.GetKeyIterator(EXACT_MATCH));
  if (!it->Push(key)) return values;
  for (; !it->Done(); it->Next()) {
    std::string value;
    EXPECT_TRUE(it->GetValue(&value));
    values.push_back(value);
  }
  return values;
}

TEST(SingleTrieMutableDictionaryTest, BuiltEditedAndReloadedItMatchesAMap) {
  std::vector<std::string> strings;
  strings.reserve(2000);
  std::vector<DictionaryBuilderInterface::Entry> entries;
  Model model;
  for (uint32_t i = 0; i < 1000; ++i) {
    // Keys and values share the trie: "s7" is the key of some pairs and the value of others.
    strings.push_back("s" + std::to_string(i % 120));
    // Keys repeat every 120 steps and values every 300, so the pairs repeat every 600: i = 600 is
    // (s0, s5) like i = 0. That leaves 600 distinct pairs, and the first 400 of them end with the
    // payload i + 600.
    strings.push_back("s" + std::to_string((i * 13 + 5) % 300));
  }
  for (uint32_t i = 0; i < 1000; ++i) {
    const std::string& key = strings[2 * i];
    const std::string& value = strings[2 * i + 1];
    entries.emplace_back(key, value, Bytes(PairPayloadOf(i)));
    model[{key, value}] = {PairPayloadOf(i), ""};  // the last duplicate wins
  }
  auto dictionary = BuildSingle(entries);
  ASSERT_NE(dictionary, nullptr);
  // Entries are added in key and value order; a duplicate updates its pair.
  EXPECT_EQ(dictionary->Size(), model.size());
  scoped_destroyable_ptr<DictionaryInterface::Editor> editor(dictionary->Edit());
  ASSERT_TRUE(editor);
  // Update ignores a value payload; Add refuses one.
  const auto& [first_pair, first_payloads] = *model.begin();
  // Copies, because first_pair refers into the model and its node is erased further down, while
  // the second Remove still needs both strings. The pair is (s0, s125), the smallest in string
  // order.
  const std::string first_key = first_pair.first;
  const std::string first_value = first_pair.second;
  ASSERT_TRUE(editor->Update(first_key, first_value, Bytes(PairPayloadOf(7)), Bytes("zz")));
  model[first_pair].first = PairPayloadOf(7);
  EXPECT_FALSE(editor->Add("new", "pair", Bytes(PairPayloadOf(1)), Bytes("zz")));
  EXPECT_FALSE(editor->UpdateKeyValuePayload("new", "pair", Bytes(PairPayloadOf(1))));
  // (a, a) is one pair; removing it removes "a".
  ASSERT_TRUE(editor->Add("a", "a", Bytes(PairPayloadOf(2)), MemoryChunk()));
  model[{"a", "a"}] = {PairPayloadOf(2), ""};
  EXPECT_THAT(ValuesOf(*dictionary, "a"), ElementsAre("a"));
  ASSERT_TRUE(editor->Remove("a", "a"));
  model.erase({"a", "a"});
  scoped_destroyable_ptr<DictionaryInterface::Iterator> exact(
      dictionary->GetKeyIterator(EXACT_MATCH));
  EXPECT_FALSE(exact->Push("a") && !exact->Done());
  // Removing pairs of a string that is key and value elsewhere keeps the others.
  ASSERT_TRUE(editor->Remove(first_key, first_value));
  model.erase(first_pair);
  EXPECT_FALSE(editor->Remove(first_key, first_value));
  EXPECT_EQ(dictionary->Size(), model.size());
  EXPECT_EQ(Contents(*dictionary), model);

  const ::lexora::testing::TempDir root;
  root.WriteFile("single.bin", Image(*dictionary));
  proto::DataScheme scheme;
  scheme.set_data_directory(root.path());
  proto::DataInfo* entry = scheme.add_data_info();
  entry->set_data_id("single");
  entry->set_data_type(proto::SPECIFIED_TYPE_NAME);
  entry->set_type_name("SingleTrieMutableDictionary");
  entry->set_location_type(proto::RELATIVE_PATH_LOCATION);
  entry->set_data_path("single.bin");
  DataManager manager;
  ASSERT_TRUE(manager.RegisterDataRoot(root.path()));
  ASSERT_TRUE(manager.EnrollDataScheme(scheme.SerializeAsString()));
  DataModelHandle handle(manager.RefAndGetDataModel("single"));
  ASSERT_TRUE(handle);
  const auto* reloaded = dynamic_cast<const SingleTrieMutableDictionary*>(handle->get());
  ASSERT_NE(reloaded, nullptr);
  // The category from SingleTrieOptions has to survive the file.
  EXPECT_EQ(reloaded->GetSupportedTokenCategory(), 3u);
  EXPECT_EQ(Contents(*reloaded), model);
  EXPECT_EQ(Image(*reloaded), Image(*dictionary));

  // A broken blob is a failed load, not an empty success.
  SingleTrieMutableDictionary broken;
  const std::string image = Image(*dictionary);
  EXPECT_FALSE(broken.LoadFromMemoryChunk(ChunkOf(image.substr(0, image.size() / 2)), "").ok());
}

TEST(SingleTrieMutableDictionaryTest, RangesFollowTheEncoderAndTheMergeIteratorInterleaves) {
  // Declared outside the loop, so it outlives each dictionary that is given its address.
  CountEncoder encoder;
  for (const bool encoded : {false, true}) {
    auto dictionary = BuildSingle({});
    ASSERT_NE(dictionary, nullptr);
    if (encoded) dictionary->SetPayloadEncoder(&encoder);
    scoped_destroyable_ptr<DictionaryInterface::Editor> editor(dictionary->Edit());
    for (const auto& [value, count] : std::vector<std::pair<std::string, uint32_t>>{
             {"three", 3}, {"seven", 7}, {"five", 5}}) {
      ASSERT_TRUE(editor->Add("k", value, Bytes(PairPayloadOf(count)), MemoryChunk()));
    }
    if (encoded) {
      // With an encoder the range runs by falling count, 7, 5, 3; without one it keeps the order
      // of the adds.
      EXPECT_THAT(ValuesOf(*dictionary, "k"), ElementsAre("seven", "five", "three"));
    } else {
      EXPECT_THAT(ValuesOf(*dictionary, "k"), ElementsAre("three", "seven", "five"));
    }
  }

  // Entries are added in value order: p's range is (pa 5, pb 1), q's (qa 4, qb 3).
  auto dictionary = BuildSingle({{"p", "pb", Bytes(PairPayloadOf(1))},
                                 {"p", "pa", Bytes(PairPayloadOf(5))},
                                 {"q", "qb", Bytes(PairPayloadOf(3))},
                                 {"q", "qa", Bytes(PairPayloadOf(4))}});
  ASSERT_NE(dictionary, nullptr);
  DictionaryInterface::BFSIteratorOptions options;
  options.score_callback = [](const MemoryChunk& payload, const MemoryChunk&) {
    // The score is the first payload byte, the low byte of the count on a little-endian machine,
    // which is enough for counts up to 5.
    return static_cast<float>(payload.GetConstBasePointer()[0]);
  };
  scoped_destroyable_ptr<DictionaryInterface::BFSIterator> it(
      dictionary->GetBFSKeyIterator(options));
  ASSERT_TRUE(it);
  for (const char* label : {"p", "q"}) {
    BFSIteratorInput input;
    input.from = 0;
    input.to = 1;
    input.label = label;
    input.can_start = true;
    it->Add(input);
  }
  // Called after both ranges are added and before the first read; its argument is the end position
  // the two inputs share.
  it->PrepareEntries(1);
  std::vector<std::pair<std::string, float>> merged;
  for (; !it->Done(); it->Next()) {
    std::string value;
    ASSERT_TRUE(it->GetValue(&value));
    merged.emplace_back(value, it->GetRankingScore());
  }
  // Each range already falls in score, so comparing their front entries is enough: pa 5 beats qa
  // 4, then qa 4 and qb 3 both beat pb 1. Reading p to its end before q would put pb second.
  EXPECT_THAT(merged, ElementsAre(std::pair<std::string, float>{"pa", 5.0f},
                                  std::pair<std::string, float>{"qa", 4.0f},
                                  std::pair<std::string, float>{"qb", 3.0f},
                                  std::pair<std::string, float>{"pb", 1.0f}));

  // Every truncation of its blob fails.
  const std::string image = Image(*dictionary);
  for (size_t n = 0; n < image.size(); ++n) {
    SingleTrieMutableDictionary truncated;
    EXPECT_FALSE(truncated.LoadFromMemoryChunk(ExactChunkOf(image.substr(0, n)), "").ok()) << n;
  }
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
