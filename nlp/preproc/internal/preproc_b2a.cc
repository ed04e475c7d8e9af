/*
 * Replaces British spellings with American ones in English text and keeps the capitalization of
 * the word. Initialize turns the spelling list into pairs_, a sorted vector of views into the list
 * text. Tokenize and Annotate pass token texts to Replace, which looks up the lowercased form
 * there and puts the case back with the help of GetCapitalizationFromUTF8String. The look-ups are
 * binary searches, so pairs_ must stay sorted, and the text behind the views must stay in place as
 * long as they are used.
 */
#include "nlp/preproc/internal/preproc_b2a.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "i18n/languages/internal/languages.pb.h"
#include "nlp/components/component_utilities.h"
#include "nlp/preproc/internal/b2a_spelling_data.h"
#include "nlp/preproc/internal/preproc_simple_options.h"
#include "unicode/uchar.h"
#include "unicode/utf8.h"

namespace nlp {
namespace {

// Digits, punctuation and letters of scripts without case are kNone and play no part in the
// decision. Title-case letters count as upper.
enum class Case { kNone, kLower, kUpperOrTitle };

Case CaseOf(UChar32 c) {
  switch (u_charType(c)) {
    case U_LOWERCASE_LETTER:
      return Case::kLower;
    case U_UPPERCASE_LETTER:
    case U_TITLECASE_LETTER:
      return Case::kUpperOrTitle;
    default:
      return Case::kNone;
  }
}

// At most once a minute: the text comes from users, and one bad document must not flood
// the log.
bool ShouldLogIllFormed() {
  // Half the minimum is far enough back for the first call to log, yet now - last cannot overflow
  // as it would with the minimum itself.
  static std::atomic<int64_t> last_seconds{std::numeric_limits<int64_t>::min() / 2};
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  int64_t last = last_seconds.load(std::memory_order_relaxed);
  // If several threads find the minute over at the same moment, the exchange succeeds for one of
  // them, and the others return false.
  return now - last >= 60 &&
         last_seconds.compare_exchange_strong(last, now, std::memory_order_relaxed);
}

}  // namespace

// Classifies by the cased characters alone: the first two choose a candidate and the rest must
// agree with it. "Colour" starts upper, lower and gives kInitialCapital, "COLOUR" gives kAllUpper,
// and "coLour" starts as kAllLower and becomes kMixed at the "L".
Capitalization GetCapitalizationFromUTF8String(std::string_view text) {
  std::vector<Case> cases;
  bool ill_formed = false;
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c < 0) {
      ill_formed = true;
      continue;  // read as a space, which has no case
    }
    const Case kind = CaseOf(c);
    if (kind != Case::kNone) cases.push_back(kind);
  }
  if (ill_formed && ShouldLogIllFormed()) {
    LX_LOG(ERROR) << "GetCapitalizationFromUTF8String: ill-formed UTF-8 encountered";
  }
  if (cases.empty()) return Capitalization::kNoCase;
  // A single cased letter cannot tell an initial capital from all capitals; an upper one counts as
  // kAllUpper, so "3D" does too.
  if (cases.size() == 1) {
    return cases[0] == Case::kLower ? Capitalization::kAllLower : Capitalization::kAllUpper;
  }
  if (cases[0] == Case::kLower && cases[1] == Case::kUpperOrTitle) return Capitalization::kMixed;
  Capitalization result;
  if (cases[0] == Case::kUpperOrTitle) {
    result = cases[1] == Case::kUpperOrTitle ? Capitalization::kAllUpper
                                             : Capitalization::kInitialCapital;
  } else {
    result = Capitalization::kAllLower;
  }
  // After the second cased letter, all capitals allow no lower one, and the other two candidates
  // allow no upper one.
  for (size_t k = 2; k < cases.size(); ++k) {
    if (result == Capitalization::kAllUpper && cases[k] == Case::kLower) {
      return Capitalization::kMixed;
    }
    if (result != Capitalization::kAllUpper && cases[k] == Case::kUpperOrTitle) {
      return Capitalization::kMixed;
    }
  }
  return result;
}

