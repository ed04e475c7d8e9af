/*
 * Splits contractions, elisions and possessives within a token, and emoticons off its end.
 * Initialize must run before Tokenize: for one step it compiles the patterns and loads the word
 * list, for the other it collects the characters that occur in emoticons. Tokenize then only reads
 * that state. Both steps put a space into a copy of the text, append the pieces, and mark as fixed
 * those that later steps must leave alone.
 */
#include "nlp/preproc/upp2/universal_preproc_contractions.h"

#include <algorithm>
#include <string>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/strings.h"
#include "nlp/ostrel/nlp/languages.h"
#include "nlp/preproc/upp2/re2_util.h"
#include "nlp/preproc/upp2/step_util.h"

namespace nlp::universal_preprocessor {
namespace {

constexpr char kSkipContractionList[] = "skip_contraction_list";

// Whether `spaced` with its spaces taken out is `plain`.
bool SameAsideFromSpaces(std::string_view spaced, std::string_view plain) {
  size_t matched = 0;
  for (const char c : spaced) {
    if (c == ' ') continue;
    if (matched == plain.size() || plain[matched] != c) return false;
    ++matched;
  }
  return matched == plain.size();
}

// Adds the closing quote, so `message` has to end with the opening one.
absl::Status QuotedError(std::string_view message, std::string_view text) {
  return absl::InvalidArgumentError(
      absl::StrCat(lexora::AsAbsl(message), lexora::AsAbsl(text), "'"));
}

}  // namespace

// Each row must pass the checks of LoadContractionList; one bad row makes Initialize fail unless
// the list is skipped.
const char UniversalPreprocContractions::kContractionList[] =
    "\n"
    "# English contractions and how they are separated.\n"
    "#\n"
    "# Tab-separated values, one row per contraction:\n"
    "#   language name, the contracted token, the separated token.\n"
    "# The two tokens must be the same text apart from white space,\n"
    "# and the separated one holds exactly one space:\n"
    "# before a final n't or nt where the token ends with one,\n"
    "# otherwise before the apostrophe.\n"
    "# Letter case does not matter; the token keeps its own case.\n"
    "#\n"
    "\n"
    "ENGLISH\ti'm\ti 'm\n"
    "ENGLISH\tyou're\tyou 're\n"
    "ENGLISH\twe're\twe 're\n"
    "ENGLISH\ti'd\ti 'd\n"
    "ENGLISH\the'd\the 'd\n"
    "ENGLISH\tshe'd\tshe 'd\n"
    "ENGLISH\tthey'd\tthey 'd\n"
    "ENGLISH\twe'd\twe 'd\n"
    "ENGLISH\tyou'd\tyou 'd\n"
    "ENGLISH\ti've\ti 've\n"
    "ENGLISH\tyou've\tyou 've\n"
    "ENGLISH\tcould've\tcould 've\n"
    "ENGLISH\tmight've\tmight 've\n"
    "ENGLISH\tmightn't\tmight n't\n"
    "ENGLISH\tshould've\tshould 've\n"
    "ENGLISH\tthey're\tthey 're\n"
    "ENGLISH\twe've\twe 've\n"
    "ENGLISH\tthey've\tthey 've\n"
    "ENGLISH\twho've\twho 've\n"
    "ENGLISH\ti'll\ti 'll\n"
    "ENGLISH\tyou'll\tyou 'll\n"
    "ENGLISH\the'll\the 'll\n"
    "ENGLISH\tshe'll\tshe 'll\n"
    "ENGLISH\tit'll\tit 'll\n"
    "ENGLISH\twe'll\twe 'll\n"
    "ENGLISH\tthey'll\tthey 'll\n"
    "ENGLISH\twhat'll\twhat 'll\n"
    "ENGLISH\tthat'll\tthat 'll\n"
    "ENGLISH\tthis'll\tthis 'll\n"
    "ENGLISH\twho'll\twho 'll\n"
    "ENGLISH\taren't\tare n't\n"
    "ENGLISH\tarent\tare nt\n"
    "ENGLISH\tcan't\tca n't\n"
    "ENGLISH\tcannot\tcan not\n"
    "ENGLISH\tcouldn't\tcould n't\n"
    "ENGLISH\tdidn't\tdid n't\n"
    "ENGLISH\tdidnt\tdid nt\n"
    "ENGLISH\tdon't\tdo n't\n"
    "ENGLISH\tdont\tdo nt\n"
    "ENGLISH\tdoesn't\tdoes n't\n"
    "ENGLISH\tdoesnt\tdoes nt\n"
    "ENGLISH\thadn't\thad n't\n"
    "ENGLISH\thadnt\thad nt\n"
    "ENGLISH\thasn't\thas n't\n"
    "ENGLISH\thasnt\thas nt\n"
    "ENGLISH\thaven't\thave n't\n"
    "ENGLISH\thavent\thave nt\n"
    "ENGLISH\tisn't\tis n't\n"
    "ENGLISH\tisnt\tis nt\n"
    "ENGLISH\tneedn't\tneed n't\n"
    "ENGLISH\tneednt\tneed nt\n"
    "ENGLISH\tain't\tai n't\n"
    "ENGLISH\taint\tai nt\n"
    "ENGLISH\tshouldn't\tshould n't\n"
    "ENGLISH\tshouldnt\tshould nt\n"
    "ENGLISH\twasn't\twas n't\n"
    "ENGLISH\twasnt\twas nt\n"
    "ENGLISH\tweren't\twere n't\n"
    "ENGLISH\twerent\twere nt\n"
    "ENGLISH\twouldn't\twould n't\n"
    "ENGLISH\twouldnt\twould nt\n"
    "ENGLISH\tmustn't\tmust n't\n"
    "ENGLISH\tmustnt\tmust nt\n"
    "ENGLISH\twould've\twould 've\n"
    "ENGLISH\twon't\two n't\n"
    "ENGLISH\tshan't\tsha n't\n"
    "ENGLISH\tthere'll\tthere 'll\n"
    "ENGLISH\tthere're\tthere 're\n"
    "ENGLISH\twho'd\twho 'd\n"
    "ENGLISH\twho're\twho 're\n"
    "ENGLISH\tit'd\tit 'd\n"
    "ENGLISH\tthere'd\tthere 'd\n"
    "ENGLISH\tthere've\tthere 've\n"
    "ENGLISH\tthat'd\tthat 'd\n"
    "\n";

// Folds ASCII case, so CAN'T and can't are one key: neither is less than the other. Bytes compare
// as unsigned, which puts non-ASCII text after ASCII whether or not char is signed.
bool UniversalPreprocContractions::ContractionComparator::operator()(const std::string& a,
                                                                     const std::string& b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char x = absl::ascii_tolower(static_cast<unsigned char>(a[i]));
    const char y = absl::ascii_tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

absl::Status UniversalPreprocContractions::Initialize(std::string_view options) {
  auto parsed = step_util::ParseStepOptions(options);
  if (!parsed.ok()) return parsed.status();
  bool skip_contraction_list = false;
  for (const auto& [key, value] : *parsed) {
    if (key != kSkipContractionList) return QuotedError("unknown argument: '", key);
    if (!absl::SimpleAtob(value, &skip_contraction_list)) {
      return QuotedError("Could not parse bool '", value);
    }
  }
  // Needs white space before the d or l, so an apostrophe later in a word does not count as an
  // elision. The second group stops at a hyphen or a space.
  if (absl::Status status = re2_util::Compile(R"re(\s([dDlL]')([^- ]+))re", &elision_);
      !status.ok()) {
    return status;
  }
  // Needs at least one character before 's, so a bare 's is not split, and white space after it,
  // which Tokenize supplies by adding a space.
  if (absl::Status status = re2_util::Compile(R"re(([^- ]+)('[sS]\s))re", &possessive_);
      !status.ok()) {
    return status;
  }
  if (skip_contraction_list) {
    contractions_.clear();
    return absl::OkStatus();
  }
  return LoadContractionList();
}

absl::Status UniversalPreprocContractions::LoadContractionList() {
  return LoadContractionList(kContractionList);
}

// Clears the map, then fills it row by row. On an error the rows before the bad one stay, so the
// contents are complete only when the status is OK.
absl::Status UniversalPreprocContractions::LoadContractionList(std::string_view list) {
  contractions_.clear();
  // Lines and fields are cut by hand and the separated form is checked in place: the
  // general splitter and replacer were half of the compiled-in list's load.
  for (std::string_view rest = list; !rest.empty();) {
    const std::string_view line = lexora::NextField(&rest, '\n');
    if (line.empty() || line[0] == '#') continue;
    if (std::count(line.begin(), line.end(), '\t') != 2) {
      return QuotedError("Expected exactly 3 entries in '", line);
    }
    std::string_view fields_left = line;
    // Braced initialisers are evaluated left to right, so both NextField calls have moved
    // `fields_left` on before it is read as the third field.
    const std::string_view fields[3] = {lexora::NextField(&fields_left, '\t'),
                                        lexora::NextField(&fields_left, '\t'), fields_left};
    i18n::languages::Language language = i18n::languages::UNKNOWN_LANGUAGE;
    if (!ostrel_nlp::Languages::LanguageFromCodeOrName(fields[0], &language)) {
      return QuotedError("Unable to parse language code: '", fields[0]);
    }
    const std::string_view token = fields[1];
    const std::string_view separated = fields[2];
    if (!SameAsideFromSpaces(separated, token)) {
      std::string joined(separated);
      joined.erase(std::remove(joined.begin(), joined.end(), ' '), joined.end());
      return absl::InvalidArgumentError(absl::StrCat(
          "The expanded contraction must be identical to the original aside from the added "
          "space: '",
          lexora::AsAbsl(token), "' != '", joined, "'"));
    }
    // Tokenize cuts at the first space, so exactly one is required; after the comparison above, it
    // cannot lie beyond the token's length.
    if (std::count(separated.begin(), separated.end(), ' ') != 1) {
      return QuotedError("The expanded contraction can only contain one space: '", separated);
    }
    // The key is the token without its language, so the same word listed for a second language is
    // a duplicate too.
    if (!contractions_
             .emplace(std::string(token), ContractionEntry{language, std::string(separated)})
             .second) {
      return QuotedError("Duplicate entry found: '", line);
    }
  }
  return absl::OkStatus();
}

// A listed token is split by its row and done. Otherwise an elision is cut off the front, then a
// possessive off the last piece: l'hotel's gives l', hotel and 's, with the first and last fixed.
// With no match `new_tokens` stays empty.
void UniversalPreprocContractions::Tokenize(i18n::languages::Language /*language*/,
                                            const std::list<Token>& /*tokens*/,
                                            const std::list<Token>::const_iterator& current,
                                            std::vector<Token>* new_tokens) const {
  const std::string& text = current->text;
  if (const auto it = contractions_.find(text); it != contractions_.end()) {
    // The token keeps its own letters; only the place of the space comes from the list.
    const size_t at = it->second.separated.find(' ');
    if (at == std::string::npos || at > text.size()) return;  // the loader refuses such rows
    const absl::string_view word(text);
    // For CAN'T the row 'ca n't' gives a cut at 2, hence CA and N'T.
    step_util::AppendPieces(absl::StrCat(word.substr(0, at), " ", word.substr(at)), new_tokens);
    for (Token& piece : *new_tokens) piece.is_fixed = true;
    return;
  }
  // Both patterns need an apostrophe, so other tokens skip the regex work.
  if (text.find('\'') == std::string::npos) return;
  // The leading space lets the elision pattern apply at the start of the token only.
  std::string spaced = absl::StrCat(" ", text);
  if (re2_util::Replace(&spaced, *elision_, "\\1 \\2")) {
    step_util::AppendPieces(spaced, new_tokens);
    if (!new_tokens->empty()) new_tokens->front().is_fixed = true;
  }
  std::string word = absl::StrCat(new_tokens->empty() ? text : new_tokens->back().text, " ");
  if (re2_util::Replace(&word, *possessive_, "\\1 \\2")) {
    // The last piece is appended again in parts; leaving it in would double its text, and the
    // pieces would no longer add up to the token.
    if (!new_tokens->empty()) new_tokens->pop_back();
    step_util::AppendPieces(word, new_tokens);
    new_tokens->back().is_fixed = true;
  }
}

// The first entry that ends the token wins. No entry here is the end of another; if one were
// added, as ;) is the end of (^_^;), the longer one would have to come first.
const std::vector<std::string> UniversalPreprocEmoticons::kEmoticonStrings = {
    ":-)", ":-(", ":-p", ":-P", ";-)", ";-(", ";-p", ";-P", ";-D", ":)", ":(", "(^_^)", "(^_^;)",
};

// Collects each character once as a quick filter for Tokenize; clearing first lets a repeated call
// give the same set.
absl::Status UniversalPreprocEmoticons::Initialize(std::string_view /*options*/) {
  emoticon_characters_.clear();
  for (const std::string& emoticon : kEmoticonStrings) {
    for (const char c : emoticon) {
      if (emoticon_characters_.find(c) == std::string::npos) emoticon_characters_.push_back(c);
    }
  }
  return absl::OkStatus();
}

void UniversalPreprocEmoticons::Tokenize(i18n::languages::Language /*language*/,
                                         const std::list<Token>& /*tokens*/,
                                         const std::list<Token>::const_iterator& current,
                                         std::vector<Token>* new_tokens) const {
  const std::string& text = current->text;
  // A token with none of these characters cannot end in an emoticon. The set is empty until
  // Initialize has run, and until then no token gets past this line.
  if (text.empty() || text.find_first_of(emoticon_characters_) == std::string::npos) return;
  for (const std::string& emoticon : kEmoticonStrings) {
    if (!absl::EndsWith(text, emoticon)) continue;
    // hi:) becomes hi and :). A token that is just :) gives a single piece, which the caller
    // freezes. Of several emoticons in a row, only the last is cut off.
    step_util::AppendPieces(
        absl::StrCat(absl::string_view(text).substr(0, text.size() - emoticon.size()), " ",
                     emoticon),
        new_tokens);
    new_tokens->back().is_fixed = true;
    return;
  }
}

// The class name is the part of a specification before "/", so renaming a class breaks the
// specifications that use it.
REGISTER_NLP_COMPONENT(UniversalPreprocComponent, UniversalPreprocContractions);
REGISTER_NLP_COMPONENT(UniversalPreprocComponent, UniversalPreprocEmoticons);

}  // namespace nlp::universal_preprocessor
