#include "util/marisa_image/trie_image.h"

#include <cstdint>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "marisa/agent.h"
#include "marisa/base.h"
#include "marisa/iostream.h"
#include "marisa/keyset.h"
#include "marisa/trie.h"

namespace lexora::marisa_image {
namespace {

std::string MarisaImage(const std::vector<std::string>& keys, int flags, marisa::Trie* trie) {
  marisa::Keyset keyset;
  for (const std::string& key : keys) keyset.push_back(key.data(), key.size());
  trie->build(keyset, flags);
  std::ostringstream out;
  out << *trie;
  return out.str();
}

// Keys over a small alphabet with long shared tails, so that edges hold several bytes and
// the nested tries and the tail are used; alphabet 256 also puts NULs into keys.
std::vector<std::string> TestKeys(int count, int alphabet, uint32_t seed) {
  std::mt19937 rng(seed);
  const std::vector<std::string> tails = {"ation", "ationalisation", "ing", "ingly", ""};
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) {
    std::string key;
    for (int n = 1 + static_cast<int>(rng() % 8); n > 0; --n) {
      key += static_cast<char>(alphabet == 256 ? rng() % 256 : 'a' + rng() % alphabet);
    }
    keys.push_back(key + tails[rng() % tails.size()]);
  }
  return keys;
}

// Walks the key down from the root through FindChild and the edge labels.
uint32_t WalkDown(const TrieImage& image, const std::string& key) {
  uint32_t node = TrieImage::kRoot;
  size_t pos = 0;
  while (pos < key.size()) {
    node = image.FindChild(node, static_cast<uint8_t>(key[pos]));
    if (node == TrieImage::kNoNode) return node;
    std::string label;
    image.AppendLabel(node, &label);
    if (key.compare(pos, label.size(), label) != 0) return TrieImage::kNoNode;
    pos += label.size();
  }
  return node;
}

struct Config {
  int alphabet;
  int flags;
};

class TrieImageWalkTest : public ::testing::TestWithParam<Config> {};

TEST_P(TrieImageWalkTest, AgreesWithMarisa) {
  const Config config = GetParam();
  const std::vector<std::string> keys = TestKeys(1500, config.alphabet, 7);
  marisa::Trie trie;
  const std::string bytes = MarisaImage(keys, config.flags, &trie);
  TrieImage image;
  ASSERT_TRUE(image.Open(bytes).ok()) << image.Open(bytes);
  ASSERT_EQ(image.num_keys(), trie.num_keys());
  ASSERT_EQ(image.num_nodes(), trie.num_nodes());

  marisa::Agent agent;
  for (uint32_t id = 0; id < image.num_keys(); ++id) {
    agent.set_query(static_cast<std::size_t>(id));
    trie.reverse_lookup(agent);
    const std::string key(agent.key().ptr(), agent.key().length());
    const uint32_t node = image.NodeOfKey(id);
    ASSERT_TRUE(image.IsTerminal(node));
    EXPECT_EQ(image.KeyId(node), id);
    std::string spelt;
    image.AppendKey(node, &spelt);
    ASSERT_EQ(spelt, key) << id;
    EXPECT_EQ(WalkDown(image, key), node);
  }
  // Every node's children begin with distinct bytes and name it as their parent.
  for (uint32_t node = 0; node < image.num_nodes(); ++node) {
    uint32_t first = 0;
    uint32_t count = 0;
    image.Children(node, &first, &count);
    std::set<uint8_t> bytes_seen;
    for (uint32_t c = first; c < first + count; ++c) {
      EXPECT_EQ(image.Parent(c), node);
      EXPECT_TRUE(bytes_seen.insert(image.FirstLabelByte(c)).second);
      std::string label;
      image.AppendLabel(c, &label);
      EXPECT_EQ(static_cast<uint8_t>(label[0]), image.FirstLabelByte(c));
      EXPECT_EQ(image.HasLongLabel(c), label.size() > 1);
    }
  }
  EXPECT_EQ(WalkDown(image, "zzzzzzzzzzzzzzz"), TrieImage::kNoNode);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TrieImageWalkTest,
    ::testing::Values(Config{3, 0}, Config{3, MARISA_TEXT_TAIL}, Config{3, MARISA_BINARY_TAIL},
                      Config{3, 1 | MARISA_LABEL_ORDER}, Config{5, 4 | MARISA_WEIGHT_ORDER},
                      Config{256, MARISA_BINARY_TAIL}, Config{26, MARISA_TINY_CACHE}));

TEST(TrieImageTest, RefusesChildrenWithTheSameFirstByte) {
  marisa::Trie trie;
  std::string bytes = MarisaImage({"ax", "ay", "b"}, 1, &trie);
  TrieImage image;
  ASSERT_TRUE(image.Open(bytes).ok());
  // Nodes 1 and 2 are the root's children 'a' and 'b'; relabel 'b' as 'a', in the labels
  // and in the cache entry (parent 0, child 2) that repeats the edge.
  const size_t labels = bytes.find("abxy");
  ASSERT_NE(labels, std::string::npos);
  bytes[labels + 1] = 'a';
  const std::string entry("\0\0\0\0\2\0\0\0b\xFF\xFF\xFF", 12);
  const size_t cached = bytes.find(entry);
  ASSERT_NE(cached, std::string::npos);
  bytes[cached + 8] = 'a';
  const absl::Status status = image.Open(bytes);
  EXPECT_NE(status.message().find("begin with byte 97"), std::string::npos) << status;
  EXPECT_FALSE(image.is_open());
}

TEST(TrieImageTest, RefusesCacheEntriesOutsideTheirSlot) {
  marisa::Trie trie;
  std::string bytes = MarisaImage({"ax", "ay", "b"}, 1, &trie);
  // The entry of the edge (0, 'b') lies in slot 'b'; slot 'c', right after it, is empty.
  const std::string entry("\0\0\0\0\2\0\0\0b\xFF\xFF\xFF", 12);
  const size_t cached = bytes.find(entry);
  ASSERT_NE(cached, std::string::npos);
  ASSERT_EQ(bytes.substr(cached + 12, 8), std::string(8, '\xFF'));
  bytes.replace(cached + 12, 12, entry);
  bytes.replace(cached, 8, std::string(8, '\xFF'));
  TrieImage image;
  const absl::Status status = image.Open(bytes);
  EXPECT_NE(status.message().find("lies outside its slot"), std::string::npos) << status;
  EXPECT_FALSE(image.is_open());
}

}  // namespace
}  // namespace lexora::marisa_image