absl::Status PreprocB2A::Initialize(std::string_view options) {
  // The compiled-in list is lowercase (B2ASpellingDataTest checks it) and outlives every
  // instance: its pairs are views into it as it stands.
  return Initialize(options, B2ASpellingData(), /*copy=*/false);
}

absl::Status PreprocB2A::Initialize(std::string_view options, std::string_view spelling_list) {
  return Initialize(options, spelling_list, /*copy=*/true);
}

// Both public overloads end here. With copy set, the pairs point into text_, so the caller's list
// may go away after the call; without it, the list must already be lowercase and outlive this
// object.
absl::Status PreprocB2A::Initialize(std::string_view options, std::string_view spelling_list,
                                    bool copy) {
  ComponentUtilities::OptionList parsed;
  LX_RETURN_IF_ERROR(ComponentUtilities::ParseOptionsString(options, &parsed));
  for (const auto& [key, value] : parsed) {
    if (key == "mode") {
      const std::optional<PreprocComponentProcessMode> mode = preproc_options::ParseMode(value);
      if (!mode) return absl::InvalidArgumentError(absl::StrCat("unsupported mode: '", value, "'"));
      SetMode(*mode);
    } else if (key == "use_tokenizer") {
      const std::optional<bool> b = preproc_options::ParseBool(value);
      if (!b) {
        return absl::InvalidArgumentError(
            absl::StrCat("invalid boolean value '", value, "' for key '", key, "'"));
      }
      use_tokenizer_ = *b;
    } else {
      return absl::InvalidArgumentError(absl::StrCat("unsupported option: '", key, "'"));
    }
  }
  // Checked after the loop so that the order of the two options does not matter.
  if (use_tokenizer_ && GetMode() != PREPROC_TOKENIZE) {
    return absl::InvalidArgumentError("`use_tokenizer` is only supported in mode TOKENIZE");
  }
  // The pairs are views into the lowercased list, kept sorted for look-ups. The
  // compiled-in list is sorted and lowercase already, so a load makes no map of its
  // thousand pairs: it reads each line once and checks the order (the map's strings and
  // hashing were a thirtieth of a one-word translation).
  pairs_.clear();
  // Cleared together with the pairs, because pairs from an earlier call may point into this text.
  text_.clear();
  std::string_view text = spelling_list;
  if (copy) {
    // Lowercased all at once: the comments, tabs and line ends are the same in either case.
    text_ = absl::AsciiStrToLower(lexora::AsAbsl(spelling_list));
    text = text_;
  }
  bool ordered = true;
  absl::flat_hash_set<std::string_view> seen;  // only once the list is out of order
  const char* const base = text.data();
  for (size_t at = 0; at < text.size();) {
    // The last line may lack a line end: find then returns npos, and min turns that into the end
    // of the text.
    const size_t end = std::min(text.find('\n', at), text.size());
    const size_t begin = at;
    at = end + 1;
    if (end == begin || text[begin] == '#') continue;
    // The non-empty tab-separated fields; only their number matters past the second.
    std::string_view fields[2];
    size_t count = 0;
    // Empty fields are not counted, so two tabs in a row separate like one: "colour", two tabs,
    // "color" gives a count of 2. A line of nothing but tabs gives 0 and is refused below.
    for (size_t f = begin; f < end;) {
      const size_t stop = std::min(text.find('\t', f), end);
      if (stop > f) {
        if (count < 2) fields[count] = std::string_view(base + f, stop - f);
        ++count;
      }
      f = stop + 1;
    }
    if (count != 2) {
      // Lowercasing ASCII keeps the byte positions, so the offsets also fit the list as it was
      // passed in, and the message shows the line in its original case.
      return absl::InternalError(
          absl::StrCat("invalid b2a_spelling_data with '", count, "' value(s): line='",
                       lexora::AsAbsl(spelling_list.substr(begin, end - begin)), "'"));
    }
    const std::string_view british = fields[0];
    // Strictly rising keys cannot repeat, so no set is needed while the order holds. An equal key
    // breaks the order as well: all earlier keys then go into the set, its twin among them, and
    // the insert below finds the duplicate.
    if (ordered && !pairs_.empty() && !(pairs_.back().first < british)) {
      ordered = false;
      for (const auto& pair : pairs_) seen.insert(pair.first);
    }
    if (!ordered && !seen.insert(british).second) {
      return absl::InternalError(absl::StrCat("invalid b2a_spelling_data: '",
                                              lexora::AsAbsl(british), "' is listed twice"));
    }
    pairs_.emplace_back(british, fields[1]);
  }
  // The keys are unique by now, so the first field alone settles the order that Replace searches
  // by.
  if (!ordered) std::sort(pairs_.begin(), pairs_.end());
  return absl::OkStatus();
}

