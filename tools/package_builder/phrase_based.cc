/*
 * Turns text tables and "key=value" settings into what a phrase-based decoder loads: costed phrase
 * pairs, a splitter model, decoder options and a language-model image. The rule, phrase and
 * feature tables go through ForEachRow, which stops at the first bad line. Features refer to
 * phrase pairs by index, so the pair vector must keep its order from ReadPhrases until FoldedCost
 * has been applied. TakePhraseWeights has to strip its keys from a spec before
 * DecoderOptionsMessage sees it, because the latter refuses keys it doesn't know. Once options and
 * image both exist, CheckDecoderOptionsFitModel compares them.
 */
#include "tools/package_builder/phrase_based.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/strings.h"
#include "i18n/languages/internal/languages.h"
#include "nlp/common/internal/word_id_simple_fingerprint_map.h"
#include "nlp/glossight/decoder/glossight_decoder.pb.h"
#include "nlp/morphology/compound_splitting/compound_vocabularies.pb.h"
#include "nlp/prodlm/fingerprint_vocab_info.pb.h"
#include "nlp/prodlm/prodlm_metadata.pb.h"
#include "tools/approx_map_writer/approx_map_writer.h"
#include "tools/phrase_table/true_case.h"
#include "tools/phrase_table/word_alignment.h"
#include "util/hash/hash.h"

