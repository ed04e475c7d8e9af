#include "tools/merged_dict_writer/word_pairs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/strings.h"

namespace lexora::dict_writer {
namespace {

// Latin-1 letters U+00C0..U+00FF with their unaccented ASCII letter ('.' for none).
constexpr char kLatin1Unaccented[] = "AAAAAAACEEEEIIII.NOOOOO.OUUUUY..aaaaaaaceeeeiiii.nooooo.ouuuuy.y";

// Widths of the Translates values (target number, cost / 8) that n-gram nodes share.
constexpr uint32_t kTargetNumberBits = 23;
constexpr uint32_t kCostBits = 9;

EncodingTables MakeLatin1Encoding() {
  std::vector<CharSpec> extra;
  for (int i = 0; i < 64; ++i) {
    const uint16_t u = static_cast<uint16_t>(0xC0 + i);
    const uint8_t code = static_cast<uint8_t>(u);
    const char base = kLatin1Unaccented[i];
    const bool upper = i < 32 && i != 0x17;
    const bool lower = i >= 32 && i != 0x37;
    CharSpec s{u, code, code, code, base == '.' ? code : static_cast<uint8_t>(base), 0};
    if (upper && u != 0xDF) s.lower = static_cast<uint8_t>(code + 32);
    if (lower && u != 0xFF && u != 0xDF) s.upper = static_cast<uint8_t>(code - 32);
    if (base != '.') s.hash = static_cast<int8_t>((base | 0x20) - 'a' + 1);
    extra.push_back(s);
  }
  return OneByteEncoding(extra);
}

// One side's words in file order (by near-match class, then byte-wise), without repeats.
std::vector<std::string> SortedWords(std::vector<std::string> words) {
  const EncodingTables& enc = Latin1Encoding();
  auto key = [&](const std::string& w) {
    std::string k;
    for (unsigned char c : w) k.push_back(static_cast<char>(std::max<int8_t>(enc.ha[c], 0)));
    return k;
  };
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(words.size());
  for (std::string& w : words) keyed.emplace_back(key(w), std::move(w));
  std::sort(keyed.begin(), keyed.end());
  keyed.erase(std::unique(keyed.begin(), keyed.end()), keyed.end());
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& [k, w] : keyed) out.push_back(std::move(w));
  return out;
}

std::string Encoded(std::string_view utf8) {
  std::string out;
  LX_CHECK(EncodeWord(Latin1Encoding(), utf8, &out)) << "word not encodable: " << utf8;
  return out;
}

uint32_t BitsFor(uint64_t max_value) {
  uint32_t bits = 1;
  while (bits < 31 && (max_value >> bits) != 0) ++bits;
  return bits;
}

// The cost step a packed delta stands for, as the reader unpacks it.
uint32_t UnpackedDelta(uint8_t packed) {
  return packed < 0x80 ? packed + 1u : 128u + 4u * (packed & 0x7Fu);
}

// One side of the file: its words and the numbers the builder gave them.
struct Side {
  std::vector<std::string> words;
  std::unordered_map<std::string, uint32_t> number;
};

// What one source phrase translates into: its ordinary options (each target once, at its
// lowest cost, in the order given) and its whole-input translation (the last one given).
struct Entry {
  std::vector<std::pair<std::string, uint32_t>> ordinary;
  std::optional<std::string> whole;
  size_t options() const { return ordinary.size() + (whole.has_value() ? 1 : 0); }
};

// Source phrases (their words in the file's encoding) of one direction.
using Table = std::map<std::vector<std::string>, Entry>;

Table MakeTable(const std::vector<WordPair>& pairs) {
  Table table;
  for (const WordPair& p : pairs) {
    LX_CHECK(p.cost % 8 == 0 && p.cost <= kWholeInputCost) << "bad cost " << p.cost;
    std::vector<std::string> words;
    for (const absl::string_view w :
         absl::StrSplit(lexora::AsAbsl(p.source), ' ', absl::SkipEmpty())) {
      words.push_back(Encoded(std::string_view(w.data(), w.size())));
    }
    LX_CHECK(!words.empty()) << "a pair without a source word";
    Entry& e = table[words];
    std::string target = Encoded(p.target);
    if (p.cost == kWholeInputCost) {
      e.whole = std::move(target);
      continue;
    }
    const auto known = std::find_if(e.ordinary.begin(), e.ordinary.end(),
                                    [&](const auto& o) { return o.first == target; });
    if (known == e.ordinary.end()) {
      e.ordinary.emplace_back(std::move(target), p.cost);
    } else {
      known->second = std::min(known->second, p.cost);
    }
  }
  return table;
}

// The target-side segments and Translates values of one direction.
struct Direction {
  std::vector<PhraseRecord> records;
  std::vector<NgramNode> nodes;
  std::vector<uint32_t> values;  // per source word, from number 2
  bool ordinary_costs = false;   // some option has a cost other than 0
};

// Options of one source phrase as a phrase record: ordinary ones by cost (ties in the order
// given), each later one as the reader's delta from the one before, the whole-input one
// last. Deltas are at least 1 and at most 632, so a cost may come out a little off; an
// accumulated 4088 would read as the whole-input cost and is stepped over.
PhraseRecord MakeRecord(const Entry& e, const Side& to, uint32_t* base) {
  std::vector<std::pair<std::string, uint32_t>> ordered = e.ordinary;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& x, const auto& y) { return x.second < y.second; });
  PhraseRecord r;
  uint32_t written = 0;
  for (size_t k = 0; k < ordered.size(); ++k) {
    PhraseOption o;
    o.words = {to.number.at(ordered[k].first)};
    if (k == 0) {
      written = ordered[k].second;
      *base = written;
    } else {
      uint32_t delta = ordered[k].second > written ? ordered[k].second - written : 1;
      uint8_t packed = PackDelta(delta);
      if (written + UnpackedDelta(packed) == kWholeInputCost) {
        packed = static_cast<uint8_t>(packed == 0 ? 1 : packed - 1);
      }
      o.delta = UnpackedDelta(packed);
      written += o.delta;
    }
    r.options.push_back(std::move(o));
  }
  if (e.whole.has_value()) {
    PhraseOption o;
    o.words = {to.number.at(*e.whole)};
    if (r.options.empty()) {
      *base = kWholeInputCost;
    } else {
      o.whole_input = true;
    }
    r.options.push_back(std::move(o));
  }
  return r;
}

