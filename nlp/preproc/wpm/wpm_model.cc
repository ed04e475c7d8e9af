/*
 * Turns a serialized WordPiece model into lookup tables and uses them to encode words as symbol
 * ids or symbol texts. Loading fills the tables, after which the encoding methods only read them.
 * A word is first checked against the exceptions, which encode to the single id -1; otherwise it
 * is cut into basic units, each unit is mapped to an id, and adjacent ids are merged step by step
 * through the pair table. The string form of the encoder runs the id form and then looks up each
 * id's text.
 */
#include "nlp/preproc/wpm/wpm_model.h"

#include <cstdint>

#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/strings.h"
#include "re2/re2.h"

namespace nlp {

// Each failed sequence yields one U+FFFD and moves on by a single byte, so decoding resumes at the
// next possible lead byte. The truncated input E2 82 gives two U+FFFD, one per byte. For the
// complete E2 82 AC, the lead contributes 2, the next byte makes it 0x82 and the last makes it
// 0x20AC.
std::vector<char32_t> DecodeUtf8(std::string_view text) {
  std::vector<char32_t> out;
  size_t i = 0;
  // The cast matters where char is signed: bytes from 0x80 up would otherwise turn negative and
  // fail the range tests below.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    const unsigned char lead = byte(i);
    int length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      // Leads C0 and C1 are excluded above because they could only start overlong forms, so the
      // later check needs no case for length 2.
      length = 2;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07;
    }
    // Checking the length first keeps the loop from reading past the end; a length of 0 marks a
    // byte that cannot start a character.
    bool ok = length > 0 && i + static_cast<size_t>(length) <= text.size();
    for (int k = 1; ok && k < length; ++k) {
      const unsigned char next = byte(i + static_cast<size_t>(k));
      if ((next & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not valid.
    if (ok && ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
      ok = false;
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<size_t>(length);
  }
  return out;
}

std::string UnicodeCharToUTF8(int code_point) {
  std::string out;
  lexora::AppendUtf8(static_cast<char32_t>(code_point), &out);
  return out;
}

WordPieceModel::WordPieceModel() = default;
WordPieceModel::~WordPieceModel() = default;

bool WordPieceModel::LoadFromPbStr(std::string_view model_pb_str) {
  WordPieceModelPB pb;
  // ParseFromArray takes its size as an int, so larger inputs are refused before the cast could
  // change the value.
  if (model_pb_str.size() > static_cast<size_t>(INT32_MAX) ||
      !pb.ParseFromArray(model_pb_str.data(), static_cast<int>(model_pb_str.size()))) {
    return false;
  }
  return InitFromPb(pb);
}

// Replaces the tables one after another. After a false return, those already handled hold new
// content, while later ones still hold what the previous load left.
bool WordPieceModel::InitFromPb(const WordPieceModelPB& pb) {
  model_number_ = pb.model_number();
  string2symbol_.clear();
  for (const auto& [text, id] : pb.string2symbol()) string2symbol_[text] = id;
  symbolset_.clear();
  for (const auto& [id, symbol] : pb.symbolset()) symbolset_[id] = {symbol.str(), symbol.i64()};
  symbolpairset_.clear();
  for (const WordPieceModelPB::I32I32Pair2I32& rule : pb.symbolpairset()) {
    const std::pair<int32_t, int32_t> pair(rule.i32i32_pair().i32_1(), rule.i32i32_pair().i32_2());
    // Protobuf map keys cannot be messages, so the pairs arrive as a list that may repeat. A
    // repeat is refused even if both rules name the same result.
    if (!symbolpairset_.emplace(pair, rule.i32()).second) {
      LX_LOG(ERROR) << "WordPiece model repeats the merge pair (" << pair.first << ", "
                    << pair.second << ")";
      return false;
    }
  }
  basic_delimiters_ = pb.basic_delimiters();
  exceptions_.clear();
  for (const std::string& exception : pb.exceptions()) {
    if (!exceptions_.insert(exception).second) {
      LX_LOG(ERROR) << "WordPiece model repeats an exception word";
      return false;
    }
  }
  SetRegexExceptions({pb.regex_exceptions().begin(), pb.regex_exceptions().end()});
  return true;
}

void WordPieceModel::SetRegexExceptions(const std::vector<std::string>& patterns) {
  regex_exception_strs_ = patterns;
  regex_exceptions_.clear();
  for (const std::string& pattern : patterns) {
    // Quiet stops RE2 from logging a bad pattern. The object is stored anyway, which keeps indices
    // aligned with regex_exception_strs_; matching skips it through ok().
    regex_exceptions_.push_back(std::make_unique<re2::RE2>(pattern, re2::RE2::Quiet));
  }
}

// Entries come in hash map order, which is unspecified, and the ids are not returned. False means
// that the model has no symbols.
bool WordPieceModel::GetSymbolVec(std::vector<std::pair<std::string, long long>>* symbolvec) const {
  LX_CHECK(symbolvec != nullptr) << "symbolvec != nullptr";
  symbolvec->clear();
  for (const auto& [id, symbol] : symbolset_) symbolvec->emplace_back(symbol.first, symbol.second);
  return !symbolset_.empty();
}

bool WordPieceModel::GetSymbolVec(std::vector<std::string>* symbolvec) const {
  LX_CHECK(symbolvec != nullptr) << "symbolvec != nullptr";
  symbolvec->clear();
  for (const auto& [id, symbol] : symbolset_) symbolvec->push_back(symbol.first);
  return !symbolset_.empty();
}

// With delimiters set, every byte of that string separates units and is itself dropped: with a
// space as delimiter, "a b  c" gives "a", "b" and "c". Without delimiters, each code point becomes
// a unit.
void WordPieceModel::GetBasicStrings(const std::string& s, std::vector<std::string>* out) const {
  LX_CHECK(out != nullptr) << "output != nullptr";
  out->clear();
  if (!basic_delimiters_.empty()) {
    for (const absl::string_view piece :
         absl::StrSplit(s, absl::ByAnyChar(basic_delimiters_), absl::SkipEmpty())) {
      out->emplace_back(piece);
    }
    return;
  }
  for (const char32_t cp : DecodeUtf8(s)) out->push_back(UnicodeCharToUTF8(static_cast<int>(cp)));
}

bool WordPieceModel::IsMatchingAnyExceptions(const std::string& word) const {
  if (exceptions_.contains(word)) {
    LX_VLOG(1) << "word '" << word << "' matching exceptions set";
    return true;
  }
  for (size_t i = 0; i < regex_exceptions_.size(); ++i) {
    // FullMatch requires the pattern to cover the whole word: [0-9]+ accepts "42" but not "42a".
    if (regex_exceptions_[i]->ok() && re2::RE2::FullMatch(word, *regex_exceptions_[i])) {
      LX_VLOG(1) << "word '" << word << "' matching exceptions regex " << i;
      return true;
    }
  }
  return false;
}

// One unit without a symbol fails the whole word and leaves the output empty. An empty word that
// is no exception succeeds with no ids.
bool WordPieceModel::EncodeSingleBasic(const std::string& s, std::vector<int>* output) const {
  LX_CHECK(output != nullptr) << "output != nullptr";
  output->clear();
  if (IsMatchingAnyExceptions(s)) {
    output->push_back(-1);
    return true;
  }
  std::vector<std::string> units;
  GetBasicStrings(s, &units);
  for (const std::string& unit : units) {
    auto it = string2symbol_.find(unit);
    if (it == string2symbol_.end()) {
      const std::vector<char32_t> cps = DecodeUtf8(unit);
      const std::string code = absl::StrFormat("U+%04X", cps.empty() ? 0u : uint32_t{cps[0]});
      // The input is user text: the error line names the character only.
      LX_LOG(ERROR) << "letter (unit) " << code << " from an input of " << s.size()
                    << " bytes not in symbolset";
      LX_VLOG(1) << "letter (unit) '" << unit << "' " << code << " from input '" << s
                 << "' not in symbolset";
      output->clear();
      return false;
    }
    output->push_back(it->second);
  }
  return true;
}

bool WordPieceModel::EncodeSingle(const std::string& s, std::vector<int>* output,
                                  int max_symbols) const {
  LX_CHECK(output != nullptr) << "output != nullptr";
  LX_CHECK(max_symbols >= 0) << "max_symbols >= 0 necessary";
  output->clear();
  if (!EncodeSingleBasic(s, output)) {
    LX_LOG(ERROR) << "cannot encode a basic input symbol from an input of " << s.size()
                  << " bytes, see previous errors";
    return false;
  }
  // An exception must stop here, since -1 is a marker and not a symbol; fewer than two ids leave
  // nothing to merge.
  if ((output->size() == 1 && (*output)[0] == -1) || output->size() < 2) return true;
  // Each round picks the lowest merge result, not the leftmost pair. With rules (1,2)->11 and
  // (2,3)->10, the ids 1 2 3 become 1 10, and the loop ends if (1,10) has no rule. The chosen pair
  // occurs in the output, so every round shortens it and the loop terminates.
  while (true) {
    const std::pair<int, int>* best = nullptr;
    std::pair<int, int> best_pair;
    int best_id = 0;
    for (size_t i = 0; i + 1 < output->size(); ++i) {
      const std::pair<int32_t, int32_t> pair((*output)[i], (*output)[i + 1]);
      auto it = symbolpairset_.find(pair);
      if (it == symbolpairset_.end()) continue;
      const int merged = it->second;
      // The limit is exclusive: with 300, a merge to 299 is made and one to 300 is not. Ids of
      // basic units are not limited.
      if (max_symbols != 0 && merged >= max_symbols) continue;
      if (best == nullptr || merged < best_id) {
        // Copied because `pair` ends with this iteration, while `best` must stay valid until the
        // replacement.
        best_pair = pair;
        best = &best_pair;
        best_id = merged;
      }
    }
    if (best == nullptr) return true;
    if (LX_VLOG_IS_ON(1)) {
      const auto text = [&](int id) {
        auto it = symbolset_.find(id);
        return it == symbolset_.end() ? std::string() : it->second.first;
      };
      LX_VLOG(1) << "replacing pair ('" << text(best_pair.first) << "', '"
                 << text(best_pair.second) << "') with '" << text(best_id) << "'";
    }
    ReplaceSymbolPair(output, best_pair);
    if (output->size() == 1) return true;
  }
}

bool WordPieceModel::EncodeSingle(const std::string& s, std::vector<std::string>* output,
                                  int max_symbols) const {
  LX_CHECK(output != nullptr) << "output != nullptr";
  std::vector<int> ids;
  if (!EncodeSingle(s, &ids, max_symbols)) return false;
  // Cleared only now, so a failed encoding leaves the caller's output as it was. A missing symbol
  // text below can still leave it partly filled.
  output->clear();
  if (ids.size() == 1 && ids[0] == -1) {
    output->push_back(s);
    return true;
  }
  for (const int id : ids) {
    auto it = symbolset_.find(id);
    // Loading does not check that ids from the unit and pair tables have an entry in symbolset_,
    // so the lookup can fail here.
    if (it == symbolset_.end()) {
      LX_LOG(ERROR) << "WordPiece model lacks the text of symbol " << id;
      return false;
    }
    output->push_back(it->second.first);
  }
  return true;
}

bool WordPieceModel::ReplaceSymbolPair(std::vector<int>* output,
                                       const std::pair<int, int>& p) const {
  absl::node_hash_set<std::pair<int, int>> pairs;
  pairs.insert(p);
  return ReplaceSymbolPairs(output, pairs);
}

// Compacts in place: w marks the last symbol kept and r the next one read, with w below r. A
// merged symbol stays at w and is compared with the next one. For 5 5 5 and the rule (5,5)->9, the
// first two become 9, (9,5) is not in the set, and the result is 9 5.
bool WordPieceModel::ReplaceSymbolPairs(
    std::vector<int>* output, const absl::node_hash_set<std::pair<int, int>>& pairs) const {
  LX_CHECK(output != nullptr) << "output != nullptr";
  if (output->size() < 2) return false;
  size_t w = 0;
  bool replaced = false;
  for (size_t r = 1; r < output->size(); ++r) {
    const std::pair<int, int> pair((*output)[w], (*output)[r]);
    if (pairs.contains(pair)) {
      auto it = symbolpairset_.find(pair);
      if (it != symbolpairset_.end()) {
        (*output)[w] = it->second;
        replaced = true;
        continue;
      }
    }
    ++w;
    (*output)[w] = (*output)[r];
  }
  // Without a replacement each symbol was copied onto itself, so the output is unchanged.
  if (!replaced) return false;
  // Drops the leftover symbols behind the last one kept.
  output->resize(w + 1);
  return true;
}

}  // namespace nlp
