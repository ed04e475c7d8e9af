/*
 * Splits compound words into their parts by finding the cheapest chain of vocabulary pieces that
 * covers the word. Construction builds one scorer per language plus a set of exception
 * fingerprints, and lookups only read them. Split maps the word, checks the exceptions, cuts off a
 * separable prefix and suffix, runs a shortest-path search over the characters of the rest, then
 * walks back through it to collect parts, joints and lemmas and to restore letter case.
 * SplitAndReplace applies this to each word of a tab-separated text.
 */
#include "nlp/morphology/compound_splitting/compound_splitter.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "i18n/languages/internal/languages.h"
#include "unicode/uchar.h"
#include "unicode/utf8.h"
#include "util/hash/hash.h"

namespace nlp {
namespace {

using i18n::languages::Language;

// Upper bound on the characters in one part. It caps the inner search loop even if the vocabulary
// reports longer words.
constexpr int kMaxPartCharacters = 50;

// The best known way to reach a character position: where its last part starts and the variant
// text chosen for that part. A previous of -1 means no part ends here, which also holds for
// position 0.
struct BackPointer {
  int32_t previous = -1;
  std::string part;
};

enum class WordCase { kNoCase, kAllLower, kAllUpper, kFirstCapital, kMixed };

// Classifies by cased letters alone, so digits and punctuation do not count: "Haus" is
// kFirstCapital, "hAus" and "HAus" are kMixed, "123" is kNoCase. A single capital such as "A"
// counts as kAllUpper.
WordCase GetWordCase(std::string_view word) {
  // 'l' lower, 'u' upper (title counts as upper among the first two cased letters).
  std::vector<char> cased;
  const int32_t length = static_cast<int32_t>(word.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(word.data(), i, length, c);
    // Malformed UTF-8 is skipped one byte at a time from where it began, so a valid character
    // right after a bad byte is still seen.
    if (c < 0) {
      i = start + 1;
      continue;
    }
    if (u_islower(c)) {
      cased.push_back('l');
    } else if (u_isupper(c)) {
      cased.push_back('u');
    } else if (u_istitle(c) && cased.size() < 2) {
      cased.push_back('u');
    }
  }
  if (cased.empty()) return WordCase::kNoCase;
  if (cased.size() == 1) return cased[0] == 'l' ? WordCase::kAllLower : WordCase::kAllUpper;
  if (cased[0] == 'l' && cased[1] == 'u') return WordCase::kMixed;
  // Looks from the third cased letter on. The size checks above guarantee at least two entries, so
  // begin() + 2 is valid.
  const auto later = [&](char kind) {
    return std::find(cased.begin() + 2, cased.end(), kind) != cased.end();
  };
  if (cased[1] == 'u') return later('l') ? WordCase::kMixed : WordCase::kAllUpper;
  if (later('u')) return WordCase::kMixed;
  return cased[0] == 'l' ? WordCase::kAllLower : WordCase::kFirstCapital;
}

bool StartsWithUpperCaseLetter(std::string_view word) {
  if (word.empty()) return false;
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(word.data(), i, static_cast<int32_t>(word.size()), c);
  return c >= 0 && u_isupper(c);
}

// An unknown code stops the process, so the overloads taking a code need a valid one; even
// IsSupportedLanguage does not answer false for it.
Language LanguageOfCode(std::string_view code) {
  Language language;
  LX_CHECK(LanguageFromCode(code, &language)) << "Could not get Language enum from code: " << code;
  return language;
}

}  // namespace

// The mapper has to exist before CreateScorers runs, because each scorer is handed a raw pointer
// to it.
CompoundSplitter::CompoundSplitter(const CompoundVocabularies& vocabularies)
    : word_mapper_(std::make_unique<WordMapper>(kWordMapperSpec)) {
  CreateScorers(vocabularies);
}

// Stops the process. GetSingletonCompoundSplitter uses this constructor, so it ends here as well.
CompoundSplitter::CompoundSplitter() {
  LX_LOG(FATAL) << "Not supported for mobile applications";
}

const CompoundSplitter& GetSingletonCompoundSplitter() {
  static const CompoundSplitter* const splitter = new CompoundSplitter();
  return *splitter;
}

absl::Status CompoundSplitter::CheckModel(const CompoundVocabularies& vocabularies) {
  absl::flat_hash_set<int32_t> languages;
  for (const CompoundVocabulary& vocabulary : vocabularies.vocabularies()) {
    if (!languages.insert(vocabulary.language()).second) {
      return absl::InvalidArgumentError(
          absl::StrCat("Compound vocabulary language ", vocabulary.language(), " given twice"));
    }
    if (absl::Status status = CSMorphology::CheckMorphemes(vocabulary.morphemes());
        !status.ok()) {
      return status;
    }
  }
  return absl::OkStatus();
}

// Reports bad vocabularies as a status. Calling the constructor directly skips CheckModel, and a
// repeated language then hits the fatal check in CreateScorers.
absl::StatusOr<std::unique_ptr<CompoundSplitter>> CompoundSplitter::Create(
    const CompoundVocabularies& vocabularies) {
  if (absl::Status status = CheckModel(vocabularies); !status.ok()) return status;
  return std::make_unique<CompoundSplitter>(vocabularies);
}

void CompoundSplitter::CreateScorers(const CompoundVocabularies& vocabularies) {
  for (const CompoundVocabulary& vocab : vocabularies.vocabularies()) {
    const Language language = static_cast<Language>(vocab.language());
    LX_VLOG(1) << "Add vocab for: " << LanguageName(language) << "\t"
               << vocab.hashed_words_size();
    // Only the low 32 bits are kept. Split must cut its fingerprint the same way, or no exception
    // would match.
    for (const uint64_t value : vocab.exception_fingerprints()) {
      exceptions_.emplace(language, static_cast<uint32_t>(value));
    }
    LX_CHECK(scorers_
                 .emplace(language, std::make_unique<CompoundSplitterScorer>(
                                        vocab, word_mapper_.get()))
                 .second);
  }
}

bool CompoundSplitter::IsSupportedLanguage(std::string_view code) const {
  return IsSupportedLanguage(LanguageOfCode(code));
}

// The scorer stays owned by the splitter, so the reference must not outlive it. An unsupported
// language is fatal here, unlike in Split.
const CompoundSplitterScorer& CompoundSplitter::GetScorer(Language language) const {
  const auto it = scorers_.find(language);
  LX_CHECK(it != scorers_.end());
  return *it->second;
}

bool CompoundSplitter::Split(std::string_view word, Language language,
                             std::vector<std::string>* parts) const {
  // Split writes to lemmas without a null check, so this overload passes a throwaway vector.
  std::vector<std::string> lemmas;
  return Split(word, language, CompoundSplitterOptions(), parts, &lemmas, nullptr);
}

bool CompoundSplitter::Split(std::string_view word, std::string_view code,
                             std::vector<std::string>* parts) const {
  return Split(word, LanguageOfCode(code), parts);
}

// Returns false for an unsupported language, an exception, a word that is too short or one that
// cannot be covered. True may come with empty parts: the word is known but stays whole. Lemmas are
// filled only when the search cuts the core into several parts; joints may be null.
bool CompoundSplitter::Split(std::string_view word, Language language,
                             const CompoundSplitterOptions& options,
                             std::vector<std::string>* parts, std::vector<std::string>* lemmas,
                             std::vector<std::string>* joints) const {
  parts->clear();
  if (joints != nullptr) joints->clear();
  const auto found = scorers_.find(language);
  if (found == scorers_.end()) {
    LX_VLOG(1) << "Unsupported language " << LanguageName(language);
    return false;
  }
  const std::string mapped = word_mapper_->MapWord(language, word);
  const uint32_t fingerprint = static_cast<uint32_t>(FingerprintInterleavedImplementation(mapped));
  LX_VLOG(5) << "HASH: " << mapped << "\t" << fingerprint;
  if (exceptions_.contains(std::make_pair(language, fingerprint))) {
    LX_VLOG(1) << "Word " << word << " found in exception list";
    return false;
  }
  const CompoundSplitterScorer& scorer = *found->second;

  // Affixes are matched on the word as given, before mapping. The suffix is sought in what the
  // prefix leaves, so the two cannot overlap.
  const auto [prefix, prefix_replacement] = scorer.GetLongestSeparablePrefix(word);
  const std::string_view rest = word.substr(prefix.size());
  const auto [suffix, suffix_replacement] = scorer.GetLongestSeparableSuffix(rest);
  const std::string core =
      word_mapper_->MapWord(language, rest.substr(0, rest.size() - suffix.size()));
  LX_VLOG(1) << "SEPARABLE PREFIX: " << prefix << " " << prefix_replacement;
  LX_VLOG(1) << "SEPARABLE SUFFIX: " << suffix << " " << suffix_replacement;
  LX_VLOG(1) << "Preprocessed input text: " << core;

  // Positions below count characters, not bytes, so a cut never falls inside a multi-byte
  // character.
  const std::vector<std::string> c = SplitUtf8Characters(core);
  const int n = static_cast<int>(c.size());
  const bool no_affix = prefix.empty() && suffix.empty();
  // A split needs two parts of minimal length: with a minimum of 3, five characters are too few. A
  // word with an affix goes on, since the affix already separates something.
  if (n < 2 * static_cast<int64_t>(scorer.minimal_word_length()) && no_affix) {
    LX_VLOG(1) << "CS WORD TOO SHORT";
    return false;
  }

  // cost[i] is the cheapest way to cover the first i characters, with kCompoundNoCost meaning
  // unreachable.
  std::vector<double> cost(n + 1, kCompoundNoCost);
  std::vector<BackPointer> back(n + 1);
  cost[0] = 0;
  const int max_part = std::clamp(scorer.vocabulary().GetMaximalWordLength(), 0, kMaxPartCharacters);
  std::vector<CSVariant> variants;
  // Parts only lead forward, so cost[start] is final once start is visited. With ten characters,
  // parts 0-4 at cost 2 and 4-10 at cost 3 give cost[10] = 5, which beats a whole-word cost of 6.
  for (int start = 0; start < n; ++start) {
    if (!(cost[start] < kCompoundNoCost)) continue;
    std::string candidate;
    // Looks only at the last part of the cheapest path to start; dearer paths to the same position
    // are not remembered.
    const bool previous_is_joint = scorer.HasJointMorpheme(back[start].part);
    for (int end = start + 1; end <= std::min(start + max_part, n); ++end) {
      candidate += c[end - 1];
      const bool is_last = end == n;
      const bool joint_allowed = start != 0 && !is_last;
      scorer.NormalizeWord(candidate, &variants);
      for (const auto& [v, extra] : variants) {
        double p = scorer.Costs(v, joint_allowed, is_last) + extra;
        // Two joint morphemes may not follow each other, and the check below likewise keeps an end
        // morpheme from directly following a joint.
        if (joint_allowed && previous_is_joint && scorer.HasJointMorpheme(v)) p = kCompoundNoCost;
        bool accepted = p < kCompoundNoCost;
        if (is_last && scorer.HasEndMorpheme(v)) accepted = accepted && !previous_is_joint;
        // The strict comparison keeps the first candidate on a tie, which is the one with the
        // earlier start and so the longer last part.
        if (accepted && cost[start] + p < cost[end]) {
          cost[end] = cost[start] + p;
          back[end] = {start, v};
          LX_VLOG(3) << "localcosts: " << p << " " << v;
        }
      }
    }
  }

  // Here -1 means the core was not covered, 0 that one part covers it all, and a larger value that
  // there is a real split.
  const int32_t best_start = back[n].previous;
  if (best_start == -1 && no_affix) {
    LX_VLOG(1) << "CS NOTHING FOUND";
    return false;
  }
  if (best_start == 0 && no_affix) {
    LX_VLOG(1) << "CS WORD CAN BE EXPLAINED BUT NO SPLITS FOUND";
    return true;
  }
  // Also reached with an empty core, when the affixes make up the whole word. An affix without a
  // replacement is left out of the parts.
  if (best_start <= 0) {
    if (!prefix.empty() && !prefix_replacement.empty()) parts->push_back(prefix_replacement);
    if (!core.empty()) parts->push_back(core);
    if (!suffix.empty() && !suffix_replacement.empty()) parts->push_back(suffix_replacement);
    LX_VLOG(1) << "CS WORD CAN BE EXPLAINED WITH SEPARABLE AFFIXES";
    return true;
  }

  LX_VLOG(2) << "Scores for word " << word;
  std::vector<std::string> reversed;
  if (!suffix.empty() && !suffix_replacement.empty()) reversed.push_back(suffix_replacement);
  // Each previous is smaller than i, so the walk ends at 0. It yields parts last to first, which
  // is why the suffix goes in before it and the prefix after.
  for (int i = n; i != 0; i = back[i].previous) {
    LX_VLOG(2) << back[i].part << ":" << cost[i];
    reversed.push_back(back[i].part);
  }
  if (!prefix.empty() && !prefix_replacement.empty()) reversed.push_back(prefix_replacement);
  parts->assign(reversed.rbegin(), reversed.rend());

  if (parts->size() >= 3) {
    bool prev_joint = false;
    // Only inner parts can be joints. With s as a joint, the parts A, B, s, C give the joints ""
    // and "s", while A, s, B, C give just "s".
    for (size_t k = 1; k + 1 < parts->size(); ++k) {
      std::string& part = (*parts)[k];
      LX_VLOG(1) << "Compound part: " << part;
      const bool is_joint = scorer.HasJointMorpheme(part);
      if (is_joint) {
        if (options.attach_joint_morphemes) (*parts)[k - 1] += part;
        if (joints != nullptr) joints->push_back(part);
        // Emptied parts vanish in the join and split below, which also breaks a part containing
        // spaces into several.
        part.clear();
      } else if (joints != nullptr && !prev_joint) {
        joints->emplace_back();
      }
      prev_joint = is_joint;
    }
  }
  *parts = absl::StrSplit(absl::StrJoin(*parts, " "), ' ', absl::SkipEmpty());

  *lemmas = *parts;
  // Only the last part takes its lemma from the scorer; the others are their own lemmas. This runs
  // before case is restored, so lemmas keep the casing of the search.
  if (!parts->empty()) {
    std::string stem;
    uint32_t count = 0;
    scorer.HasWordUsingEndMorphemes(parts->back(), &stem, &count);
    lemmas->back() = stem;
  }

  // Case comes from the original word, since the parts come from mapped text. A first capital goes
  // to every part, not just the first.
  switch (GetWordCase(word)) {
    case WordCase::kAllLower:
      for (std::string& part : *parts) part = Utf8ToLower(part);
      break;
    case WordCase::kAllUpper:
      for (std::string& part : *parts) part = Utf8ToUpper(part);
      break;
    case WordCase::kFirstCapital:
      for (std::string& part : *parts) part = Utf8FirstToUpper(part);
      break;
    case WordCase::kMixed:
      for (std::string& part : *parts) {
        // Mixed case cannot be carried over letter by letter, so the word's first character
        // decides for all parts.
        part = StartsWithUpperCaseLetter(word) ? Utf8FirstToUpper(part) : Utf8ToLower(part);
      }
      break;
    case WordCase::kNoCase:
      LX_VLOG(1) << "Keep word " << word << " lowercased";
      break;
  }
  return true;
}

bool CompoundSplitter::SplitAndReplace(Language language, std::string* text) const {
  return SplitAndReplace(language, CompoundSplitterOptions(), text);
}

bool CompoundSplitter::SplitAndReplace(std::string_view code, std::string* text) const {
  return SplitAndReplace(LanguageOfCode(code), text);
}

// Tabs and empty fields survive, but runs of spaces within a field shrink to one even when nothing
// is split. An unsupported language leaves the text untouched.
bool CompoundSplitter::SplitAndReplace(Language language, const CompoundSplitterOptions& options,
                                       std::string* text) const {
  if (!IsSupportedLanguage(language)) return false;
  bool replaced = false;
  std::vector<std::string> fields = absl::StrSplit(*text, '\t');
  for (std::string& field : fields) {
    LX_VLOG(1) << field;
    std::vector<std::string> out;
    for (absl::string_view word : absl::StrSplit(field, ' ', absl::SkipEmpty())) {
      std::vector<std::string> parts;
      std::vector<std::string> lemmas;
      Split(std::string_view(word.data(), word.size()), language, options, &parts, &lemmas,
            nullptr);
      // Tests parts rather than Split's result, because true with no parts means the word stays as
      // it is.
      if (parts.empty()) {
        out.emplace_back(word);
      } else {
        replaced = true;
        for (std::string& part : parts) out.push_back(std::move(part));
      }
    }
    // The words are views into field, so it may be overwritten only after the loop over them has
    // ended.
    field = absl::StrJoin(out, " ");
  }
  *text = absl::StrJoin(fields, "\t");
  LX_VLOG(1) << *text;
  return replaced;
}

}  // namespace nlp