// Lays out one direction: a source phrase with one option is a plain Translates value, one
// with several a phrase record (numbered from phrase_first); a phrase of several words hangs
// off the n-gram node of the words before its last (nodes numbered after the records), and
// a first word that begins such a phrase points at its node, whose default is the word's
// own translation. A word without a translation of its own passes through unchanged (the
// identity target), so that the decoder copies it instead of dropping it.
Direction Layout(const Table& table, const Side& from, const Side& to, uint32_t phrase_first) {
  Direction d;
  for (const auto& [words, e] : table) {
    for (const auto& o : e.ordinary) d.ordinary_costs |= o.second != 0;
  }
  std::map<std::vector<std::string>, uint32_t> leaf;  // phrase -> its value
  for (const auto& [words, e] : table) {
    if (e.options() == 0) continue;
    if (e.options() > 1) {
      uint32_t base = 0;
      d.records.push_back(MakeRecord(e, to, &base));
      leaf[words] = TranslationValue(phrase_first + static_cast<uint32_t>(d.records.size() - 1),
                                     base);
    } else if (e.whole.has_value()) {
      leaf[words] = TranslationValue(to.number.at(*e.whole), kWholeInputCost);
    } else {
      leaf[words] = TranslationValue(to.number.at(e.ordinary[0].first), e.ordinary[0].second);
    }
  }
  // Every proper prefix of a phrase of several words is a node; its children are the next
  // words that lead on.
  std::map<std::vector<std::string>, std::vector<std::string>> children;
  for (const auto& [words, e] : table) {
    for (size_t n = 1; n < words.size(); ++n) {
      const std::vector<std::string> prefix(words.begin(), words.begin() + n);
      std::vector<std::string>& next = children[prefix];
      if (std::find(next.begin(), next.end(), words[n]) == next.end()) next.push_back(words[n]);
    }
  }
  std::map<std::vector<std::string>, uint32_t> node_number;
  uint32_t number = phrase_first + static_cast<uint32_t>(d.records.size());
  for (const auto& [prefix, next] : children) {
    node_number[prefix] = number;
    number += static_cast<uint32_t>(next.size()) + 1;  // a node's numbers: itself, its children
  }
  const auto value_of = [&](const std::vector<std::string>& words) -> uint32_t {
    if (const auto n = node_number.find(words); n != node_number.end()) {
      return TranslationValue(n->second, 0);
    }
    const auto l = leaf.find(words);
    return l == leaf.end() ? 0 : l->second;
  };
  constexpr uint32_t kIdentity = 1;
  for (const auto& [prefix, next] : children) {
    NgramNode node;
    const auto own = leaf.find(prefix);
    node.default_value = own == leaf.end() ? 0 : own->second;
    for (const std::string& w : next) {
      std::vector<std::string> longer = prefix;
      longer.push_back(w);
      node.children.emplace_back(from.number.at(w), value_of(longer));
    }
    d.nodes.push_back(std::move(node));
  }
  d.values.assign(from.words.size(), 0);
  for (const std::string& w : from.words) {
    const uint32_t v = value_of({w});
    d.values[from.number.at(w) - 2] = v != 0 ? v : kIdentity;
  }
  return d;
}