// One part, the whole surface. Tokenize joins the parts without a separator, so together they must
// spell the surface.
std::vector<std::string> PreprocB2A::GetTokenParts(const Token& token) const {
  return {token.surface()};
}

// Returns false and leaves out untouched when the part is not listed. Given a pair colour/color,
// "COLOUR" becomes "COLOR" and "Colour" becomes "Color"; a mixed form such as "coLour" is also
// found, but comes out in the list's own lowercase as "color".
bool PreprocB2A::Replace(std::string_view part, std::string* out) const {
  const Capitalization capitalization = GetCapitalizationFromUTF8String(part);
  // The same ASCII lowercasing that is applied to a copied list, so both sides of the comparison
  // agree; capitals outside ASCII stay as they are.
  const std::string lower = absl::AsciiStrToLower(lexora::AsAbsl(part));
  const auto it = std::lower_bound(
      pairs_.begin(), pairs_.end(), lower,
      [](const std::pair<std::string_view, std::string_view>& pair, const std::string& key) {
        return pair.first < key;
      });
  // lower_bound gives the first key that is not smaller, which may be a different word, so
  // equality needs its own check.
  if (it == pairs_.end() || it->first != lower) return false;
  *out = it->second;
  if (capitalization == Capitalization::kAllUpper) {
    absl::AsciiStrToUpper(out);
  } else if (capitalization == Capitalization::kInitialCapital && !out->empty()) {
    (*out)[0] = absl::ascii_toupper(static_cast<unsigned char>((*out)[0]));
  }
  return true;
}

absl::Status PreprocB2A::Tokenize(const ExtendedPreprocOptions& options,
                                  const std::vector<TokenizableSegment*>& segments) const {
  // Text in another language is left alone with an OK status, since a listed spelling may be an
  // ordinary word there.
  if (options.language != i18n::languages::ENGLISH) {
    LX_VLOG(1) << "Ignore non-English segments";
    return absl::OkStatus();
  }
  for (TokenizableSegment* segment : segments) {
    // Null segments are skipped here, whereas Annotate reports them as an error.
    if (segment == nullptr) continue;
    for (int i = 0; i < segment->tokens_size(); ++i) {
      std::vector<std::string> parts = GetTokenParts(segment->tokens(i));
      bool replaced = false;
      for (std::string& part : parts) {
        std::string american;
        if (Replace(part, &american)) {
          part = std::move(american);
          replaced = true;
        }
      }
      // Tokens without a hit are not written back.
      if (replaced) segment->SetTokenText(i, absl::StrJoin(parts, ""));
    }
  }
  return absl::OkStatus();
}

absl::Status PreprocB2A::Annotate(const ExtendedPreprocOptions& options,
                                  const std::vector<AnnotatableSegment*>& segments) const {
  if (options.language != i18n::languages::ENGLISH) {
    LX_VLOG(1) << "Ignore non-English segments";
    return absl::OkStatus();
  }
  for (size_t s = 0; s < segments.size(); ++s) {
    AnnotatableSegment* segment = segments[s];
    // Segments before the null one have already been rewritten when this error is returned.
    if (segment == nullptr) {
      return absl::InvalidArgumentError(absl::StrCat("segments contain null at index ", s));
    }
    for (int i = 0; i < segment->tokens_size(); ++i) {
      std::string american;
      // Looks up the whole surface without going through GetTokenParts, so a word inside a longer
      // surface is not found.
      if (Replace(segment->surface(i), &american)) segment->ReplaceTokenSurface(i, american);
    }
  }
  return absl::OkStatus();
}

REGISTER_NLP_COMPONENT(nlp::PreprocComponent, PreprocB2A);

}  // namespace nlp
