/*
 * Builds test images of a trie block: a double array that spells the keys, a minimal perfect hash
 * that numbers them, and the value records placed by those numbers. The array grows by recursion
 * over the sorted keys, one call per shared prefix, while the hash comes from trying seeds until
 * the keys form a graph without cycles. The block writer runs both over the same keys and joins
 * the parts, padded to multiples of 8.
 */
#include "i18n/input/engine/hmm/internal/storage/testing/darts_clone_image_writer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <utility>

#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/bit_vector.h"
#include "i18n/input/engine/lib/storage_persister.h"
#include "util/hash/murmur.h"

namespace z18a_vuvir::engine::testing {
namespace {

// Lays out one node's children at base ^ label, bases never shared, then its subtrees.
class DartsArrayWriter {
 public:
  DartsArrayWriter(std::vector<DartsCloneKey> keys, bool shifted)
      : keys_(std::move(keys)), shifted_(shifted) {
    // Sorting puts keys with a common prefix side by side and a key before its extensions, which
    // Place relies on. std::string compares bytes as unsigned, so labels come out ascending.
    std::sort(keys_.begin(), keys_.end(),
              [](const DartsCloneKey& a, const DartsCloneKey& b) { return a.key < b.key; });
    taken_.insert(0);
  }

  std::string Write() {
    Place(0, 0, keys_.size(), 0);
    std::string out(4 * units_.size(), '\0');
    std::memcpy(out.data(), units_.data(), out.size());
    return out;
  }

 private:
  // Handles keys_[lo, hi), which share their first `depth` bytes and lead to `node`. For the keys
  // a and ab, unshifted, the root gets base 1 and a lands at 1 ^ 0x61 = 96; node 96 then has
  // labels 0 and 0x62 and gets base 3, with children at 3 and 97.
  void Place(uint32_t node, size_t lo, size_t hi, size_t depth) {
    std::vector<int> labels;  // 0 first: the leaf of a key ending here
    if (lo < hi && keys_[lo].key.size() == depth) labels.push_back(0);
    for (size_t i = lo; i < hi; ++i) {
      if (keys_[i].key.size() <= depth) continue;
      const int c = static_cast<uint8_t>(keys_[i].key[depth]);
      if (labels.empty() || labels.back() != c) labels.push_back(c);
    }
    if (labels.empty()) return;
    const uint32_t base = FindBase(node, labels);
    bases_.insert(base);
    const uint32_t offset = node ^ base;
    // The reference must be done with before the next At call, which may resize units_ and leave
    // it dangling.
    uint32_t& unit = At(node);
    unit &= 0xFFu;  // keep the node's own label
    // A shifted offset has its low 8 bits clear, so moving it by 2 puts offset / 256 at bit 10:
    // offset 256 gives 0x400, and 0x600 with bit 9.
    unit |= shifted_ ? ((offset << 2) | 0x200u) : (offset << 10);
    // Every child is claimed before a subtree is placed; otherwise a grandchild could take a
    // sibling's unit.
    for (const int c : labels) taken_.insert(base ^ static_cast<uint32_t>(c));
    size_t i = lo;
    for (const int c : labels) {
      const uint32_t child = base ^ static_cast<uint32_t>(c);
      if (c == 0) {
        At(node) |= 0x100u;
        At(child) = keys_[i].stored_value | 0x80000000u;
        ++i;
        continue;
      }
      size_t end = i;
      while (end < hi && static_cast<uint8_t>(keys_[end].key[depth]) == c) ++end;
      At(child) = static_cast<uint32_t>(c);
      Place(child, i, end, depth + 1);
      i = end;
    }
    At(std::max(base, node));  // the array reaches every base
  }

  // Returns the lowest unused base whose child units are all unclaimed. Shifted bases keep the
  // node's low byte, so node ^ base is a multiple of 256. For node 96 above, base 1 is the root's
  // and base 2 fails because 2 ^ 0x62 = 96 is taken.
  uint32_t FindBase(uint32_t node, const std::vector<int>& labels) const {
    for (uint32_t base = shifted_ ? (node & 0xFFu) : 1;; base += shifted_ ? 256 : 1) {
      if (bases_.count(base) != 0) continue;
      const bool free = std::all_of(labels.begin(), labels.end(), [&](int c) {
        return taken_.count(base ^ static_cast<uint32_t>(c)) == 0;
      });
      if (free) return base;
    }
  }

  uint32_t& At(uint32_t i) {
    if (units_.size() <= i) units_.resize(i + 1, 0);
    return units_[i];
  }