// A float cost map: a raw cost c reads as -c / kCostUnitsPerScore in every band.
std::array<uint8_t, 32> CostMapBytes() {
  std::array<uint8_t, 32> map{};
  const float scale = -1.0f / kCostUnitsPerScore;
  for (int k = 0; k < 3; ++k) std::memcpy(map.data() + 4 * k, &scale, 4);
  return map;  // scale[3] and the offsets stay 0; a 0 at byte 14 marks the float form
}

// Writes the phrase and n-gram segments of one direction's target side.
void AddTargetSide(DictFileBuilder* builder, const Direction& d, uint16_t phrase_type,
                   uint16_t ngram_type, const SegmentRef& target_words, uint32_t max_source,
                   uint32_t max_target) {
  SegmentRef last = target_words;
  // The phrase segment also carries the cost map that gives ordinary costs their meaning.
  if (!d.records.empty() || d.ordinary_costs) {
    Widths w;
    w.w[1] = BitsFor(max_target);
    w.w[3] = 8;
    w.w[4] = 1;
    last = builder->AddPhrases(phrase_type, target_words.nextnum, d.records, w, CostMapBytes(),
                               {target_words, {}});
  }
  if (!d.nodes.empty()) {
    size_t most_children = 0;
    for (const NgramNode& n : d.nodes) most_children = std::max(most_children, n.children.size());
    Widths w;
    w.w[0] = BitsFor(std::max<uint64_t>(max_source, most_children));
    w.w[1] = kTargetNumberBits;
    w.w[2] = kCostBits;
    builder->AddNgrams(ngram_type, last.nextnum, d.nodes, w, {last, {}});
  }
}

}  // namespace

const EncodingTables& Latin1Encoding() {
  static const EncodingTables* const tables = new EncodingTables(MakeLatin1Encoding());
  return *tables;
}

bool IsLatin1Encodable(std::string_view utf8) {
  if (utf8.empty()) return false;
  // Only ASCII and two-byte sequences can be Latin-1; check the UTF-8 here, since the
  // encoder trusts it.
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<uint8_t>(utf8[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) continue;
    if (c < 0xC2 || c > 0xDF || i + 1 >= utf8.size() ||
        (static_cast<uint8_t>(utf8[i + 1]) & 0xC0) != 0x80) {
      return false;
    }
    ++i;
  }
  std::string ignored;
  return EncodeWord(Latin1Encoding(), utf8, &ignored);
}

uint32_t CostFromNegLogProb(double neg_log_prob) {
  if (!(neg_log_prob > 0)) return 0;
  const double raw = std::round(neg_log_prob * kCostUnitsPerScore / 8.0) * 8.0;
  return static_cast<uint32_t>(std::min(raw, static_cast<double>(kWholeInputCost - 8)));
}

std::string WriteWordPairFile(const std::string& lang_a, const std::string& lang_b,
                              const std::vector<WordPair>& a_to_b,
                              const std::vector<WordPair>& b_to_a) {
  return WriteWordPairFile(lang_a, lang_b, a_to_b, b_to_a, PhraseBasedParts());
}

SegmentRef AddDecoderOptions(DictFileBuilder* builder, uint16_t type,
                             std::string_view serialized_options) {
  const std::string body =
      std::to_string(serialized_options.size()) + ":" + std::string(serialized_options);
  return builder->AddBody(type, 32, body, 1, 1);
}

