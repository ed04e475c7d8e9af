// Built as C++17 with OpenFst's headers: the project's logging is reached only through
// macros with the LX_ prefix.
#include "nlp/ambry/translit/api/lm_rescorer.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <fst/fstlib.h>

#include "base/file.h"
#include "base/memfile.h"
#include "base/status.h"
#include "nlp/spm/spm_isolation.h"
#include "speech/portable/fst/compact/checked_read.h"

namespace translit::api {
namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;

}  // namespace

// Holds the OpenFst and SentencePiece objects so that the header need not name their types. Both
// pointers are null until Load fills them, and RescoreTransliteration tests both before scoring.
struct LMRescorer::Impl {
  std::unique_ptr<StdVectorFst> lm;
  std::unique_ptr<lexora::spm::Processor> spm;
  // Label of kLmUnknownSymbol, or fst::kNoLabel when the model has none.
  int64_t unknown_label = fst::kNoLabel;
  // The input-score weight, then the language-model weight.
  std::pair<float, float> weights{0.0f, 1.0f};
};

LMRescorer::LMRescorer() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying the unique_ptr needs the complete Impl type.
LMRescorer::~LMRescorer() = default;

absl::Status LMRescorer::Load(const std::string& spm_file, const std::string& lm_file,
                              std::pair<float, float> weights) {
  std::string error;
  std::unique_ptr<lexora::spm::Processor> spm;
  // A memfile path is read through the file layer and parsed from memory; other paths go to the
  // loader as they are. On either route a failure leaves spm null and the reason in error.
  if (lexora::memfile::IsMemfilePath(spm_file)) {
    absl::StatusOr<std::string> bytes = lexora::file::GetContents(spm_file);
    if (!bytes.ok()) {
      error = std::string(bytes.status().message());
    } else {
      spm = lexora::spm::Processor::LoadFromSerialized(*bytes, &error);
    }
  } else {
    spm = lexora::spm::Processor::LoadFromFile(spm_file, &error);
  }
  LX_RET_CHECK(spm != nullptr) << "spm->Load(spm_file): " << error;
  // The piece model is stored before the language model is read. If that read fails on a first
  // load, lm stays null and scoring reports that the rescorer is not loaded.
  impl_->spm = std::move(spm);
  impl_->weights = weights;

  // The language model is a vector transducer; OpenFst reads it only once its header and
  // body are checked, as its own reader trusts both.
  std::unique_ptr<StdVectorFst> lm;
  absl::Status why;
  if (absl::StatusOr<std::string> bytes = lexora::file::GetContents(lm_file); !bytes.ok()) {
    why = bytes.status();
  } else if (absl::StatusOr<std::unique_ptr<fst::Fst<fst::StdArc>>> read =
                 nlp_fst::ReadStdFst(*bytes, lm_file, {nlp_fst::kVectorFstType});
             !read.ok()) {
    why = read.status();
  } else {
    // For a moment lm and read point to the same object. Releasing read only after a successful
    // cast leaves one owner either way: lm when the type fits, read when it does not.
    lm.reset(dynamic_cast<StdVectorFst*>(read->get()));
    if (lm != nullptr) read->release();
  }
  const StdVectorFst* fst = lm.get();
  LX_RET_CHECK(fst != nullptr) << "Could not read FST file: " << lm_file << " " << why.message();
  LX_RET_CHECK(fst->NumStates() >= 1) << "Could not load empty FST.";
  const fst::SymbolTable* symbols = fst->InputSymbols();
  // Find gives kNoLabel for a symbol the table lacks, so both a missing table and a missing
  // "<UNK>" mean that there is no fallback label.
  impl_->unknown_label = symbols == nullptr ? fst::kNoLabel : symbols->Find(kLmUnknownSymbol);
  impl_->lm = std::move(lm);
  return absl::OkStatus();
}

absl::StatusOr<std::pair<std::string, float>> LMRescorer::RescoreTransliteration(
    std::string_view text) const {
  if (impl_->spm == nullptr || impl_->lm == nullptr) {
    return absl::FailedPreconditionError("The rescorer is not loaded.");
  }
  std::vector<lexora::spm::Piece> pieces;
  std::string error;
  if (!impl_->spm->Encode(text, &pieces, &error)) return absl::InternalError(error);

  // The linear acceptor of the pieces, through the model's input symbols; a piece with no
  // symbol takes "<UNK>", and without that the text cannot be scored.
  const fst::SymbolTable* symbols = impl_->lm->InputSymbols();
  StdVectorFst acceptor;
  StdArc::StateId state = acceptor.AddState();
  acceptor.SetStart(state);
  bool unmapped = false;
  for (const lexora::spm::Piece& piece : pieces) {
    int64_t label = symbols == nullptr ? fst::kNoLabel : symbols->Find(piece.piece);
    if (label == fst::kNoLabel) label = impl_->unknown_label;
    // Stopping here leaves composed empty, so an unmapped piece ends in the same error as a
    // sequence the model rejects.
    if (label == fst::kNoLabel) {
      unmapped = true;
      break;
    }
    const StdArc::StateId next = acceptor.AddState();
    // One() is cost 0 in the tropical semiring, so the acceptor adds nothing and the total comes
    // from the language model alone.
    acceptor.AddArc(state, StdArc(label, label, StdArc::Weight::One(), next));
    state = next;
  }
  acceptor.SetFinal(state, StdArc::Weight::One());

  StdVectorFst composed;
  if (!unmapped) {
    // Composition needs one side sorted by label. The acceptor has at most one arc per state, so
    // it qualifies whatever the arc order of the model. Connecting trims states that lie on no
    // complete path, which is why a rejected text shows up as zero states below.
    fst::Compose(acceptor, *impl_->lm, &composed, fst::ComposeOptions(/*connect=*/true));
  }
  if (composed.NumStates() == 0) return absl::InternalError("LM FST composition failed.");
  // In the tropical semiring this total is the cost of the cheapest accepting path, final weight
  // included.
  const StdArc::Weight cost = fst::ShortestDistance(composed, 1e-6f);
  return std::make_pair(std::string(text), cost.Value());
}

std::vector<std::pair<std::string, float>> LMRescorer::RescoreTopKTransliterations(
    const std::vector<std::pair<std::string, float>>& candidates) const {
  std::vector<std::pair<std::string, float>> out;
  out.reserve(candidates.size());
  const auto [w_in, w_lm] = impl_->weights;
  for (const auto& [text, score] : candidates) {
    absl::StatusOr<std::pair<std::string, float>> rescored = RescoreTransliteration(text);
    if (!rescored.ok()) {
      // The score goes in as given, without w_in, so it is ranked against weighted scores on its
      // original scale.
      out.emplace_back(text, score);
      continue;
    }
    const float lm_part = rescored->second * w_lm;
    // With score 3, weights 0.5 and 2 and a model cost of 2, lm_part is 4 and the new score is 3 *
    // 0.5 + 4 = 5.5.
    out.emplace_back(text, std::fmaf(score, w_in, lm_part));
  }
  // Scores are costs, so the best candidate comes first.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  return out;
}

}  // namespace translit::api
