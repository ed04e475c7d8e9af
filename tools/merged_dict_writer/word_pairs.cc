#include "tools/merged_dict_writer/word_pairs.h"

#include <algorithm>
#include <unordered_map>

#include "base/logging.h"

namespace lexora::dict_writer {
namespace {

// Latin-1 letters U+00C0..U+00FF with their unaccented ASCII letter ('.' for none).
constexpr char kLatin1Unaccented[] = "AAAAAAACEEEEIIII.NOOOOO.OUUUUY..aaaaaaaceeeeiiii.nooooo.ouuuuy.y";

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

// One side of the file: its words and the numbers the builder gave them.
struct Side {
  std::vector<std::string> words;
  std::unordered_map<std::string, uint32_t> number;
};

// Translation values of the source side's words; a word without a translation has 0.
std::vector<uint32_t> Values(const std::vector<std::pair<std::string, std::string>>& encoded,
                             const std::vector<WordPair>& pairs, const Side& from,
                             const Side& to) {
  std::vector<uint32_t> values(from.words.size(), 0);
  for (size_t i = 0; i < pairs.size(); ++i) {
    LX_CHECK(pairs[i].cost % 8 == 0 && pairs[i].cost <= kWholeInputCost)
        << "bad cost " << pairs[i].cost;
    values[from.number.at(encoded[i].first) - 2] =
        TranslationValue(to.number.at(encoded[i].second), pairs[i].cost);
  }
  return values;
}

// Each pair's source and target in the file's encoding.
std::vector<std::pair<std::string, std::string>> EncodePairs(const std::vector<WordPair>& pairs) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(pairs.size());
  for (const WordPair& p : pairs) out.emplace_back(Encoded(p.source), Encoded(p.target));
  return out;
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

SegmentRef AddTargetLanguageModel(DictFileBuilder* builder, uint16_t type,
                                  std::string_view image) {
  LX_CHECK(builder->size_bytes() % 8 == 0) << "the language model must start 8-aligned";
  return builder->AddBody(type, 32, image, 1, 1);
}

std::string WriteWordPairFile(const std::string& lang_a, const std::string& lang_b,
                              const std::vector<WordPair>& a_to_b,
                              const std::vector<WordPair>& b_to_a,
                              const PhraseBasedParts& parts) {
  LX_CHECK(lang_a <= lang_b) << lang_a << " sorts after " << lang_b;
  const auto encoded_ab = EncodePairs(a_to_b);
  const auto encoded_ba = EncodePairs(b_to_a);
  std::vector<std::string> words_a, words_b;
  for (const auto& [source, target] : encoded_ab) {
    words_a.push_back(source);
    words_b.push_back(target);
  }
  for (const auto& [source, target] : encoded_ba) {
    words_b.push_back(source);
    words_a.push_back(target);
  }
  Side a{SortedWords(std::move(words_a)), {}};
  Side b{SortedWords(std::move(words_b)), {}};

  DictFileBuilder builder(lang_a, lang_b);
  // Target-side segments of A => B are of type B (odd), source-side ones of type A.
  if (!parts.language_model.empty()) {
    AddTargetLanguageModel(&builder, 11, parts.language_model);
  }
  builder.AddEncoding(Latin1Encoding());
  std::vector<uint32_t> numbers;
  const SegmentRef ref_a = builder.AddWords(4, 2, a.words, {}, &numbers);
  for (size_t i = 0; i < a.words.size(); ++i) a.number[a.words[i]] = numbers[i];
  const SegmentRef ref_b = builder.AddWords(5, 2, b.words, {}, &numbers);
  for (size_t i = 0; i < b.words.size(); ++i) b.number[b.words[i]] = numbers[i];
  builder.AddTranslates(16, 2, Values(encoded_ab, a_to_b, a, b), 23, 9, {ref_a, ref_b});
  if (!b_to_a.empty()) builder.AddTranslates(17, 2, Values(encoded_ba, b_to_a, b, a), 23, 9, {ref_b, ref_a});
  if (!parts.decoder_options.empty()) AddDecoderOptions(&builder, 30, parts.decoder_options);
  builder.AddEnd();
  return builder.Finish();
}

}  // namespace lexora::dict_writer