namespace lexora::package_builder {
namespace {

using ::lexora::dict_writer::WordPair;

// CheckLanguageModelImage compares exactly eight bytes with this, so a value of another length
// would need the length there changed too.
constexpr char kModelMagic[] = "SANDOM00";

// Accepts finite numbers only: SimpleAtof by itself takes "inf" and "nan" and turns an overflow
// such as 1e99 into infinity. ReadPhraseFeatures depends on this, since it marks a value not yet
// given with infinity.
std::optional<float> ParseFloat(std::string_view text) {
  float v = 0;
  if (!absl::SimpleAtof(lexora::AsAbsl(text), &v) || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Calls `row` with each line of a tab-separated table that is neither empty nor a comment
// ('#'), split at its tabs, and the line's number; the first error it returns ends it.
absl::Status ForEachRow(
    std::string_view tsv,
    const std::function<absl::Status(size_t, const std::vector<std::string>&)>& row) {
  size_t line_number = 0;
  for (absl::string_view line : absl::StrSplit(lexora::AsAbsl(tsv), '\n')) {
    // Counted before the skips, so an error gives the line's place in the whole text, starting at
    // 1, blank and comment lines included.
    ++line_number;
    // Lets a text with CRLF line ends read like one with LF. Otherwise the last field would end in
    // '\r', and a line holding nothing else would reach `row` as data.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    // A split yields at least one field even without a tab, so `row` may read field 0 at once but
    // must check the size before it reads another.
    if (absl::Status s = row(line_number, absl::StrSplit(line, '\t')); !s.ok()) return s;
  }
  return absl::OkStatus();
}

// The splitter searches no word without a listed affix: a word must be twice this long
// before a split into vocabulary words is tried, and the vocabulary is empty.
constexpr int kSplitterMinimalWordLength = 64;
constexpr int kSplitterMaximalWordLength = 50;

// Changes an ASCII first letter only; a text that starts with a multi-byte character comes back as
// it was.
std::string Capitalised(std::string text) {
  if (!text.empty()) text[0] = absl::ascii_toupper(static_cast<unsigned char>(text[0]));
  return text;
}

}  // namespace

absl::StatusOr<std::string> SourceSplitterModel(std::string_view language,
                                                std::string_view rules) {
  i18n::languages::Language lang;
  if (!::LanguageFromCode(language, &lang)) {
    return absl::InvalidArgumentError(
        absl::StrCat("no splitter language for ", lexora::AsAbsl(language)));
  }
  nlp::CompoundVocabularies model;
  nlp::CompoundVocabulary* vocabulary = model.add_vocabularies();
  vocabulary->set_language(lang);
  vocabulary->set_minimal_word_length(kSplitterMinimalWordLength);
  vocabulary->set_maximal_word_length(kSplitterMaximalWordLength);
  nlp::CompoundMorphemes* morphemes = vocabulary->mutable_morphemes();
  // The splitter refuses a model that gives one affix twice.
  std::set<std::string> prefixes, suffixes, kept;
  const absl::Status read = ForEachRow(rules, [&](size_t line_number,
                                            const std::vector<std::string>& f) -> absl::Status {
    // Of an affix rule's fields only the replacement may hold spaces, so one ending can become
    // several words.
    const bool affix = (f[0] == "suffix" || f[0] == "prefix") && f.size() == 3 && !f[2].empty();
    const bool single = (f[0] == "drop" || f[0] == "keep") && f.size() == 2;
    // The shape is tested first, which guarantees that f[1] exists, and f[2] too for an affix. A
    // '/' is refused because it separates affix from replacement in the entries built below.
    if ((!affix && !single) || f[1].empty() || f[1].find_first_of(" /") != std::string::npos ||
        (affix && f[2].find('/') != std::string::npos)) {
      return absl::InvalidArgumentError(absl::StrCat(
          "splitter rule line ", line_number,
          ": not \"suffix|prefix<TAB>AFFIX<TAB>WORDS\", \"drop<TAB>AFFIX\" or \"keep<TAB>WORD\""));
    }
    if (f[0] == "keep") {
      if (kept.insert(f[1]).second) {
        // The fingerprint is taken of the lower-cased word and cut to its low 32 bits, so "Abc"
        // and "abc" give the same value.
        vocabulary->add_exception_fingerprints(
            FingerprintInterleavedImplementation(absl::AsciiStrToLower(f[1])) & 0xFFFFFFFFu);
      }
      return absl::OkStatus();
    }
    const bool is_prefix = f[0] == "prefix";
    // A dropped ending is read as a space, which leaves no word where it stood.
    const std::string words = f[0] == "drop" ? " " : f[2];
    // The affix as written comes first, then its capitals: "n't" with "not" gives "n't/not" and
    // "N'T/NOT". A prefix adds a third form, so "can't" with "can not" also gives "Can't/Can not".
    std::vector<std::pair<std::string, std::string>> forms = {
        {f[1], words}, {absl::AsciiStrToUpper(f[1]), absl::AsciiStrToUpper(words)}};
    if (is_prefix) forms.push_back({Capitalised(f[1]), Capitalised(words)});
    // "drop" rules share the set of the suffixes, so a "drop" and a "suffix" line for the same
    // ending count as a repeat. A prefix and a suffix may be spelled alike.
    std::set<std::string>& seen = is_prefix ? prefixes : suffixes;
    for (size_t k = 0; k < forms.size(); ++k) {
      const auto& [key, replacement] = forms[k];
      if (!seen.insert(key).second) {
        // Only the form as written can be a repeat that fails. A derived form already present is
        // skipped, so an explicit "N'T" line placed before "n't" keeps its own replacement, while
        // one placed after it is an error.
        if (k == 0) {
          return absl::InvalidArgumentError(
              absl::StrCat("splitter rule line ", line_number, ": \"", key, "\" given twice"));
        }
        continue;  // a form without letters to change case
      }
      const std::string entry = absl::StrCat(key, "/", replacement);
      is_prefix ? morphemes->add_separable_prefixes(entry)
                : morphemes->add_separable_suffixes(entry);
    }
    return absl::OkStatus();
  });
  if (!read.ok()) return read;
  return model.SerializeAsString();
}

// Pairs are appended while lines are read, so after an error the vector still holds those from the
// lines before the bad one. A caller that wants all or nothing has to cut it back to its earlier
// size.
absl::Status ReadPhrases(std::string_view tsv, std::vector<WordPair>* pairs) {
  return ForEachRow(tsv, [&](size_t line_number, const std::vector<std::string>& fields) {
    double cost = 0;
    // The field count comes first because the later tests index the fields. The finite test is
    // needed beside the parse, as SimpleAtod accepts "inf", which would also pass the test for 0
    // or more.
    const bool ok = fields.size() == 3 && dict_writer::IsLatin1Encodable(fields[0]) &&
                    dict_writer::IsLatin1Encodable(fields[1]) &&
                    fields[0].find_first_not_of(' ') != std::string::npos &&
                    absl::SimpleAtod(fields[2], &cost) && std::isfinite(cost) && cost >= 0;
    if (!ok) {
      return absl::InvalidArgumentError(absl::StrCat(
          "phrase line ", line_number,
          ": not \"source<TAB>target<TAB>cost\" in Latin-1 with a cost of 0 or more"));
    }
    pairs->push_back(WordPair{fields[0], fields[1], dict_writer::CostFromNegLogProb(cost)});
    return absl::OkStatus();
  });
}

absl::StatusOr<std::vector<FeaturedPair>> ReadPhraseFeatures(std::string_view tsv,
                                                             const std::vector<WordPair>& pairs,
                                                             size_t begin, size_t end) {
  // A pair's place in `featured`; a value not given yet is kUnset.
  absl::flat_hash_map<size_t, size_t> position;
  std::vector<FeaturedPair> featured;
  constexpr float kUnset = std::numeric_limits<float>::infinity();
  const auto key = [](absl::string_view source, absl::string_view target) {
    return absl::StrCat(source, "\t", target);
  };
  // One source and target can occur several times in the range, so a key leads to a list of
  // indices and a feature line applies to each of them. The tab in the key can't occur inside a
  // field, which keeps different pairs from sharing a key.
  absl::flat_hash_map<std::string, std::vector<size_t>> indices;
  for (size_t i = begin; i < end && i < pairs.size(); ++i) {
    indices[key(pairs[i].source, pairs[i].target)].push_back(i);
  }
  const absl::Status read =
      ForEachRow(tsv, [&](size_t line_number, const std::vector<std::string>& fields) {
    // A line without exactly four fields gets the end iterator, the same result as an unknown
    // name, so one test below covers both.
    const auto name = fields.size() == 4
                          ? std::find(std::begin(kPhraseFeatureNames),
                                      std::end(kPhraseFeatureNames), fields[2])
                          : std::end(kPhraseFeatureNames);
    const std::optional<float> value =
        fields.size() == 4 ? ParseFloat(fields[3]) : std::nullopt;
    if (name == std::end(kPhraseFeatureNames) || !value.has_value()) {
      return absl::InvalidArgumentError(absl::StrCat(
          "phrase feature line ", line_number, ": not \"source<TAB>target<TAB>name<TAB>value\" "
          "with a name of ", absl::StrJoin(kPhraseFeatureNames, ", "), " and a number"));
    }
    const auto it = indices.find(key(fields[0], fields[1]));
    // The line's form has been checked by now, so a malformed line fails even if its pair lies
    // outside the range.
    if (it == indices.end()) return absl::OkStatus();
    const size_t k = static_cast<size_t>(name - std::begin(kPhraseFeatureNames));
    for (const size_t index : it->second) {
      // A pair gets its slot when a line first names it, so the result follows the feature lines
      // and not the order of `pairs`.
      const auto [at, added] = position.try_emplace(index, featured.size());
      if (added) {
        featured.push_back({index, {}});
        featured.back().values.fill(kUnset);
      }
      float& v = featured[at->second].values[k];
      // Starting from infinity, the first value always replaces the mark and later ones only lower
      // it. A start of 0 would swallow positive values: min(0, 1.5) is 0.
      v = std::min(v, *value);
    }
    return absl::OkStatus();
  });
  if (!read.ok()) return read;
  for (FeaturedPair& pair : featured) {
    // Features that no line gave become 0 and so add nothing in FoldedCost: a pair with only
    // evidence -2 ends as {0, 0, -2, 0}.
    for (float& v : pair.values) v = v == kUnset ? 0 : v;
  }
  return featured;
}

// Splits "evidence_weight=0.2,beam=20" into a weight of 0.2 for evidence and a remaining spec of
// "beam=20". The spec is rewritten only at the end, because the items are views into it, so an
// error leaves it untouched.
absl::StatusOr<PhraseFeatureValues> TakePhraseWeights(std::string* spec) {
  PhraseFeatureValues weights{};
  std::vector<std::string> kept;
  for (absl::string_view item : absl::StrSplit(*spec, ',', absl::SkipEmpty())) {
    const size_t eq = item.find('=');
    const absl::string_view key = item.substr(0, eq);
    const auto name = std::find_if(std::begin(kPhraseFeatureNames), std::end(kPhraseFeatureNames),
                                   [&](const char* n) { return key == absl::StrCat(n, "_weight"); });
    // A weight's name without '=' stays in the spec, where DecoderOptionsMessage reports it.
    if (name == std::end(kPhraseFeatureNames) || eq == absl::string_view::npos) {
      kept.emplace_back(item);
      continue;
    }
    const absl::string_view text = item.substr(eq + 1);
    const std::optional<float> weight = ParseFloat(std::string_view(text.data(), text.size()));
    if (!weight.has_value()) {
      return absl::InvalidArgumentError(absl::StrCat("bad value for ", key, ": ", text));
    }
    weights[static_cast<size_t>(name - std::begin(kPhraseFeatureNames))] = *weight;
  }
  *spec = absl::StrJoin(kept, ",");
  return weights;
}

uint32_t FoldedCost(uint32_t cost, const PhraseFeatureValues& values,
                    const PhraseFeatureValues& weights) {
  // The integer cost goes back to a negative log, because the features are in that unit. A cost
  // worth 2.0 with lexical_forward 1.5 at weight 0.2 and evidence -2 at 0.1 becomes 2.0 + 0.3 -
  // 0.2 = 2.1. Negative terms can take the sum below 0 before it is converted.
  double neg_log_prob = cost / static_cast<double>(dict_writer::kCostUnitsPerScore);
  for (size_t k = 0; k < values.size(); ++k) neg_log_prob += double{weights[k]} * values[k];
  return dict_writer::CostFromNegLogProb(neg_log_prob);
}

std::vector<std::string> ModelTokens(std::string_view line) {
  // The case must survive here, since TextLanguageModel lets TrueCase decide from it afterwards.
  return phrase_table::TrainingWords(line, /*lower=*/false);
}

absl::StatusOr<std::string> TextLanguageModel(std::string_view text, int order) {
  if (order < 1 || order > 5) return absl::InvalidArgumentError("model order outside 1..5");
  nlp::FingerprintVocabInfoProtocol info;
  info.set_fingerprinting_function("Thumbprint");
  const nlp::WordIdSimpleFingerprintMap ids(info.SerializeAsString());
  // Counts of n-grams and of histories (an n-gram followed by a token).
  std::map<std::vector<uint32_t>, uint64_t> counts, histories;
  uint64_t tokens = 0;
  // The decoder looks its targets up as they are written ("Dios", "y"): a sentence's first
  // word takes the case the text gives it elsewhere.
  std::vector<std::vector<std::string>> lines;
  for (absl::string_view line : absl::StrSplit(lexora::AsAbsl(text), '\n')) {
    lines.push_back(ModelTokens(std::string_view(line.data(), line.size())));
  }
  // Runs over all lines at once and before any counting, because a word's case is judged from the
  // rest of the text and ids differ by case.
  phrase_table::TrueCase(&lines, /*lower_unattested=*/true);
  for (const std::vector<std::string>& words : lines) {
    if (words.empty()) continue;
    std::vector<uint32_t> sentence = {nlp::kSentenceStartId};
    for (const std::string& w : words) sentence.push_back(ids.WordToId(std::string_view(w)));
    sentence.push_back(nlp::kSentenceEndId);
    // Starts at 1, so the sentence start is never predicted and serves only as history. The line
    // "a b" adds three tokens: a, b and the sentence end.
    for (size_t end = 1; end < sentence.size(); ++end) {
      ++tokens;
      // The bound end + 1 keeps an n-gram from reaching back past the sentence start: at the first
      // word only n = 1 and n = 2 exist.
      for (size_t n = 1; n <= static_cast<size_t>(order) && n <= end + 1; ++n) {
        const std::vector<uint32_t> gram(sentence.begin() + (end + 1 - n),
                                         sentence.begin() + end + 1);
        ++counts[gram];
        // Histories need their own counts: the sentence start alone is never counted as an n-gram,
        // yet it is the history of every first word.
        if (n > 1) ++histories[std::vector<uint32_t>(gram.begin(), gram.end() - 1)];
      }
    }
  }
  if (tokens == 0) return absl::InvalidArgumentError("the model's text has no words");
  std::map<std::vector<uint32_t>, float> ngrams;
  std::vector<float> max_score(static_cast<size_t>(order), 0.0f);
  int longest = 1;
  for (const auto& [gram, count] : counts) {
    // The lookup can't fail, as each longer n-gram was counted together with its history. For the
    // lines "a b" and "a c", "a" occurs 2 times in 6 tokens and scores ln 3, about 1.10, while "b"
    // after "a" is 1 of 2 and scores ln 2, about 0.69.
    const double total =
        gram.size() == 1 ? static_cast<double>(tokens)
                         : static_cast<double>(histories.at({gram.begin(), gram.end() - 1}));
    const float score = static_cast<float>(-std::log(static_cast<double>(count) / total));
    ngrams[gram] = score;
    max_score[gram.size() - 1] = std::max(max_score[gram.size() - 1], score);
    longest = std::max(longest, static_cast<int>(gram.size()));
  }
  approx_writer::LanguageModelOptions options;
  // Must agree with CheckLanguageModelImage, which accepts only sizes that are a multiple of 8.
  options.padding_factor = 8;
  // The longest n-gram found, which can be below `order`: one-word lines give at most 3, even when
  // 5 is asked for. The bit widths and maximum values hold one entry for each order up to it.
  options.metadata.maxorder = longest;
  options.metadata.nbits.assign(static_cast<size_t>(longest),
                                approx_writer::kLanguageModelScoreBits);
  for (int k = 0; k < longest; ++k) {
    const float m = max_score[static_cast<size_t>(k)];
    // An order whose n-grams are all certain has a highest score of 0; 1 is stored instead, so
    // each maximum is above 0.
    options.metadata.maxvalue.push_back(m > 0 ? m : 1.0f);
  }
  options.map.direction = 1;  // the model is read last word first
  std::optional<std::string> image = approx_writer::WriteLanguageModel(ngrams, options);
  if (!image.has_value()) return absl::InternalError("the language-model writer failed");
  return *std::move(image);
}

absl::Status CheckLanguageModelImage(std::string_view image) {
  if (image.size() < 8 || image.substr(0, 8) != kModelMagic || image.size() % 8 != 0) {
    return absl::InvalidArgumentError(
        "not a language-model image written with padding 8 (\"SANDOM00\", a multiple of 8 "
        "bytes)");
  }
  return absl::OkStatus();
}

absl::Status CheckDecoderOptionsFitModel(std::string_view options, std::string_view image) {
  glossight::DecoderOptions message;
  if (!message.ParseFromArray(options.data(), static_cast<int>(options.size()))) {
    return absl::InvalidArgumentError("decoder options that do not parse");
  }
  // The image's header: magic, subtype, the metadata's size, then the metadata.
  uint64_t size = 0;
  // The size is copied out of bytes 16 to 23 because the view's data need not be aligned for a
  // 64-bit read.
  if (image.size() >= 24) std::memcpy(&size, image.data() + 16, sizeof(size));
  ProdLMMetaData metadata;
  // The length test must come before the subtraction, which would wrap around for an image under
  // 24 bytes. An image of 100 bytes can hold at most 76 of metadata. The INT32_MAX limit protects
  // the cast to int.
  if (image.size() < 24 || size > image.size() - 24 || size > INT32_MAX ||
      !metadata.ParseFromArray(image.data() + 24, static_cast<int>(size))) {
    return absl::InvalidArgumentError("a language-model image without readable metadata");
  }
  for (const glossight::DecoderModeOptions& mode : message.mode_options()) {
    // The loader refuses a decoder that asks the model for longer n-grams than it holds.
    if (mode.ngram_order() > metadata.maxorder()) {
      return absl::InvalidArgumentError(
          absl::StrCat("decoder option ngram_order=", mode.ngram_order(),
                       " is above the language model's order ", metadata.maxorder()));
    }
  }
  return absl::OkStatus();
}

absl::StatusOr<std::string> DecoderOptionsMessage(std::string_view from, std::string_view to,
                                                  std::string_view spec, bool with_model) {
  i18n::languages::Language src, trg;
  if (!::LanguageFromCode(from, &src) || !::LanguageFromCode(to, &trg)) {
    return absl::InvalidArgumentError(absl::StrCat("no decoder language for ", lexora::AsAbsl(from),
                                                   " => ", lexora::AsAbsl(to)));
  }
  glossight::DecoderOptions options;
  options.set_src_lang(src);
  options.set_trg_lang(trg);
  glossight::DecoderModeOptions* mode = options.add_mode_options();
  mode->set_mode(glossight::TEXT);
  mode->set_pt_weight(1.0f);
  // Held apart from the message because the weights form a repeated field: they are added once at
  // the end, after the spec has had its chance to replace them.
  std::vector<float> lm_weight = {-1.0f, -0.5f, -5.0f};
  mode->set_ngram_order(3);
  mode->set_jump_width(0);
  mode->set_beamsize_cardinality(10);
  mode->set_beamsize_coverage(10);
  mode->set_preproc_todo("upp");
  // The defaults are already set, so an item overrides its default, and a key given twice keeps
  // the last value.
  for (absl::string_view item : absl::StrSplit(lexora::AsAbsl(spec), ',', absl::SkipEmpty())) {
    const size_t eq = item.find('=');
    const std::string key(item.substr(0, eq));
    const std::string value(eq == absl::string_view::npos ? "" : item.substr(eq + 1));
    const auto bad = [&] {
      return absl::InvalidArgumentError(absl::StrCat("decoder option \"", item, "\""));
    };
    if (eq == absl::string_view::npos) return bad();
    const std::optional<float> f = ParseFloat(value);
    uint32_t n = 0;
    // Both readings of the value are tried up front, and each key tests the one it needs. The
    // upper limit also keeps a count within a signed 32-bit field.
    const bool is_count = absl::SimpleAtoi(value, &n) && n <= 1'000'000;
    if (key == "pt_weight" || key == "monotone_weight" || key == "word_weight") {
      if (!f.has_value()) return bad();
      key == "pt_weight"         ? mode->set_pt_weight(*f)
      : key == "monotone_weight" ? mode->set_monotone_weight(*f)
                                 : mode->set_word_count_weight(*f);
    } else if (key == "lm_weight") {
      // The parts are separated by ':' because ',' already separates items. Exactly three are
      // needed, so "-1:-0.5" is refused.
      const std::vector<std::string> parts = absl::StrSplit(value, ':');
      if (parts.size() != 3) return bad();
      for (size_t k = 0; k < 3; ++k) {
        const std::optional<float> w = ParseFloat(parts[k]);
        if (!w.has_value()) return bad();
        lm_weight[k] = *w;
      }
    } else if (key == "ngram_order") {
      if (!is_count || n < 1 || n > 5) return bad();
      mode->set_ngram_order(static_cast<int32_t>(n));
    } else if (key == "jump_width") {
      if (!is_count) return bad();
      mode->set_jump_width(n);
    } else if (key == "beam" || key == "coverage_beam") {
      // A beam of 0 is refused, while a jump_width of 0 is valid and is the default.
      if (!is_count || n == 0) return bad();
      key == "beam" ? mode->set_beamsize_cardinality(n) : mode->set_beamsize_coverage(n);
    } else if (key == "preproc") {
      mode->set_preproc_todo(value);
    } else {
      return bad();
    }
  }
  // Without a model no weight is written, though an lm_weight in the spec has still been checked.
  if (with_model) {
    for (const float w : lm_weight) mode->add_lm_weight(w);
  }
  return options.SerializeAsString();
}

}  // namespace lexora::package_builder
