/*
 * Turns a segment into word lists and per-word annotation lists, and converts word alignments
 * between row lists, maps and one packed number. Both reordered views take their token order from
 * OrderedTokens, which reads positions through GetPosition, so with equal `reordered` and
 * splitting at spaces, entry k of the annotations belongs to word k. The packed alignments are
 * unpacked for a candidate only after its phrase lengths are checked.
 */
#include "nlp/ostrel/mt/token_views.h"

#include <string_view>
#include <vector>

namespace ostrel_mt {
namespace {

// The pieces of `text` between `separator` characters, empty pieces kept.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t begin = 0;
  while (true) {
    const size_t end = text.find(separator, begin);
    pieces.emplace_back(text.substr(begin, end == std::string_view::npos ? end : end - begin));
    if (end == std::string_view::npos) return pieces;
    // After a trailing separator `begin` equals the size, which substr accepts, so the last piece
    // is empty.
    begin = end + 1;
  }
}

// Must match the number of pieces Split returns, one more than the separators (1 for empty text),
// or annotations would drift from their words.
size_t CountPieces(std::string_view text, char separator) {
  size_t count = 1;
  for (const char c : text) count += c == separator;
  return count;
}

// The tokens in view order: by their reordering positions when `reordered` and those form
// a permutation, else in segment order.
std::vector<const nlp::Token*> OrderedTokens(const nlp::Segment& segment, bool reordered) {
  const int n = segment.tokens_size();
  std::vector<const nlp::Token*> slots(n, nullptr);
  if (reordered) {
    bool permutation = true;
    for (int i = 0; i < n && permutation; ++i) {
      const int p = GetPosition(i, segment.tokens(i));
      // n distinct positions inside 0 .. n-1 fill every slot, so success leaves no null. An
      // unannotated token claims its own index and can collide: none, 0, 2 fails at the second
      // token.
      if (p < 0 || p >= n || slots[p] != nullptr) {
        permutation = false;
      } else {
        slots[p] = &segment.tokens(i);
      }
    }
    if (permutation) return slots;
  }
  // Overwrites whatever slots the failed attempt filled.
  for (int i = 0; i < n; ++i) slots[i] = &segment.tokens(i);
  return slots;
}

}  // namespace

std::vector<std::string> GetRawTokens(const nlp::Segment& segment) {
  std::vector<std::string> raw;
  raw.reserve(segment.tokens_size());
  for (const nlp::Token& token : segment.tokens()) raw.push_back(token.raw());
  return raw;
}

int GetPosition(int index, const nlp::Token& token) {
  for (const nlp::TokenAnnotation& annotation : token.annotations()) {
    if (annotation.type() != nlp::TokenAnnotation::REORDERING) continue;
    if (annotation.labels_size() == 0 || !annotation.labels(0).has_int_value()) return index;
    return annotation.labels(0).int_value();
  }
  return index;
}

std::vector<std::string> GetSurfaceTokens(const nlp::Segment& segment, bool reordered) {
  std::vector<std::string> words;
  for (const nlp::Token* token : OrderedTokens(segment, reordered)) {
    for (std::string& word : Split(token->surface(), ' ')) words.push_back(std::move(word));
  }
  return words;
}

std::vector<const nlp::TokenAnnotation*> GetTokenAnnotations(
    const nlp::Segment& segment, nlp::TokenAnnotation_AnnotationTypes type, bool reordered,
    bool split_on_space) {
  std::vector<const nlp::TokenAnnotation*> result;
  size_t count = 0;
  for (const nlp::Token* token : OrderedTokens(segment, reordered)) {
    count += CountPieces(token->surface(), split_on_space ? ' ' : '\t');
    for (const nlp::TokenAnnotation& annotation : token->annotations()) {
      // Growing up to `count` also fills the words of earlier tokens that had no annotation: with
      // a bare "a" before an annotated "x y", the size goes from 0 to 3 at once. The size then
      // equals `count`, so later matches on the same token are skipped.
      if (annotation.type() == type && result.size() < count) result.resize(count, &annotation);
    }
  }
  result.resize(count, nullptr);
  return result;
}

std::map<int, std::set<int>> PhraseAlignment(uint64_t packed) {
  std::map<int, std::set<int>> rows;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      if ((packed >> (8 * i + j)) & 1) rows[i].insert(j);
    }
  }
  return rows;
}

uint64_t PhraseAlignment(std::span<const std::vector<uint16_t>> rows) {
  if (rows.empty() || rows.size() > 8) return 0;
  for (const std::vector<uint16_t>& row : rows) {
    if (row.size() > 8) return 0;
  }
  uint64_t packed = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    for (const uint16_t j : rows[i]) {
      // Column 8 of row 0 would be bit 8, which belongs to row 1, column 0.
      if (j < 8) packed |= uint64_t{1} << (8 * i + j);
    }
  }
  return packed;
}

uint64_t PhraseAlignment(const std::map<int, std::set<int>>& rows) {
  uint64_t packed = 0;
  for (const auto& [i, columns] : rows) {
    // Also discards the bits packed from earlier rows.
    if (i < 0 || i > 7) return 0;
    for (const int j : columns) {
      if (0 <= j && j < 8) packed |= uint64_t{1} << (8 * i + j);
    }
  }
  return packed;
}

uint64_t TransposeAlignment(uint64_t packed) {
  uint64_t transposed = 0;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      if ((packed >> (8 * i + j)) & 1) transposed |= uint64_t{1} << (8 * j + i);
    }
  }
  return transposed;
}

namespace {

// `num_rows` must be at most 8, because row 8 would shift by 64 bits, which is undefined; both
// callers check this first.
std::vector<std::vector<uint16_t>> Rows(uint64_t packed, size_t num_rows) {
  std::vector<std::vector<uint16_t>> rows(num_rows);
  for (size_t i = 0; i < num_rows; ++i) {
    for (uint16_t j = 0; j < 8; ++j) {
      if ((packed >> (8 * i + j)) & 1) rows[i].push_back(j);
    }
  }
  return rows;
}

}  // namespace

std::vector<std::vector<uint16_t>> PhraseAlignmentS2T(const TrgPhrase& trg) {
  // The target side is checked too, since columns past the eighth have no bit and the rows would
  // be incomplete.
  if (trg.src_tokens.size() > 8 || trg.tokens.size() > 8) return {};
  return Rows(trg.alignment_s2t, trg.src_tokens.size());
}

std::vector<std::vector<uint16_t>> PhraseAlignmentT2S(const TrgPhrase& trg) {
  if (trg.src_tokens.size() > 8 || trg.tokens.size() > 8) return {};
  return Rows(trg.alignment_t2s, trg.tokens.size());
}

}  // namespace ostrel_mt