  std::vector<DartsCloneKey> keys_;
  bool shifted_;
  std::vector<uint32_t> units_;
  std::set<uint32_t> taken_;  // unit positions claimed, the root's included
  std::set<uint32_t> bases_;
};

std::unique_ptr<BitVector> DartsBits(const std::vector<bool>& bits) {
  auto v = std::make_unique<BitVector>();
  for (bool b : bits) v->push_back(b);
  LX_CHECK(v->build(false, false));
  return v;
}

std::string DartsChunkBytes(const MemoryChunk& chunk) {
  return std::string(reinterpret_cast<const char*>(chunk.GetConstBasePointer()),
                     static_cast<size_t>(chunk.GetSize()));
}

void AppendDartsU64(uint64_t v, std::string* out) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

void AppendDartsPadded(const std::string& bytes, std::string* out) {
  out->append(bytes);
  // 13 bytes get 3 zeros; the outer % 8 gives 16 bytes none instead of 8.
  out->append((8 - bytes.size() % 8) % 8, '\0');
}

}  // namespace

std::string WriteDartsDoubleArray(const std::vector<DartsCloneKey>& keys, bool shifted_offsets) {
  return DartsArrayWriter(keys, shifted_offsets).Write();
}

// Seeds are tried until the keys' edges (p, q) form a forest; each tree is then walked
// from a root so that every edge owns its far vertex, and g is set so that the lookup
// picks that vertex.
std::unique_ptr<hmm::MinimalPerfectHash> BuildMinimalPerfectHash(
    const std::vector<std::string>& keys) {
  // The extra one keeps n above 0 for an empty list, whose graph has no edges and passes with the
  // first seed.
  const uint32_t n = static_cast<uint32_t>(keys.size()) + 1;
  for (uint64_t seed = 1; seed < 10000; ++seed) {
    std::vector<std::vector<std::pair<uint32_t, size_t>>> adjacent(2 * n);  // (vertex, key)
    std::vector<uint32_t> p(keys.size()), q(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
      const uint64_t h =
          Lexorx_util_hash::MurmurHash64WithSeed(keys[k].data(), keys[k].size(), seed);
      // The hash's low half picks p in [0, n) and its high half q in [n, 2n), so no edge joins a
      // vertex to itself.
      p[k] = static_cast<uint32_t>(h) % n;
      q[k] = n + static_cast<uint32_t>(h >> 32) % n;
      adjacent[p[k]].push_back({q[k], k});
      adjacent[q[k]].push_back({p[k], k});
    }
    std::vector<int> g(2 * n, -1);
    std::vector<bool> used(2 * n, false);
    bool forest = true;
    std::function<void(uint32_t, size_t)> walk = [&](uint32_t v, size_t via) {
      for (const auto& [w, k] : adjacent[v]) {
        // Keys are compared, not vertices: a second key between the same two vertices has to count
        // as a cycle.
        if (k == via) continue;
        if (g[w] >= 0) {
          forest = false;
          return;
        }
        // Key k owns w: it must be picked, so g[p] ^ g[q] is 1 exactly when w is q.
        g[w] = g[v] ^ (w == q[k] ? 1 : 0);
        // Each key marks one vertex and roots stay unmarked, so a finished forest has keys.size()
        // marks.
        used[w] = true;
        walk(w, k);
        if (!forest) return;
      }
    };
    for (uint32_t v = 0; v < 2 * n && forest; ++v) {
      if (g[v] >= 0) continue;
      g[v] = 0;
      walk(v, SIZE_MAX);
    }
    if (!forest) continue;
    std::vector<bool> g_bits(2 * n), u_bits(2 * n);
    for (uint32_t v = 0; v < 2 * n; ++v) {
      g_bits[v] = g[v] == 1;
      u_bits[v] = used[v];
    }
    return std::make_unique<hmm::MinimalPerfectHash>(seed, n, DartsBits(g_bits),
                                                     DartsBits(u_bits));
  }
  // Equal keys share both vertices under every seed, which is a cycle, so a list with duplicates
  // ends here.
  return nullptr;
}

std::string MinimalPerfectHashImage(const hmm::MinimalPerfectHash& hash) {
  MemoryChunk image;
  MemoryChunkStoragePersister sink(&image);
  LX_CHECK(hash.Persist(&sink));
  return DartsChunkBytes(image);
}

std::string WriteDartsCloneTrieImage(const std::vector<DartsCloneKey>& keys,
                                     uint64_t value_width, bool shifted_offsets) {
  std::vector<std::string> texts;
  for (const DartsCloneKey& k : keys) texts.push_back(k.key);
  const std::unique_ptr<hmm::MinimalPerfectHash> hash = BuildMinimalPerfectHash(texts);
  LX_CHECK(hash != nullptr);
  std::string records(keys.size() * value_width, '\0');
  for (const DartsCloneKey& k : keys) {
    // A record of another length would make replace shift the records behind it.
    LX_CHECK(k.record.size() == value_width);
    const uint32_t id = hash->GetMinimalPerfectHash(k.key.data(), k.key.size());
    records.replace(id * value_width, value_width, k.record);
  }
  const std::string array = WriteDartsDoubleArray(keys, shifted_offsets);
  const std::string hash_image = MinimalPerfectHashImage(*hash);
  std::string out;
  AppendDartsU64(keys.size(), &out);
  AppendDartsU64(value_width, &out);
  // The sizes stored are those before padding.
  AppendDartsU64(array.size(), &out);
  AppendDartsPadded(array, &out);
  AppendDartsU64(hash_image.size(), &out);
  AppendDartsPadded(hash_image, &out);
  AppendDartsPadded(records, &out);
  return out;
}

}  // namespace z18a_vuvir::engine::testing
