/*
 * Wraps a word piece model so that characters it lacks survive encoding. Loading collects in chars
 * the code points found in the model's symbols; Encode swaps other characters for a placeholder,
 * runs the model, and puts the originals back in order. JoinUnkChars relies on the same set, so
 * both need a successful load first. The undo functions look only at start-of-word marks and need
 * no model.
 */
#include "nlp/preproc/wpm/wpm_preprocessor.h"

#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"

namespace nlp {

bool WordPiecePreprocessor::LoadFromPbStr(std::string_view model_pb_str) {
  if (!model_.LoadFromPbStr(model_pb_str)) {
    LX_LOG(ERROR) << "Failed loading from pb str.";
    return false;
  }
  LX_LOG(INFO) << "Model loaded from pb string. Verifying symbols.";
  return VerifySymbols();
}

bool WordPiecePreprocessor::VerifySymbols() {
  std::vector<std::string> symbols;
  if (!model_.GetSymbolVec(&symbols)) {
    LX_LOG(ERROR) << "Empty model.";
    return false;
  }
  // A second load must not keep characters of the model before it.
  chars.clear();
  int unknown = 0;
  int start_of_word = 0;
  for (const std::string& symbol : symbols) {
    const std::vector<char32_t> cps = DecodeUtf8(symbol);
    for (const char32_t cp : cps) {
      // The placeholder is skipped before the insert below, so it never enters chars. A U+2585 in
      // a user's word is therefore recorded as unknown by Encode like any other character, which
      // keeps placeholders and recorded characters in step.
      if (static_cast<int>(cp) == kUNKCHAR) {
        if (cps.size() != 1) {
          LX_LOG(ERROR) << "Symbols may not contain UNKCHAR: w=" << symbol;
          return false;
        }
        ++unknown;
        continue;
      }
      // Only a symbol that is the mark alone counts; longer symbols starting with it merely add
      // their characters.
      if (static_cast<int>(cp) == kBOWCHAR && cps.size() == 1) ++start_of_word;
      chars.insert(static_cast<int>(cp));
    }
  }
  if (unknown != 1) {
    LX_LOG(ERROR) << "Model contains " << unknown << " UNKCHAR, expected 1.";
    return false;
  }
  if (start_of_word != 1) {
    LX_LOG(ERROR) << "Model contains " << start_of_word << " BOWCHAR; expected 1.";
    return false;
  }
  LX_LOG(INFO) << "Symbols=" << symbols.size() << " chars=" << chars.size();
  return true;
}

bool WordPiecePreprocessor::Encode(const std::string& word,
                                   std::vector<std::string>* pieces) const {
  LX_CHECK(pieces != nullptr) << "pieces";
  // An exception is passed on whole and without a start mark, so undoing glues it to the piece
  // before it.
  if (model_.IsMatchingAnyExceptions(word)) {
    pieces->push_back(word);
    return true;
  }
  std::string w1 = kBOWSTR;
  std::vector<int> unknown;
  for (const char32_t cp : DecodeUtf8(word)) {
    const int c = static_cast<int>(cp);
    if (chars.contains(c)) {
      w1 += UnicodeCharToUTF8(c);
    } else {
      // With é unknown, "éa" becomes "▁▅a" and unknown holds 0xE9.
      w1 += kUNKSTR;
      unknown.push_back(c);
    }
  }
  std::vector<std::string> parts;
  if (!model_.EncodeSingle(w1, &parts, 0)) {
    // Words are user text: the error line gives sizes, the words only at verbose level.
    LX_LOG(ERROR) << "EncodeSingle failed for a word of " << word.size() << " bytes";
    LX_VLOG(1) << "EncodeSingle failed w=" << word << " w1=" << w1;
    return false;
  }
  size_t next_unknown = 0;
  for (const std::string& part : parts) {
    // VerifySymbols refuses longer symbols holding the placeholder, so each one comes back as a
    // part of its own and the n-th stands for the n-th entry of unknown.
    if (part != kUNKSTR) {
      pieces->push_back(part);
      continue;
    }
    if (next_unknown >= unknown.size()) {
      LX_LOG(ERROR) << "UNKCHAR substitution failed for a word of " << word.size()
                    << " bytes in " << parts.size() << " parts";
      LX_VLOG(1) << "UNKCHAR substitution failed w=" << word << " w1=" << w1
                 << " parts=" << absl::StrJoin(parts, " ");
      return false;
    }
    pieces->push_back(UnicodeCharToUTF8(unknown[next_unknown++]));
  }
  return true;
}

bool WordPiecePreprocessor::Encode(absl::Span<const std::string> words,
                                   std::vector<std::string>* pieces) const {
  bool ok = true;
  for (const std::string& word : words) {
    // Pieces of the words before a failing one stay in the output.
    ok = Encode(word, pieces);
    if (!ok) break;
  }
  return ok;
}

bool WordPiecePreprocessor::ContainsUnkChar(std::string_view text) const {
  for (const char32_t cp : DecodeUtf8(text)) {
    const int c = static_cast<int>(cp);
    if (c == kUNKCHAR || !chars.contains(c)) return true;
  }
  return false;
}

// Compacts in place: pieces before write are final, those from read on are still to be moved, and
// write never passes read. For {▁, α, β, ▁, γ, δ, x} with Greek unknown, first is 1 and last is 5;
// the merged text lands at 1, x moves to 2, and the size becomes 3.
bool WordPiecePreprocessor::JoinUnkChars(std::vector<std::string>* pieces) const {
  LX_CHECK(pieces != nullptr) << "pieces";
  if (pieces->empty()) return false;
  std::vector<std::string>& p = *pieces;
  bool open = false;
  size_t first = 0;
  size_t last = 0;
  size_t write = 0;
  size_t read = 0;
  bool joined = false;
  // Moves the pieces before `until` that lie past the write position down to it.
  const auto shift_down = [&](size_t until) {
    for (; read < until; ++read, ++write) {
      if (write != read) p[write] = std::move(p[read]);
    }
  };
  const auto close = [&]() {
    open = false;
    // A run of one piece stays as it is; a later shift_down moves it if needed.
    if (last == first) return;
    shift_down(first);
    std::string merged = std::move(p[first]);
    for (size_t k = first + 1; k <= last; ++k) {
      if (p[k] != kBOWSTR) merged += p[k];
    }
    p[write++] = std::move(merged);
    read = last + 1;
    joined = true;
  };
  for (size_t i = 0; i < p.size(); ++i) {
    // A lone mark neither ends a run nor moves last, so one that trails the run is kept.
    if (p[i] == kBOWSTR) continue;
    if (ContainsUnkChar(p[i])) {
      if (!open) {
        open = true;
        first = i;
      }
      last = i;
    } else if (open) {
      close();
    }
  }
  if (open) close();
  if (!joined) return false;
  shift_down(p.size());
  p.resize(write);
  return true;
}

void WordPiecePreprocessor::UndoSegmentation(absl::Span<const std::string> pieces,
                                             std::vector<std::string>* tokens_after,
                                             std::vector<int>* indices) {
  LX_CHECK(tokens_after != nullptr) << "tokens_after";
  tokens_after->clear();
  if (indices != nullptr) indices->clear();
  const std::string_view bow(kBOWSTR);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    if (std::string_view(piece).starts_with(bow)) {
      tokens_after->push_back(piece.substr(bow.size()));
      if (indices != nullptr) indices->push_back(static_cast<int>(i));
    } else if (i == 0) {
      // The first piece begins a word even without a mark, so back() below always has a word to
      // extend.
      tokens_after->push_back(piece);
      if (indices != nullptr) indices->push_back(0);
    } else {
      tokens_after->back() += piece;
    }
  }
}

std::string WordPiecePreprocessor::UndoSegmentation(absl::Span<const std::string> pieces) {
  std::vector<std::string> tokens;
  UndoSegmentation(pieces, &tokens, nullptr);
  return absl::StrJoin(tokens, " ");
}

std::string WordPiecePreprocessor::UndoSegmentation(std::string_view text) {
  // Splitting keeps empty fields. A doubled space adds nothing to the current word, but a leading
  // space makes an empty first word, so " ▁x" gives " x".
  const std::vector<std::string> pieces =
      absl::StrSplit(absl::string_view(text.data(), text.size()), ' ');
  return UndoSegmentation(pieces);
}

}  // namespace nlp
