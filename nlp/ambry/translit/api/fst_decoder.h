// Transliteration by a cascade of weighted transducers over Unicode code points.
//
// Text is cut into runs of characters the cascade can read (those on an input arc of its
// first transducer) and runs it cannot; readable runs go through the cascade, the others
// are copied, and the pieces are joined. Runs longer than kMaxRunLength characters are
// cut into nearly equal pieces, so that no composition sees more than that.
//
// Transducers are any type OpenFst reads by registered name, the split compact types
// included. Labels are code points, 0 is epsilon; weights are tropical costs.
//
// This header names no OpenFst type (OpenFst's headers define global LOG and CHECK
// macros); lattices are opaque here, fst_decoder_internal.h exposes them.
//
// Thread safety: created empty, loaded once, then every operation is const and builds its
// machines locally, so a loaded decoder may serve several threads.
#ifndef LEXORA_NLP_AMBRY_TRANSLIT_API_FST_DECODER_H_
#define LEXORA_NLP_AMBRY_TRANSLIT_API_FST_DECODER_H_

#include <cstddef>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"

namespace translit::api {

// An owned transducer: input labels of a text, output labels of the cascade's last stage.
class FstLattice;

struct FstLatticeDeleter {
  void operator()(FstLattice* lattice) const;
};
using FstLatticePtr = std::unique_ptr<FstLattice, FstLatticeDeleter>;

class FstDecoder {
 public:
  static constexpr int kMaxRunLength = 1000;

  FstDecoder();
  ~FstDecoder();
  FstDecoder(const FstDecoder&) = delete;
  FstDecoder& operator=(const FstDecoder&) = delete;

  // Appends the transducers to the cascade. With `invert`, each must have a state; its
  // input and output are swapped, and the cascade's order is reversed (the inverse of A
  // then B is B-inverse then A-inverse). An empty list is refused.
  absl::Status Load(const std::string& path, bool invert);
  absl::Status Load(std::istream& stream, bool invert);
  absl::Status Load(const std::vector<std::string>& paths, bool invert);

  // The best path's output; the token itself when some stage leaves no path.
  std::string TransduceToken(std::string_view token) const;
  // As above, but tokens of more than kMaxRunLength characters (`length` of them) are
  // transduced in pieces and the results concatenated.
  std::string TransduceToken(std::string_view token, size_t length) const;

  // Every alternative of the token with its weight; the token's acceptor when `skip` is
  // true, the token is empty or some stage leaves no path.
  FstLatticePtr TransduceTokenToFst(std::string_view token, bool skip) const;
  FstLatticePtr TransduceTokenToFst(std::string_view token, bool skip, size_t length) const;

  // The whole text, readable runs transduced, the rest copied; never fails.
  std::string Transduce(std::string_view text) const;
  // Up to k distinct outputs with their costs, best first.
  std::vector<std::pair<std::string, float>> TransduceTopK(std::string_view text, int k) const;

  // With it on, Transduce puts a space between a digit and a following piece, unless the
  // piece starts with punctuation or a space.
  void set_space_after_digit(bool on) { space_after_digit_ = on; }
  bool space_after_digit() const { return space_after_digit_; }

  size_t cascade_size() const;
  // Whether the character (its UTF-8 text) is on an input arc of the first transducer.
  bool IsReadable(std::string_view character) const;

 private:
  struct Impl;
  absl::Status LoadImpl(bool invert);

  std::unique_ptr<Impl> impl_;
  bool space_after_digit_ = false;
};

}  // namespace translit::api

#endif  // LEXORA_NLP_AMBRY_TRANSLIT_API_FST_DECODER_H_
