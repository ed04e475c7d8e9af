/*
 * Tests CheckTrieImage, the check an image has to pass before marisa maps it. MarisaImage builds a
 * real image from a key list, and the tests then go three ways with it: left as written it must
 * pass, with one chosen part damaged it must be refused with a message naming that part, and with
 * a single byte changed it must be refused or stay searchable. FindTrieImageParts supplies the
 * byte offsets that Get and Put use to read and patch the image. The random keys come from fixed
 * seeds, so a failure repeats on the next run.
 */
#include "translating/offline/dictionary/trie_image.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "marisa/agent.h"
#include "marisa/base.h"
#include "marisa/exception.h"
#include "marisa/iostream.h"
#include "marisa/keyset.h"
#include "marisa/trie.h"
#include "translating/offline/dictionary/dictionary_test_util.h"

namespace translating::offline::dictionary {
namespace {

using ::lexora::testing::StatusIs;
using testing::FindTrieImageParts;
using ::testing::HasSubstr;
using testing::TrieImageParts;

// The image marisa itself writes for the keys.
std::string MarisaImage(const std::vector<std::string>& keys, int flags) {
  marisa::Keyset keyset;
  // The length is passed along with the pointer, so a key with NUL bytes inside goes in whole, and
  // so does the empty key.
  for (const std::string& key : keys) keyset.push_back(key.data(), key.size());
  marisa::Trie trie;
  trie.build(keyset, flags);
  std::ostringstream out;
  out << trie;
  return out.str();
}

// Keys are 1 to 14 characters long, because rng() % 14 gives 0 to 13. An alphabet of 256 draws
// from all byte values including NUL; a smaller one counts up from 'a', so 3 gives "a" to "c".
// Duplicates can occur and are left in.
std::vector<std::string> RandomKeys(int count, int alphabet, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) {
    std::string key;
    for (int n = 1 + static_cast<int>(rng() % 14); n > 0; --n) {
      key += alphabet == 256 ? static_cast<char>(rng() % 256)
                             : static_cast<char>('a' + rng() % alphabet);
    }
    keys.push_back(key);
  }
  return keys;
}

const std::vector<std::string> kWords = {"apple", "application", "apply", "banana", "band", "can"};

// Copies with memcpy because an offset into the string need not be aligned for T. Nothing checks
// the range: at + sizeof(T) must not exceed the image size.
template <typename T>
T Get(const std::string& image, size_t at) {
  T value;
  std::memcpy(&value, image.data() + at, sizeof(T));
  return value;
}
// The width written follows from T. A plain literal would be deduced as int, so callers name the
// type when they pass one; a value from Get<uint32_t> plus 1 stays four bytes wide.
template <typename T>
void Put(std::string& image, size_t at, T value) {
  std::memcpy(image.data() + at, &value, sizeof(T));
}

TEST(TrieImageTest, AcceptsWhatMarisaWrites) {
  const std::vector<std::pair<const char*, std::vector<std::string>>> keysets = {
      {"no keys", {}},
      {"the empty key", {""}},
      {"one letter", {"a"}},
      {"words", kWords},
      {"3000 keys over 26 letters", RandomKeys(3000, 26, 1)},
      {"2000 keys over 3 letters", RandomKeys(2000, 3, 2)},
      {"1500 binary keys with NUL bytes", RandomKeys(1500, 256, 3)},
  };
  // In marisa's flags the low bits hold the number of tries and the named constants are added with
  // |, so 5 | MARISA_LABEL_ORDER asks for five tries. A part left at zero takes marisa's default.
  const std::vector<std::pair<const char*, int>> configs = {
      {"default", 0},
      {"one trie", 1},
      {"five tries, label order", 5 | MARISA_LABEL_ORDER},
      {"binary tail", 2 | MARISA_BINARY_TAIL},
      {"huge cache", MARISA_HUGE_CACHE},
      {"tiny cache", 4 | MARISA_TINY_CACHE},
  };
  for (const auto& [keys_name, keys] : keysets) {
    for (const auto& [config_name, flags] : configs) {
      SCOPED_TRACE(std::string(keys_name) + ", " + config_name);
      LX_EXPECT_OK(CheckTrieImage(MarisaImage(keys, flags)));
    }
  }
}

TEST(TrieImageTest, RefusesDamagedParts) {
  // One trie with a text tail: the links of "appl", "banana", ... lead into the tail.
  const std::string image = MarisaImage(kWords, 1);
  const TrieImageParts parts = FindTrieImageParts(image);
  // The unterminated-tail case writes at tail + tail_bytes - 1, which would fall before the tail
  // if it were empty.
  ASSERT_GT(parts.tail_bytes, 0u);
  size_t used_cache_entry = 0;
  // Cache entries are 12 bytes wide, and one whose first word is all ones counts as unused here.
  // The cache cases need an entry in use, so this stops at the first one; the assertion ends the
  // test before the scan can leave the cache.
  while (Get<uint32_t>(image, parts.cache + 12 * used_cache_entry) == 0xFFFFFFFFu) {
    ASSERT_LT(++used_cache_entry, parts.cache_entries);
  }
  const size_t entry = parts.cache + 12 * used_cache_entry;
  const uint64_t link_flags = Get<uint64_t>(image, parts.link_units);
  ASSERT_NE(link_flags, 0u);
  // The lowest set bit of the first link word is the number of the first node that has a link:
  // flags ending in binary 100 give node 2. __builtin_ctzll is undefined for zero, hence the
  // assertion before it.
  const size_t linked_node = static_cast<size_t>(__builtin_ctzll(link_flags));

  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* message;
  };
  // The cases without a capture patch fixed places: the header, the end, and offset 16, where the
  // first array length follows the 16-byte header. The others use the offsets found above, so they
  // hold for this image alone. Each message is matched as a substring.
  const Case cases[] = {
      {"another header", [](std::string& s) { s[0] = 'w'; }, "header"},
      {"cut short", [](std::string& s) { s.resize(s.size() - 4); }, "the image ends inside it"},
      {"bytes after the end", [](std::string& s) { s.append(8, '\0'); }, "8 bytes follow its end"},
      {"an array longer than the image",
       [](std::string& s) { Put<uint64_t>(s, 16, uint64_t{1} << 40); }, "runs past the image"},
      {"a wrong rank entry",
       [&](std::string& s) {
         Put(s, parts.louds_ranks + 4, Get<uint32_t>(s, parts.louds_ranks + 4) + 1);
       },
       "trie tree: rank entry 0 is wrong"},
      {"a wrong select entry", [&](std::string& s) { Put<uint32_t>(s, parts.louds_select1, 1); },
       "trie tree: the select-1 index is wrong at entry 0"},
      {"a bit past the end",
       [&](std::string& s) {
         // The tree of these six words has far fewer than 64 bits, so bit 63 of its first unit
         // lies beyond the last bit in use.
         Put(s, parts.louds_units, Get<uint64_t>(s, parts.louds_units) | uint64_t{1} << 63);
       },
       "trie tree: bits are set past its end"},
      {"a wrong one count",
       [&](std::string& s) {
         Put(s, parts.louds_counts + 4, Get<uint32_t>(s, parts.louds_counts + 4) + 1);
       },
       "trie tree: holds"},
      {"a wrong number of root children",
       [&](std::string& s) {
         Put(s, parts.root_children, Get<uint32_t>(s, parts.root_children) + 1);
       },
       "the root has"},
      {"a link past the tail", [&](std::string& s) { s[parts.labels + linked_node] = '\xff'; },
       "links outside the tail"},
      {"a tail whose last string never ends",
       [&](std::string& s) { s[parts.tail + parts.tail_bytes - 1] = 'x'; },
       "its last string does not end"},
      // The cache is read before the tree: a lookup would follow these into nowhere, or
      // walk up from a node to itself for ever.
      {"a cache entry past the nodes",
       [&](std::string& s) { Put<uint32_t>(s, entry + 4, 0x7FFFFFF0u); }, "is no edge"},
      {"a cache entry that is its own parent",
       [&](std::string& s) { Put(s, entry, Get<uint32_t>(s, entry + 4)); }, "is no edge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Damage is done to a fresh copy, so one case cannot hide or cause the refusal of the next.
    std::string damaged = image;
    c.damage(damaged);
    EXPECT_THAT(CheckTrieImage(damaged),
                StatusIs(absl::StatusCode::kDataLoss, HasSubstr(c.message)));
  }
}

// Whatever one byte of an image becomes, the image is refused or marisa can answer every
// reverse lookup and lookup on it: no read outside the image (the sanitizer build sees
// those) and no endless walk.
TEST(TrieImageTest, AnImageThatPassesCanBeSearched) {
  const std::vector<std::string> keys = RandomKeys(40, 4, 4);
  for (const int flags : {0, 1 | MARISA_BINARY_TAIL}) {
    const std::string image = MarisaImage(keys, flags);
    // Starts behind the 16-byte header, whose damage the test above covers with its first case.
    for (size_t at = 16; at < image.size(); ++at) {
      // 0x01 and 0x80 flip the lowest and highest bit. 0x100 and 0x1FF do not fit in a byte and
      // serve as marks for "set to 0" and "set to 0xFF". A byte 0x41 thus becomes 0x40, 0xC1, 0x00
      // and 0xFF in turn.
      for (const int change : {0x01, 0x80, 0x100, 0x1FF}) {
        std::string damaged = image;
        damaged[at] = static_cast<char>(change == 0x100   ? 0
                                        : change == 0x1FF ? 0xFF
                                                          : damaged[at] ^ change);
        if (!CheckTrieImage(damaged).ok()) continue;
        // Storage of uint64_t gives the mapped image 8-byte alignment, which a string's buffer
        // does not promise. The size is rounded up to whole words: 13 bytes take 2. Trie::map
        // works on this memory in place, so the vector is declared before the trie and outlives
        // it.
        std::vector<uint64_t> aligned((damaged.size() + 7) / 8);
        std::memcpy(aligned.data(), damaged.data(), damaged.size());
        marisa::Trie trie;
        try {
          trie.map(aligned.data(), damaged.size());
        } catch (const marisa::Exception&) {
          continue;  // a config value marisa refuses itself
        }
        marisa::Agent agent;
        for (size_t id = 0; id < trie.size(); ++id) {
          agent.set_query(id);
          trie.reverse_lookup(agent);
          // Copied out because agent.key() points into memory that the next lookup with this agent
          // may overwrite.
          const std::string restored(agent.key().ptr(), agent.key().length());
          marisa::Agent again;
          again.set_query(restored.data(), restored.size());
          // A miss is allowed, since a changed label can make an id restore to a key that is not
          // found again. If the key is found, its id must be in range.
          if (trie.lookup(again)) {
            EXPECT_LT(again.key().id(), trie.size());
          }
        }
        for (const std::string& key : keys) {
          agent.set_query(key.data(), key.size());
          // The result is ignored: the original keys may no longer be in the damaged trie, and
          // returning at all is what counts.
          trie.lookup(agent);
        }
      }
    }
  }
}

}  // namespace
}  // namespace translating::offline::dictionary