SegmentRef AddCompoundSplitter(DictFileBuilder* builder, uint16_t type,
                               std::string_view serialized_model) {
  const std::string body = "length=" + std::to_string(serialized_model.size()) + ":" +
                           std::string(serialized_model);
  return builder->AddBody(type, 16, body);
}

SegmentRef AddTargetLanguageModel(DictFileBuilder* builder, uint16_t type,
                                  std::string_view image) {
  LX_CHECK(builder->size_bytes() % 8 == 0) << "the language model must start 8-aligned";
  return builder->AddBody(type, 32, image, 1, 1);
}

std::string WriteWordPairFile(const std::string& lang_a, const std::string& lang_b,
                              const std::vector<WordPair>& a_to_b,
                              const std::vector<WordPair>& b_to_a,
                              const PhraseBasedParts& parts,
                              const PhraseBasedParts& b_to_a_parts) {
  LX_CHECK(lang_a <= lang_b) << lang_a << " sorts after " << lang_b;
  const Table ab = MakeTable(a_to_b);
  const Table ba = MakeTable(b_to_a);
  std::vector<std::string> words_a, words_b;
  for (const auto& [source, e] : ab) {
    words_a.insert(words_a.end(), source.begin(), source.end());
    for (const auto& o : e.ordinary) words_b.push_back(o.first);
    if (e.whole.has_value()) words_b.push_back(*e.whole);
  }
  for (const auto& [source, e] : ba) {
    words_b.insert(words_b.end(), source.begin(), source.end());
    for (const auto& o : e.ordinary) words_a.push_back(o.first);
    if (e.whole.has_value()) words_a.push_back(*e.whole);
  }
  Side a{SortedWords(std::move(words_a)), {}};
  Side b{SortedWords(std::move(words_b)), {}};

  DictFileBuilder builder(lang_a, lang_b);
  // Target-side segments of A => B are of type B (odd), source-side ones of type A. The
  // models come first, where the file's 8-byte alignment holds.
  if (!parts.language_model.empty()) {
    AddTargetLanguageModel(&builder, 11, parts.language_model);
  }
  if (!b_to_a_parts.language_model.empty()) {
    AddTargetLanguageModel(&builder, 10, b_to_a_parts.language_model);
  }
  builder.AddEncoding(Latin1Encoding());
  std::vector<uint32_t> numbers;
  const SegmentRef ref_a = builder.AddWords(4, 2, a.words, {}, &numbers);
  for (size_t i = 0; i < a.words.size(); ++i) a.number[a.words[i]] = numbers[i];
  const SegmentRef ref_b = builder.AddWords(5, 2, b.words, {}, &numbers);
  for (size_t i = 0; i < b.words.size(); ++i) b.number[b.words[i]] = numbers[i];

  // Phrase records follow the target side's words, n-gram nodes follow the records.
  const auto lay_out = [&](const Table& table, const Side& from, const Side& to,
                           const SegmentRef& to_words, uint16_t phrase_type, uint16_t ngram_type) {
    Direction d = Layout(table, from, to, to_words.nextnum);
    AddTargetSide(&builder, d, phrase_type, ngram_type, to_words, from.words.size() + 1,
                  to_words.nextnum);
    return d.values;
  };
  const std::vector<uint32_t> values_ab = lay_out(ab, a, b, ref_b, 13, 15);
  const std::vector<uint32_t> values_ba =
      ba.empty() ? std::vector<uint32_t>() : lay_out(ba, b, a, ref_a, 12, 14);
  builder.AddTranslates(16, 2, values_ab, kTargetNumberBits, kCostBits, {ref_a, ref_b});
  if (!ba.empty()) {
    builder.AddTranslates(17, 2, values_ba, kTargetNumberBits, kCostBits, {ref_b, ref_a});
  }
  if (!parts.decoder_options.empty()) AddDecoderOptions(&builder, 30, parts.decoder_options);
  if (!b_to_a_parts.decoder_options.empty()) {
    AddDecoderOptions(&builder, 31, b_to_a_parts.decoder_options);
  }
  if (!parts.source_splitter.empty()) AddCompoundSplitter(&builder, 32, parts.source_splitter);
  if (!b_to_a_parts.source_splitter.empty()) {
    AddCompoundSplitter(&builder, 33, b_to_a_parts.source_splitter);
  }
  builder.AddEnd();
  return builder.Finish();
}

}  // namespace lexora::dict_writer
