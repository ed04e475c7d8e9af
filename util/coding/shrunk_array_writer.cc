// The encoder of ShrunkArray: counts the values, prices every layout the complexity
// allows and emits the cheapest. Costs are exact bit counts (codes plus lexicons, plus
// the directory for profile mode), so the choice, and with it every output byte, depends
// on the values alone.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "base/logging.h"
#include "util/coding/shrunk_array.h"

namespace {

// Packs an array of unsigned integers into a bit stream plus a two-word header. A run goes through
// fixed stages that share the writer's fields: count the values, summarize prefixes of the
// frequency ranking, pick the layout with the fewest bits, give every lexicon value a code, and
// emit lexicons, directory and codes. Each stage reads what the earlier ones stored, so their
// order cannot change. The search works on costs and widths alone and writes no output; only the
// last stage appends words, and the header is filled after it because it needs the final offset.
constexpr int kProfileBits = 2;
constexpr int kWidths = 65;
constexpr int64_t kint64one = 1;

int BitLength(uint64_t v) { return 64 - std::countl_zero(v); }
// ceil(log2 x), 0 below 2.
int CeilLog2(int64_t x) { return x < 2 ? 0 : BitLength(static_cast<uint64_t>(x - 1)); }

template <typename T>
class Writer {
 public:
  Writer(const T* values, size_t n, int complexity, uint64_t* header, std::vector<uint64_t>* out)
      : values_(values), n_(static_cast<int64_t>(n)), complexity_(complexity), header_(header),
        out_(out) {}

  void DoIt();

 private:
  struct ValueFreq {
    T value;
    int64_t freq;
  };
  struct Prefix {
    // Totals over the m most frequent repeated values, where m is the index into prefix_: their
    // occurrences, their largest value and its bit length. candidate indexes blocks_, or is -1
    // where no snapshot was kept for this m.
    int64_t cum_freq;
    T max_value;
    int32_t bit_length;
    int32_t candidate;
  };
  struct Cell {
    int64_t cost;
    // The longest bit length left to the lower level; equal to the cell's own width when splitting
    // does not pay.
    int32_t split;
  };
  using Counts = std::array<int64_t, kWidths>;
  using Table = std::array<Cell, kWidths>;

  static bool MoreFrequentThenSmaller(const ValueFreq& a, const ValueFreq& b) {
    return a.freq > b.freq || (a.freq == b.freq && a.value < b.value);
  }

  int64_t positions() const { return n_; }
  void CountValues();
  void BuildPrefixes();
  void FillTables(const Counts& cnt);
  // Widths of the four sublexicons of a last lexicon of `k` values whose counts per bit
  // length are `block` plus the singletons above bit length `j`; returns its bits.
  int64_t SublexiconWidths(const Counts& block, int j, int64_t k, int32_t widths[4]) const;
  // Looks for a layout of the last `a` profiles that costs strictly less than `budget`, given that
  // earlier lexicons took the first `start` repeated values and that no further lexicon may have
  // fewer than 2^b entries. Returns false and leaves the outputs alone if there is none.
  bool FindBestLexicons(int a, int b, int64_t start, int64_t budget, int64_t* code_bits,
                        int64_t* lex_bits, int32_t* width_main, int32_t* width_lex);
  void ChooseLayout();
  void AssignCodes();
  void Put(uint64_t value, int width);
  // The profile of element i and its code under that profile.
  int ProfileOf(int64_t i, uint64_t* code) const;
  void Emit();

  const T* values_;
  int64_t n_;
  int complexity_;
  uint64_t* header_;
  std::vector<uint64_t>* out_;
  // Number of positions the directory describes, at least n_ in profile mode; those past the end
  // have a profile but no code.
  int64_t padded_ = 0;

  int32_t width_min_ = 0;
  int32_t width_max_ = 0;
  int64_t distinct_ = 0;
  Counts distinct_per_width_{};
  Counts positions_per_width_{};
  Counts singles_per_width_{};
  int64_t num_singles_ = 0;
  // Values that occur exactly once. From the hash map they arrive in no fixed order, which does
  // not reach the output because they are sorted before they get codes.
  std::vector<T> singles_;
  int64_t values_repeated_ = 0;
  std::vector<ValueFreq> repeated_;
  std::vector<Prefix> prefix_;
  // For each candidate m, how many repeated values from rank m on have each bit length.
  std::vector<Counts> blocks_;

  // Zero stands for flat mode; later stages test this field to tell the two modes apart.
  int64_t best_bits_dir_ = 0;
  int64_t best_bits_code_ = 0;
  int64_t best_bits_lex_ = 0;
  // Code width of each profile, -1 where a profile is not used. Flat mode uses only profile 3.
  int32_t best_width_main_[4] = {-1, -1, -1, -1};
  // Entries 0 to 2 are the entry widths of the lexicons of profiles 0 to 2, entries 3 to 6 those
  // of the last lexicon's four sublexicons; -1 means no lexicon.
  int32_t best_width_lex_[7] = {-1, -1, -1, -1, -1, -1, -1};
  Table tables_[3];

