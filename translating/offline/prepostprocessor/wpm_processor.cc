/*
 * Turns words into vocabulary ids and back with a word-piece model and a vocabulary that are
 * loaded as a pair. Going forward, each token is cleaned, optionally lowercased, split into pieces
 * and looked up; going back, pieces are glued together until a word-start mark opens the next
 * word. Load must succeed before either conversion, and both report word starts as indexes into
 * the id sequence.
 */
#include "translating/offline/prepostprocessor/wpm_processor.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/status.h"
#include "base/strings.h"
#include "nlp/glossight/nmt_decoder/vocab.h"
#include "nlp/postproc/case_utils.h"
#include "nlp/preproc/wpm/wpm_preprocessor.h"
#include "quorrel/device/inference/pipeline_file.h"
#include "translating/offline/caskhold/file_utils.h"

namespace translating::offline::prepostprocessor {
namespace {

using quorrel::device::mt::embedded::ModelFileMap;
using quorrel::device::ops::WpmProcessorParams;

constexpr char kFileHandleNotFound[] = "Failed to find file handle for the file: ";
constexpr std::string_view kWordStart = nlp::WordPiecePreprocessor::kBOWSTR;

absl::Status NotLoaded() {
  return absl::FailedPreconditionError("The word-piece processor is not loaded.");
}

// The name is resolved against the directory first, so a refused name returns before anything is
// read.
absl::StatusOr<std::string> ReadModelFile(std::string_view model_dir, std::string_view name) {
  LX_ASSIGN_OR_RETURN(const std::string path,
                      quorrel::device::inference::ModelFilePath(model_dir, name));
  LX_ASSIGN_OR_RETURN(const std::vector<uint8_t> bytes,
                      caskhold::FileUtils::GetInstance()->Read(path));
  return std::string(bytes.begin(), bytes.end());
}

// The token without its sentence markers and with its ASCII white space collapsed.
std::string CleanWord(std::string_view token) {
  // The closing marker goes first and each marker is removed at most once: "<s>haus</s>" gives
  // "haus", and "</s>" alone gives an empty word.
  if (token.size() >= 4 && token.ends_with("</s>")) token.remove_suffix(4);
  if (token.size() >= 3 && token.starts_with("<s>")) token.remove_prefix(3);
  return absl::StrJoin(
      absl::StrSplit(lexora::AsAbsl(token), absl::ByAnyChar(" \t\n\v\f\r"), absl::SkipEmpty()),
      " ");
}

}  // namespace

// Constructor and destructor are defined here because the header only forward-declares the types
// its unique_ptrs own, and deleting them needs the complete types.
WpmProcessor::WpmProcessor() = default;
WpmProcessor::~WpmProcessor() = default;

absl::Status WpmProcessor::Load(const WpmProcessorParams& params, const ModelFileMap& files) {
  params_ = params;
  // The old model is dropped before anything can fail, so a failed reload leaves the processor
  // unloaded rather than running on old data with new parameters.
  wordpiece_.reset();
  vocab_.reset();
  const auto model = files.find(params.model_file());
  // A null handle counts as a missing file.
  if (model == files.end() || model->second == nullptr) {
    return absl::NotFoundError(absl::StrCat(kFileHandleNotFound, params.model_file()));
  }
  auto wordpiece = std::make_unique<nlp::WordPiecePreprocessor>();
  if (!wordpiece->LoadFromPbStr(model->second->contents())) {
    return absl::InvalidArgumentError("Failed to initialize WPM from memory region.");
  }
  const auto vocab_file = files.find(params.vocab_file());
  if (vocab_file == files.end() || vocab_file->second == nullptr) {
    return absl::NotFoundError(absl::StrCat(kFileHandleNotFound, params.vocab_file()));
  }
  LX_ASSIGN_OR_RETURN(ostrel_nmt::Vocab vocab,
                      ostrel_nmt::Vocab::Create(vocab_file->second->contents()));
  // Members are set only once both parts have parsed, so a model is never kept without its
  // vocabulary.
  wordpiece_ = std::move(wordpiece);
  vocab_ = std::make_unique<ostrel_nmt::Vocab>(std::move(vocab));
  return absl::OkStatus();
}

// Follows the same order as the map form: clear, build into locals, then commit both.
absl::Status WpmProcessor::Load(const WpmProcessorParams& params, std::string_view model_dir) {
  params_ = params;
  wordpiece_.reset();
  vocab_.reset();
  LX_ASSIGN_OR_RETURN(const std::string model, ReadModelFile(model_dir, params.model_file()));
  auto wordpiece = std::make_unique<nlp::WordPiecePreprocessor>();
  if (!wordpiece->LoadFromPbStr(model)) {
    // The path is worked out again just for the message, which names the file that did not parse.
    LX_ASSIGN_OR_RETURN(const std::string path,
                        quorrel::device::inference::ModelFilePath(model_dir, params.model_file()));
    return absl::InvalidArgumentError(absl::StrCat("Failed to initialize WPM from file: ", path));
  }
  LX_ASSIGN_OR_RETURN(const std::string vocab_text, ReadModelFile(model_dir, params.vocab_file()));
  LX_ASSIGN_OR_RETURN(ostrel_nmt::Vocab vocab, ostrel_nmt::Vocab::Create(vocab_text));
  wordpiece_ = std::move(wordpiece);
  vocab_ = std::make_unique<ostrel_nmt::Vocab>(std::move(vocab));
  return absl::OkStatus();
}

absl::Status WpmProcessor::ConvertTokensToSequence(absl::Span<const std::string> tokens,
                                                   std::vector<int32_t>* ids,
                                                   std::vector<int32_t>* word_starts) const {
  // This check precedes the clearing, so an unloaded processor leaves the caller's vectors
  // untouched. A word that fails later leaves the ids gathered so far.
  if (wordpiece_ == nullptr || vocab_ == nullptr) return NotLoaded();
  ids->clear();
  if (word_starts != nullptr) word_starts->clear();
  bool lowercase = false;
  // Lowercasing applies if it appears anywhere in the list; other steps have no effect here.
  for (const int step : params_.normalization_steps()) {
    if (step == WpmProcessorParams::LOWERCASE) lowercase = true;
  }
  std::vector<std::string> pieces;
  for (const std::string& token : tokens) {
    std::string word = CleanWord(token);
    if (lowercase) word = q3icu::ToLower("", word);
    // Recorded before the empty check, so that a token without pieces still has its entry.
    if (word_starts != nullptr) word_starts->push_back(static_cast<int32_t>(ids->size()));
    // A sentence marker alone leaves nothing to encode; the encoder would turn the empty
    // word into a bare word-start piece that the model never saw.
    if (word.empty()) continue;
    pieces.clear();
    if (!wordpiece_->Encode(word, &pieces)) {
      return absl::InvalidArgumentError("Could not encode word with WPM");
    }
    // Joining must come before the lookup: a run of unknown characters then costs one unknown id
    // instead of one per character.
    wordpiece_->JoinUnkChars(&pieces);
    const std::vector<int32_t> piece_ids = vocab_->WordsToIds(pieces);
    ids->insert(ids->end(), piece_ids.begin(), piece_ids.end());
  }
  ids->push_back(vocab_->eos_id());
  return absl::OkStatus();
}

absl::Status WpmProcessor::ConvertSequenceToTokens(absl::Span<const int32_t> ids,
                                                   std::vector<std::string>* words,
                                                   std::vector<int32_t>* word_starts) const {
  // Only the vocabulary is needed in this direction.
  if (vocab_ == nullptr) return NotLoaded();
  words->clear();
  if (word_starts != nullptr) word_starts->clear();
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string& piece = vocab_->IdToWord(ids[i]);
    // Skipped ids still advance i, so starts index the input sequence: with end-of-sentence at 0
    // and a word at 1, the reported start is 1.
    if (piece == ostrel_nmt::Vocab::kEos) continue;
    const bool starts_word = std::string_view(piece).starts_with(kWordStart);
    // Without the second condition an unmarked first piece would have no word to join. An empty
    // piece in first place therefore opens an empty word.
    if (starts_word || words->empty()) {
      words->push_back(starts_word ? piece.substr(kWordStart.size()) : piece);
      if (word_starts != nullptr) word_starts->push_back(static_cast<int32_t>(i));
    } else {
      words->back() += piece;
    }
  }
  return absl::OkStatus();
}

}  // namespace translating::offline::prepostprocessor