  uint64_t offset_base_ = 0;
  // Below 64 between calls of Put; that many low bits of bit_buffer_ are still waiting to be
  // pushed.
  int32_t bits_buffered_ = 0;
  uint64_t bit_buffer_ = 0;
  int first_direct_ = 4;
  int end_profiles_ = 4;
  int last_direct_ = 3;
  int lexicon_profiles_ = 0;  // profiles 0 .. lexicon_profiles_ - 1 map codes through lexicons
  // The largest value each directly coded profile can hold.
  T mask_[4] = {0, 0, 0, 0};
  // Maps a lexicon value to its code shifted left by two, with the profile in the low two bits.
  absl::flat_hash_map<T, uint64_t> code_map_;
  // The code_map_ entry of each element plus one, so that 0 can mean "coded directly". Stays empty
  // when the layout has no lexicon.
  std::vector<uint64_t> code_list_;
  std::vector<T> last_lexicon_;
};

template <typename T>
void Writer<T>::CountValues() {
  T max_value = 0;
  for (int64_t i = 0; i < n_; ++i) max_value = std::max(max_value, values_[i]);
  width_max_ = BitLength(max_value);
  // The flat layout without lexicon needs only the largest bit length, so complexity 1 skips the
  // counting and leaves width_min_ and the frequency fields at zero.
  if (complexity_ == 1) return;

  T min_value = max_value;
  auto note = [&](T value, int64_t freq) {
    ++distinct_;
    min_value = std::min(min_value, value);
    if (freq == 1) {
      ++singles_per_width_[BitLength(value)];
      singles_.push_back(value);
    } else {
      repeated_.push_back({value, freq});
    }
  };
  // With values below 10n, a plain array of counters is enough, and it has at most 10n entries.
  // For 100 elements, a maximum of 999 takes this path and 1000 takes the hash map.
  if (static_cast<uint64_t>(max_value) < 10 * static_cast<uint64_t>(n_)) {
    std::vector<int64_t> freq(static_cast<size_t>(max_value) + 1, 0);
    for (int64_t i = 0; i < n_; ++i) ++freq[values_[i]];
    for (size_t v = 0; v < freq.size(); ++v) {
      if (freq[v] != 0) note(static_cast<T>(v), freq[v]);
    }
  } else {
    absl::flat_hash_map<T, int64_t> freq;
    for (int64_t i = 0; i < n_; ++i) ++freq[values_[i]];
    for (const auto& [value, count] : freq) note(value, count);
  }
  width_min_ = BitLength(min_value);
  num_singles_ = static_cast<int64_t>(singles_.size());
  values_repeated_ = distinct_ - num_singles_;
  LX_CHECK(static_cast<int64_t>(repeated_.size()) == values_repeated_)
      << "i == values_repeated_";
  // Values are distinct, so this order has no ties and the ranking is the same whichever way the
  // values were counted.
  std::sort(repeated_.begin(), repeated_.end(), MoreFrequentThenSmaller);
}

template <typename T>
void Writer<T>::BuildPrefixes() {
  // Complexity 2 only ever searches from prefix 0, for a last lexicon of every value, so the
  // longer prefixes are not built.
  const int64_t max_prefix = complexity_ == 2 ? 0 : values_repeated_;
  prefix_.resize(static_cast<size_t>(max_prefix) + 1);
  prefix_[0] = {0, 0, 0, 0};
  int32_t candidates = 1;
  for (int64_t m = 1; m <= max_prefix; ++m) {
    const ValueFreq& vf = repeated_[m - 1];
    Prefix& p = prefix_[m];
    p.cum_freq = prefix_[m - 1].cum_freq + vf.freq;
    p.max_value = std::max(prefix_[m - 1].max_value, vf.value);
    p.bit_length = BitLength(p.max_value);
    // Up to three lexicons, each a power of two in size, come before the last one, so a search can
    // only stand at a sum of at most three powers of two. Such a sum has at most three bits set: 7
    // = 4 + 2 + 1 gets a snapshot, 15 does not. This keeps blocks_ small while every reachable
    // prefix has its counts.
    p.candidate = std::popcount(static_cast<uint64_t>(m)) < 4 ? candidates++ : -1;
  }
  blocks_.resize(candidates);
  Counts distinct{};
  Counts occurrences{};
  for (int64_t m = values_repeated_; m >= 0; --m) {
    // The snapshot must come before value m - 1 is added, so that it covers exactly the ranks from
    // m on.
    if (m <= max_prefix && prefix_[m].candidate >= 0) blocks_[prefix_[m].candidate] = distinct;
    if (m >= 1) {
      const ValueFreq& vf = repeated_[m - 1];
      ++distinct[BitLength(vf.value)];
      occurrences[BitLength(vf.value)] += vf.freq;
    }
  }
  for (int w = 0; w < kWidths; ++w) {
    distinct_per_width_[w] = distinct[w] + singles_per_width_[w];
    positions_per_width_[w] = occurrences[w] + singles_per_width_[w];
  }
}

// Level 1 codes every bit length up to w with width w; level k + 1 splits off the top
// bit lengths (split, w] into a profile of width w when that is cheaper.
template <typename T>
void Writer<T>::FillTables(const Counts& cnt) {
  int64_t sum = 0;
  for (int w = width_min_; w <= width_max_; ++w) {
    LX_CHECK(w >= width_min_) << "w >= width_min_";
    sum += cnt[w];
    tables_[0][w] = {w * sum, w};
  }
  for (int level = 1; level < 3; ++level) {
    const Table& lower = tables_[level - 1];
    Table& table = tables_[level];
    for (int w = width_min_; w <= width_max_; ++w) {
      // Starts from no split, and only a strictly cheaper split replaces it. With ten items of bit
      // length 2 and one of length 8, one width costs 8 * 11 = 88 bits; splitting at 2 costs 8 * 1
      // + 2 * 10 = 28.
      Cell cell = {lower[w].cost, w};
      int64_t above = 0;
      for (int v = w - 1; v >= width_min_; --v) {
        above += cnt[v + 1];
        const int64_t cost = w * above + lower[v].cost;
        if (cost < cell.cost) cell = {cost, v};
      }
      table[w] = cell;
    }
  }
}

// Prices the last lexicon without building it. Its sorted values are cut into four consecutive
// runs, and each run is as wide as its largest value, found by walking up the bit lengths until
// enough values have been seen. Values 2, 6, 20, 100, 300 have lengths 2, 3, 5, 7, 9 and run sizes
// 2, 1, 1, 1, which gives widths 3, 5, 7, 9 and 2 * 3 + 5 + 7 + 9 = 27 bits.
template <typename T>
int64_t Writer<T>::SublexiconWidths(const Counts& block, int j, int64_t k,
                                    int32_t widths[4]) const {
  // The sizes add up to k, differ by at most one and never grow from one run to the next;
  // AssignCodes and Emit cut the lexicon by the same formula, and must go on doing so.
  const int64_t sizes[4] = {(k + 3) / 4, (k + 2) / 4, (k + 1) / 4, k / 4};
  int64_t bits = 0;
  int64_t end = 0;
  int64_t seen = 0;
  int w = width_min_;
  seen = block[w] + (w > j ? singles_per_width_[w] : 0);
  for (int s = 0; s < 4; ++s) {
    end += sizes[s];
    while (seen < end && w < width_max_) {
      ++w;
      seen += block[w] + (w > j ? singles_per_width_[w] : 0);
    }
    // A run holding only the value 0 still gets one bit: the header has no way to store width 0
    // for a sublexicon. An empty run gets a width too, but adds no bits.
    widths[s] = std::max(w, 1);
    bits += sizes[s] * widths[s];
  }
  return bits;
}

// Recursive search over the profiles from 4 - a on. Either the next profile gets a lexicon and the
// rest is solved recursively, or all profiles but the last code singletons directly. `best` starts
// at the budget and only shrinks, so every branch is cut against the cheapest layout found so far.
template <typename T>
bool Writer<T>::FindBestLexicons(int a, int b, int64_t start, int64_t budget,
                                 int64_t* code_bits, int64_t* lex_bits, int32_t* width_main,
                                 int32_t* width_lex) {
  const Prefix& at = prefix_[start];
  LX_CHECK(at.candidate >= 0) << "prefix length " << start << " is a candidate";
  const Counts& block = blocks_[at.candidate];
  const int64_t f = at.cum_freq;
  const int64_t o = distinct_ - start;
  const int64_t d0 = values_repeated_ - start;
  const int first = 4 - a;
  int64_t best = budget;
  bool found = false;

  // Only the last profile is left, so its lexicon must take every remaining value, singletons
  // included; passing width_min_ - 1 puts all of them above the limit. A single remaining value
  // needs 0-bit codes.
  if (a == 1) {
    const int c = CeilLog2(o);
    const int64_t code = c * (n_ - f);
    int32_t widths[4];
    const int64_t lex = SublexiconWidths(block, width_min_ - 1, o, widths);
    if (code + lex < best) {
      width_main[3] = c;
      for (int s = 0; s < 4; ++s) width_lex[3 + s] = widths[s];
      *code_bits = code;
      *lex_bits = lex;
      found = true;
    }
    return found;
  }

  // The other a - 1 profiles code the singletons up to bit length j directly, the last
  // lexicon takes everything else.
  const Table& direct = tables_[a - 2];
  // Distinct values in the last lexicon and, in e, the elements they stand for. Both start with
  // the repeated values alone and gain the singletons of length j after each step down.
  int64_t d = d0;
  int64_t e = n_ - num_singles_ - f;
  for (int j = width_max_; j >= width_min_; --j) {
    // Keeps the last lexicon at least as large as the one before it, and with b = 0 rules out an
    // empty one.
    if (d >= (kint64one << b)) {
      const int fw = CeilLog2(d);
      // Lowering j only adds values and elements, so the code bits of the last lexicon cannot fall
      // again and no smaller j can win.
      if (e * fw >= best) break;
      const int64_t g = e * fw + direct[j].cost;
      if (g < best) {
        int32_t widths[4];
        const int64_t lex = SublexiconWidths(block, j, d, widths);
        if (g + lex < best) {
          best = g + lex;
          found = true;
          *code_bits = g;
          *lex_bits = lex;
          width_main[3] = fw;
          for (int s = 0; s < 4; ++s) width_lex[3 + s] = widths[s];
          // Walks the splits back from the widest direct profile, so the widths never decrease
          // from profile `first` to profile 2. ProfileOf relies on that order.
          int width = j;
          for (int p = 2; p >= first; --p) {
            width_main[p] = width;
            width_lex[p] = -1;
            const int level = a - 1 - (2 - p);  // level of the table that split `width`
            if (level >= 2) width = tables_[level - 1][width].split;
          }
        }
      }
    }
    d += singles_per_width_[j];
    e += singles_per_width_[j];
  }

  // This profile takes the next 2^I repeated values by rank as its lexicon.
  if (d0 >= (kint64one << b)) {
    // The second condition leaves more than half of 2^i values for later profiles, so coding all
    // of them in one lexicon takes at least i bits. With o = 12, i = 3 is refused because the 4
    // values left fit 2-bit codes; with o = 13, 5 are left and need 3 bits.
    for (int i = b; (kint64one << i) <= d0 && (kint64one << i) + ((kint64one << i) / 2) < o;
         ++i) {
      const int64_t size = kint64one << i;
      const int64_t end = start + size;
      const Prefix& to = prefix_[end];
      const int64_t code = i * (to.cum_freq - f);
      if (code >= best) continue;
      // Entry width: the bit length of the largest of these values, which is below the
      // running maximum when that was reached before `start`.
      int j = to.bit_length;
      // An unchanged maximum may belong to an earlier lexicon. Equal counts from `start` and from
      // `end` mean that this slice has no value of length j: if 300 was taken earlier and the
      // slice is 2 and 6, j falls from 9 to 3.
      if (to.max_value == at.max_value) {
        LX_CHECK(to.candidate >= 0) << "prefix length " << end << " is a candidate";
        const Counts& after = blocks_[to.candidate];
        while (j > 0 && block[j] == after[j]) --j;
      }
      const int64_t remaining = best - code - size * j;
      if (remaining < 1) continue;
      int64_t rec_code = 0;
      int64_t rec_lex = 0;
      int32_t rec_main[4];
      int32_t rec_lex_width[7];
      std::copy(width_main, width_main + 4, rec_main);
      std::copy(width_lex, width_lex + 7, rec_lex_width);
      // The recursion gets only what is left of the budget, so success means the total is below
      // `best`. Scratch arrays keep the widths found so far intact until then.
      if (!FindBestLexicons(a - 1, i, end, remaining, &rec_code, &rec_lex, rec_main,
                            rec_lex_width)) {
        continue;
      }
      best = code + size * j + rec_code + rec_lex;
      found = true;
      *code_bits = code + rec_code;
      *lex_bits = size * j + rec_lex;
      std::copy(rec_main, rec_main + 4, width_main);
      std::copy(rec_lex_width, rec_lex_width + 7, width_lex);
      width_main[first] = i;
      width_lex[first] = j;
    }
  }
  return found;
}

// Tries the layouts from simple to complex, each replacing the current best only when strictly
// cheaper. The best_ fields therefore hold a complete layout after every step, and an early return
// at a lower complexity leaves a valid choice.
template <typename T>
void Writer<T>::ChooseLayout() {
  if (width_max_ > 0) {
    // Every later cost is compared with n * width_max_, so that product must fit in 64 signed
    // bits.
    LX_CHECK(positions() <= std::numeric_limits<int64_t>::max() / width_max_)
        << "positions() <= std::numeric_limits<int64_t>::max() / width_max_"
        << ": ShrunkArray raw input too big";
  }
  // A: flat, no lexicon.
  best_bits_dir_ = 0;
  best_bits_code_ = n_ * width_max_;
  best_bits_lex_ = 0;
  best_width_main_[3] = width_max_;
  if (complexity_ == 1) return;

  // B: flat with a last lexicon of every distinct value.
  {
    int64_t code = 0;
    int64_t lex = 0;
    int32_t main[4] = {-1, -1, -1, -1};
    int32_t lexw[7] = {-1, -1, -1, -1, -1, -1, -1};
    // With a = 1 the search does not read tables_, so it can run before FillTables.
    if (FindBestLexicons(1, 0, 0, best_bits_code_ + best_bits_lex_, &code, &lex, main, lexw)) {
      best_bits_code_ = code;
      best_bits_lex_ = lex;
      std::copy(main, main + 4, best_width_main_);
      std::copy(lexw, lexw + 7, best_width_lex_);
    }
  }

  // C: four direct profiles.
  FillTables(positions_per_width_);
  // The tables cover three widths; the loop below adds the fourth by giving the lengths in (cl,
  // width_max_] to profile 3.
  int64_t cost4 = tables_[2][width_max_].cost;
  int32_t cl = width_max_;
  {
    int64_t above = 0;
    for (int v = width_max_ - 1; v >= width_min_; --v) {
      above += positions_per_width_[v + 1];
      const int64_t cost = width_max_ * above + tables_[2][v].cost;
      if (cost < cost4) {
        cost4 = cost;
        cl = v;
      }
    }
  }
  // One position word for each block of 128 elements plus two profile bits per padded position.
  // For n = 200, padded to 224, that is 128 + 448 = 576 bits, or 9 words.
  const int64_t dir = 64 * ((n_ - 1) / 128 + 1) + 2 * padded_;
  // Besides the directory, profile mode may need up to 63 zero bits to align it, so the gain must
  // cover that as well. The result may be zero or negative; then no profile layout can win.
  const int64_t threshold = best_bits_code_ + best_bits_lex_ - dir - 63;
  int64_t budget = threshold;
  if (cost4 < threshold) {
    // The splits must be read now, because FillTables overwrites the tables for the search with
    // lexicons.
    const int32_t w2 = tables_[2][cl].split;
    const int32_t w1 = tables_[1][w2].split;
    best_bits_dir_ = dir;
    best_bits_code_ = cost4;
    best_bits_lex_ = 0;
    const int32_t main[4] = {w1, w2, cl, width_max_};
    std::copy(main, main + 4, best_width_main_);
    // Clears the widths the flat lexicon may have left, which AssignCodes would otherwise take for
    // a last lexicon.
    std::fill(best_width_lex_, best_width_lex_ + 7, -1);
    // From here on both rivals pay for the same directory, so code and lexicon bits alone are
    // compared.
    budget = cost4;
  }
  if (complexity_ < 3) return;

  // D: profiles with lexicons, the last one a last lexicon.
  FillTables(singles_per_width_);
  // The direct profiles of this search code only singletons, hence the refill with singleton
  // counts just above.
  int64_t code = 0;
  int64_t lex = 0;
  int32_t main[4] = {-1, -1, -1, -1};
  int32_t lexw[7] = {-1, -1, -1, -1, -1, -1, -1};
  if (FindBestLexicons(4, 0, 0, budget, &code, &lex, main, lexw)) {
    best_bits_dir_ = dir;
    best_bits_code_ = code;
    best_bits_lex_ = lex;
    std::copy(main, main + 4, best_width_main_);
    std::copy(lexw, lexw + 7, best_width_lex_);
  }
}

// Turns the chosen widths into a code for each lexicon value. Profiles are ordered as lexicons
// first, then direct ones in [first_direct_, end_profiles_), then the last lexicon in profile 3 if
// there is one; ProfileOf and Emit depend on these bounds.
template <typename T>
void Writer<T>::AssignCodes() {
  const bool profile_mode = best_bits_dir_ > 0;
  const bool has_last = best_width_lex_[3] >= 0;
  end_profiles_ = has_last ? 3 : 4;
  first_direct_ = end_profiles_;
  for (int p = profile_mode ? 0 : 3; p < end_profiles_; ++p) {
    if (best_width_lex_[p] < 0) {
      first_direct_ = p;
      break;
    }
  }
  last_direct_ = end_profiles_ - 1;
  for (int p = first_direct_; p < end_profiles_; ++p) {
    const int w = best_width_main_[p];
    // Width 0 is handled apart because shifting a 64-bit value by 64 is undefined.
    mask_[p] = w <= 0 ? T{0} : static_cast<T>(~uint64_t{0} >> (64 - w));
  }
  int64_t values_lex_nonlast = 0;
  lexicon_profiles_ = profile_mode ? std::min(first_direct_, 3) : 0;
  const int lexicon_profiles = lexicon_profiles_;
  for (int p = 0; p < lexicon_profiles; ++p) {
    // Codes are stored shifted left by two to make room for the profile.
    LX_CHECK(best_width_main_[p] <= 64 - kProfileBits) << "best_width_main_[p] <= 64 - kProfileBits";
    values_lex_nonlast += kint64one << best_width_main_[p];
  }

  if (has_last) {
    // The longest singleton that is coded directly. Without direct profiles this is below every
    // value's length, so all singletons enter the last lexicon.
    const int h = first_direct_ == 3 ? width_min_ - 1 : best_width_main_[2];
    LX_CHECK(h + 1 >= width_min_) << "width_direct_max + 1 >= width_min_";
    LX_CHECK(values_lex_nonlast <= values_repeated_) << "values_lex_nonlast <= values_repeated_";
    for (int64_t r = values_lex_nonlast; r < values_repeated_; ++r) {
      last_lexicon_.push_back(repeated_[r].value);
    }
    for (T v : singles_) {
      if (BitLength(v) > h) last_lexicon_.push_back(v);
    }
    const int64_t k = static_cast<int64_t>(last_lexicon_.size());
    LX_CHECK(best_width_main_[3] >= 64 || k <= (kint64one << best_width_main_[3]))
        << "values_lex_last <= kint64one << best_width_main_[profile]";
    std::sort(last_lexicon_.begin(), last_lexicon_.end());
    const int64_t sizes[4] = {(k + 3) / 4, (k + 2) / 4, (k + 1) / 4, k / 4};
    int64_t index = 0;
    for (int s = 0; s < 4; ++s) {
      for (int64_t t = 0; t < sizes[s]; ++t, ++index) {
        // The sublexicon sits in the low two bits of the code and the position within it above
        // them. Because earlier sublexicons are never smaller, the codes are exactly 0 to k - 1:
        // five sorted entries get 0, 4, 1, 2, 3.
        const uint64_t code = 4 * static_cast<uint64_t>(t) + s;
        LX_CHECK(code < (~uint64_t{0} >> 2)) << "v < std::numeric_limits<uint64_t>::max()";
        code_map_[last_lexicon_[index]] = (code << 2) | 3;
      }
    }
  }
  // Hands out the ranking from its end towards the front, so profile 0 ends up with the most
  // frequent values. The check after the loop confirms that the lexicons used exactly the ranks
  // counted above.
  int64_t e = values_lex_nonlast;
  for (int p = lexicon_profiles - 1; p >= 0; --p) {
    const int64_t size = kint64one << best_width_main_[p];
    for (int64_t k = 0; k < size; ++k) {
      code_map_[repeated_[e - size + k].value] = (static_cast<uint64_t>(k) << 2) | p;
    }
    e -= size;
  }
  LX_CHECK(e == 0) << "i == 0";
  if (!code_map_.empty()) {
    code_list_.resize(n_);
    for (int64_t i = 0; i < n_; ++i) {
      auto it = code_map_.find(values_[i]);
      // Each element is looked up once here, as Emit asks for its profile both for the directory
      // and for the codes.
      code_list_[i] = it == code_map_.end() ? 0 : it->second + 1;
    }
  }
}

// Appends the low `width` bits of value, lowest bit first, and pushes each word as it fills.
// Higher bits are masked off because they would be OR-ed into the fields that follow.
template <typename T>
void Writer<T>::Put(uint64_t value, int width) {
  if (width == 0) return;
  if (width < 64) value &= (uint64_t{1} << width) - 1;
  bit_buffer_ |= value << bits_buffered_;
  bits_buffered_ += width;
  if (bits_buffered_ >= 64) {
    out_->push_back(bit_buffer_);
    bits_buffered_ -= 64;
    // Keeps the bits that did not fit. With 60 bits buffered and width 10, four bits complete the
    // word and value >> 4 leaves six. The case of none left is separate, since width may be 64 and
    // the shift would be undefined.
    bit_buffer_ = bits_buffered_ == 0 ? 0 : value >> (width - bits_buffered_);
  }
}

template <typename T>
int Writer<T>::ProfileOf(int64_t i, uint64_t* code) const {
  if (!code_list_.empty() && code_list_[i] != 0) {
    const uint64_t entry = code_list_[i] - 1;
    *code = entry >> 2;
    return static_cast<int>(entry & 3);
  }
  const T value = values_[i];
  *code = value;
  // Widths do not decrease with p, so the first profile that can hold the value is also the
  // narrowest.
  for (int p = first_direct_; p < end_profiles_; ++p) {
    if (mask_[p] >= value) return p;
  }
  return last_direct_;
}

template <typename T>
void Writer<T>::Emit() {
  const bool profile_mode = best_bits_dir_ > 0;
  // Zero bits in front of the lexicons make them end on a word boundary, where the directory
  // starts. Lexicons of 20 bits get 44 zero bits. Flat mode has no directory and needs none.
  bits_buffered_ = profile_mode ? static_cast<int32_t>((64 - best_bits_lex_ % 64) % 64) : 0;
  bit_buffer_ = 0;
  LX_CHECK(out_->size() <= (ShrunkArray::kOffsetMax - bits_buffered_ - best_bits_lex_) >> 6)
      << "out_->size() <= (kOffsetMax - bits_buffered_ - best_bits_lex_) >> 6"
      << ": ShrunkArray capacity exceeded";
  // Words already in the output count towards the offset, so this must be computed before anything
  // is pushed.
  offset_base_ = 64 * out_->size() + bits_buffered_ + best_bits_lex_;

  // The last lexicon, highest code first, then lexicons 2, 1, 0 from their last entry.
  if (!last_lexicon_.empty()) {
    const int64_t k = static_cast<int64_t>(last_lexicon_.size());
    const int64_t sizes[4] = {(k + 3) / 4, (k + 2) / 4, (k + 1) / 4, k / 4};
    const int64_t starts[4] = {0, sizes[0], sizes[0] + sizes[1], sizes[0] + sizes[1] + sizes[2]};
    // Writing downwards puts code 0 right below the offset base, or below the lexicons of profiles
    // 0 to 2 if there are any. Codes whose sublexicon is too short are skipped: with five entries
    // the loop starts at 7, and 7, 6 and 5 do not exist.
    for (int64_t code = 4 * sizes[0] - 1; code >= 0; --code) {
      const int s = static_cast<int>(code & 3);
      const int64_t t = code >> 2;
      if (t >= sizes[s]) continue;
      Put(last_lexicon_[starts[s] + t], best_width_lex_[3 + s]);
    }
  }
  int64_t e = 0;
  int64_t lexicon_start[3] = {0, 0, 0};
  for (int p = 0; p < lexicon_profiles_; ++p) {
    lexicon_start[p] = e;
    e += kint64one << best_width_main_[p];
  }
  for (int p = lexicon_profiles_ - 1; p >= 0; --p) {
    const int64_t size = kint64one << best_width_main_[p];
    for (int64_t k = size - 1; k >= 0; --k) {
      Put(repeated_[lexicon_start[p] + k].value, best_width_lex_[p]);
    }
  }

  if (profile_mode) {
    LX_CHECK(bits_buffered_ == 0) << "bits_buffered_ == 0";
    LX_CHECK(bit_buffer_ == 0) << "bit_buffer_ == 0";
    LX_CHECK(positions() >= 1) << "positions() >= 1";
    // Bit position of the first code, right behind the directory, even when that is in the middle
    // of a word.
    uint64_t running = offset_base_ + static_cast<uint64_t>(best_bits_dir_);
    uint64_t block_start = 0;
    uint64_t word = 0;
    uint64_t code = 0;
    const int profile0 = ProfileOf(0, &code);
    for (int64_t i = 0; i < padded_; ++i) {
      // Positions past the end repeat element 0's profile, and their widths count in the running
      // position although no code is written for them.
      const int p = i < n_ ? ProfileOf(i, &code) : profile0;
      word |= static_cast<uint64_t>(p) << (2 * (i % 32));
      running += static_cast<uint64_t>(best_width_main_[p]);
      if (i % 32 != 31) continue;
      switch ((i % 128) / 32) {
        case 0:
          // Position of the block's element 32, the anchor stored in the block's position word.
          block_start = running;
          LX_CHECK(block_start <= ShrunkArray::kOffsetMax)
              << "offset <= kOffsetMax: ShrunkArray capacity exceeded";
          out_->push_back(word);
          break;
        case 1:
          out_->push_back(word);
          break;
        case 2:
          // The low 13 bits hold the distance from element 32 to element 96. It is at most 64 * 64
          // = 4096, so it cannot reach the anchor above it. This word goes between the second and
          // third profile words of the block.
          out_->push_back((block_start << 13) | (running - block_start));
          out_->push_back(word);
          break;
        default:
          out_->push_back(word);
          break;
      }
      word = 0;
    }
    // Padding that ends after a block's second group never reaches case 2, so the position word is
    // added here with distance 0.
    if (padded_ % 128 == 64) out_->push_back(block_start << 13);
    if (padded_ % 32 != 0) {
      // An unfinished profile word stays in the buffer, and the first codes fill the rest of it.
      bit_buffer_ = word;
      bits_buffered_ = static_cast<int32_t>(2 * (padded_ % 32));
    }
  }

  for (int64_t i = 0; i < n_; ++i) {
    uint64_t code = 0;
    const int p = ProfileOf(i, &code);
    Put(code, best_width_main_[p]);
  }
  if (bits_buffered_ > 0) out_->push_back(bit_buffer_);
}

template <typename T>
void Writer<T>::DoIt() {
  LX_CHECK(complexity_ >= 1) << "complexity_ >= 1";
  LX_CHECK(complexity_ <= 3) << "complexity_ <= 3";
  LX_CHECK(positions() >= 0) << "positions() >= 0";
  // An empty array is an all-zero header and adds no words.
  if (n_ == 0) {
    header_[0] = header_[1] = 0;
    return;
  }
  CountValues();
  if (complexity_ >= 2) {
    const int64_t h = (n_ + 63) / 64;
    const int64_t q = (n_ + 31) / 32;
    padded_ = n_;
    // Fills up a block whose last group is its first, second or third, so only the fourth profile
    // word may stay partial. An odd count of 64-element halves overrides the 32-element rule: n =
    // 130 gives 160 at first, then 192. n = 200 gives 224, and n = 100 stays 100.
    if (q % 2 == 1) padded_ = 32 * q;
    if (h % 2 == 1) padded_ = 64 * h;
    BuildPrefixes();
  }
  ChooseLayout();
  AssignCodes();
  Emit();

  LX_CHECK(offset_base_ << 13 >> 13 == offset_base_) << "offset_base_ << 13 >> 13 == offset_base_";
  for (int p = 0; p < 4; ++p) {
    LX_CHECK(best_width_main_[p] >= -1 && best_width_main_[p] <= 64) << "main width in -1..64";
  }
  for (int p = 0; p < 3; ++p) {
    LX_CHECK(best_width_lex_[p] >= -1 && best_width_lex_[p] <= 64) << "lexicon width in -1..64";
  }
  for (int j = 3; j < 7; ++j) {
    LX_CHECK(best_width_lex_[j] != 0) << "best_width_lex_[j] != 0";
    if (best_width_lex_[3] < 0) {
      LX_CHECK(best_width_lex_[j] == -1) << "best_width_lex_[j] == -1";
    } else {
      LX_CHECK(best_width_lex_[j] >= 1 && best_width_lex_[j] <= 64) << "sublexicon width in 1..64";
    }
  }
  auto plain = [](int32_t w) { return static_cast<uint64_t>(std::max(w, 0)); };
  // Widths 1 to 64 are stored less one to fit six bits. The first sublexicon's width is stored as
  // it is, where 0 tells that there is no last lexicon.
  auto less1 = [](int32_t w) { return static_cast<uint64_t>(std::max(w, 1) - 1); };
  header_[0] = plain(best_width_main_[3]) | (less1(best_width_lex_[6]) << 7) | (offset_base_ << 13);
  header_[1] = plain(best_width_main_[0]) | (plain(best_width_lex_[0]) << 7) |
               (plain(best_width_main_[1]) << 14) | (plain(best_width_lex_[1]) << 21) |
               (plain(best_width_main_[2]) << 28) | (plain(best_width_lex_[2]) << 35) |
               (plain(best_width_lex_[3]) << 42) | (less1(best_width_lex_[4]) << 49) |
               (less1(best_width_lex_[5]) << 55) |
               (uint64_t{best_bits_dir_ > 0 ? 1u : 0u} << 63);
}

template <typename T>
void WriteAny(const T* values, size_t n, int complexity, uint64_t* header,
              std::vector<uint64_t>* out) {
  Writer<T> writer(values, n, complexity, header, out);
  writer.DoIt();
}

}  // namespace

// Appends to `out` and overwrites both header words. The overloads differ only in element type;
// the same numbers give the same bits through each of them.
void ShrunkArray::Write(const uint64_t* values, size_t n, int complexity, uint64_t* header,
                        std::vector<uint64_t>* out) {
  WriteAny(values, n, complexity, header, out);
}
void ShrunkArray::Write(const uint32_t* values, size_t n, int complexity, uint64_t* header,
                        std::vector<uint64_t>* out) {
  WriteAny(values, n, complexity, header, out);
}
void ShrunkArray::Write(const uint16_t* values, size_t n, int complexity, uint64_t* header,
                        std::vector<uint64_t>* out) {
  WriteAny(values, n, complexity, header, out);
}
void ShrunkArray::Write(const uint8_t* values, size_t n, int complexity, uint64_t* header,
                        std::vector<uint64_t>* out) {
  WriteAny(values, n, complexity, header, out);
}
