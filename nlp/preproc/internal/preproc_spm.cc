/*
 * Loads a SentencePiece model from an option string and uses it to cut the tokens of segments into
 * pieces. Initialize settles the mode, the model and the sampling values; if processor_ is still
 * null afterwards, both phases leave their segments alone or, on a strict call, fail. Tokenize and
 * Annotate share the path through Ready, SamplingParameters and GenerateAlignedSPM, which encodes
 * the surfaces and matches pieces to tokens. Tokenize then rewrites the token list, while Annotate
 * keeps the tokens and changes their surfaces.
 */
#include "nlp/preproc/internal/preproc_spm.h"

#include <optional>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "nlp/components/component_utilities.h"
#include "nlp/preproc/internal/package_model_path.h"
#include "nlp/preproc/internal/preproc_simple_options.h"
#include "nlp/preproc/internal/preproc_utilities.h"

namespace nlp {

using lexora::spm::ModelType;
using lexora::spm::Piece;
using lexora::spm::Processor;

// Fields go back to their defaults first, so a repeated call keeps nothing of the previous
// configuration. Malformed options fail at once, while an absent or unloadable model fails under
// strict and otherwise leaves processor_ null with an OK status.
absl::Status PreprocSentencePieceModel::Initialize(std::string_view options) {
  SetMode(PREPROC_ANNOTATE);
  processor_.reset();
  model_source_.clear();
  bpe_dropout_ = 0;
  regularization_alpha_ = 0;
  regularization_l_ = 1;
  strict_ = false;

  ComponentUtilities::OptionList parsed;
  LX_RETURN_IF_ERROR(ComponentUtilities::ParseOptionsString(options, &parsed));
  std::optional<std::string> path;
  std::optional<std::string> serialized;
  for (const auto& [key, value] : parsed) {
    if (key == "mode") {
      const std::optional<PreprocComponentProcessMode> mode = preproc_options::ParseMode(value);
      if (!mode) return absl::InvalidArgumentError(absl::StrCat("Unsupported mode: ", value));
      SetMode(*mode);
    } else if (key == "model") {
      path = value;
    } else if (key == "serialized_model") {
      std::string bytes;
      if (!lexora::Base32Unescape(value, &bytes)) {
        return absl::InvalidArgumentError(
            absl::StrCat("Could not decode serialized_model from base32: ", value));
      }
      serialized = std::move(bytes);
    } else if (key == "regularization_alpha" || key == "bpe_dropout") {
      const std::optional<float> f = preproc_options::ParseFloat(value);
      if (!f) return absl::InvalidArgumentError(absl::StrCat("Could not parse float value '", value, "'"));
      (key == "bpe_dropout" ? bpe_dropout_ : regularization_alpha_) = *f;
    } else if (key == "regularization_l") {
      const std::optional<int> n = preproc_options::ParseInt(value);
      if (!n) return absl::InvalidArgumentError(absl::StrCat("Could not parse int value '", value, "'"));
      regularization_l_ = *n;
    } else if (key == "strict") {
      const std::optional<bool> b = preproc_options::ParseBool(value);
      if (!b) return absl::InvalidArgumentError(absl::StrCat("Could not parse boolean '", value, "'"));
      strict_ = *b;
    } else {
      return absl::InvalidArgumentError(absl::StrCat("Unknown option '", key, "'"));
    }
  }
  if (path && serialized) {
    return absl::InvalidArgumentError(
        "Model path and serialized model need to be defined exclusively.");
  }
  model_source_ = path ? *path : serialized.value_or("");
  // A leading "${" marks a variable that was not substituted, as in "${SPM_SRC}". One later in the
  // path, as in "a/${X}", does not count and goes on to the load.
  const bool unresolved = path && path->size() >= 2 && path->starts_with("${");
  if (model_source_.empty()) {
    if (strict_) {
      return absl::InvalidArgumentError("This component requires a loadable sentence piecemodel.");
    }
    LX_LOG(INFO) << "No piecemodel has been specified. Making this a pass-through component.";
    return absl::OkStatus();
  }
  if (unresolved) {
    if (strict_) {
      return absl::InvalidArgumentError(absl::StrCat(
          "This component requires a loadable SPM but SPM file has an unsatisfied variable: '",
          *path, "'. "));
    }
    LX_LOG(WARNING) << "Unsatisfied variable in SPM file: '" << *path
                    << "'. This component has no SPM. Making this a pass-through component.";
    return absl::OkStatus();
  }

  std::string error;
  std::unique_ptr<Processor> processor;
  if (path) {
    // A path from a package's specification names a file of that package.
    LX_ASSIGN_OR_RETURN(const std::string resolved,
                        ResolvePackageModelPath(ScopedPackageDirectory::Current(), *path));
    // A path that does not resolve has already returned its error, strict or not. A file that
    // fails to load is handled below and may become a pass-through.
    processor = Processor::LoadFromFile(resolved, &error);
  } else {
    processor = Processor::LoadFromSerialized(*serialized, &error);
  }
  if (processor == nullptr) {
    // The model bytes are binary: messages quote a path, and only the size of a blob.
    const std::string source =
        path ? *path : absl::StrCat("<serialized model of ", model_source_.size(), " bytes>");
    const std::string message =
        absl::StrCat("Could not load `", source, "', status: ", error);
    if (strict_) return absl::InvalidArgumentError(message);
    LX_LOG(ERROR) << message;
    return absl::OkStatus();
  }

  if (bpe_dropout_ < 0 || bpe_dropout_ > 1) {
    return absl::InvalidArgumentError("BPE Dropout rate must be in range [0, 1].");
  }
  if (regularization_alpha_ < 0 || regularization_alpha_ > 1 || regularization_l_ == 0) {
    return absl::InvalidArgumentError(
        "regularization_alpha must be in range [0, 1]. regularization_l must be >= 1, or "
        "negative to indicate infinity.");
  }
  const ModelType type = processor->model_type();
  // This reset must come before the dropout is stored below. With bpe_dropout=0.1 and
  // regularization_alpha=0.5 on a BPE model, alpha goes from 0.5 to 0 to 0.1; in the other order
  // the dropout would be lost.
  if ((regularization_alpha_ > 0 || regularization_l_ != 1) && type != ModelType::kUnigram) {
    LX_LOG(WARNING) << "Regularization was configured for a non-unigram model which does not "
                       "support regularization. These parameters are being ignored.";
    regularization_alpha_ = 0;
    regularization_l_ = 1;
  }
  if (bpe_dropout_ > 0) {
    if (type == ModelType::kBpe) {
      // SampleEncode takes a single alpha, so for a BPE model it carries the dropout rate, and
      // SamplingParameters needs no case for the model type.
      regularization_alpha_ = bpe_dropout_;
    } else {
      LX_LOG(WARNING)
          << "BPE Dropout rate was specified for a non-BPE model. This parameter is being ignored.";
    }
  }
  // Stored last, so a configuration that fails a range check leaves no processor behind.
  processor_ = std::move(processor);
  return absl::OkStatus();
}

// The end offset of each text leads the pieces back to it. The returned vector has one entry per
// text, empty where no piece ends in that text. Pieces must come in ascending order of end,
// because the walk does not step back.
absl::StatusOr<std::vector<std::vector<std::string>>> PreprocSentencePieceModel::GenerateAlignedSPM(
    const std::vector<std::string>& texts, const Processor& processor, float alpha, int l,
    std::vector<Piece>* result) {
  std::string joined;
  std::vector<size_t> ends;
  ends.reserve(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined.push_back(' ');
    joined += texts[i];
    // For {"hello", "world"} the joined text is "hello world" and ends is {5, 11}. The separating
    // space lies past the end of "hello", so it counts towards "world".
    ends.push_back(joined.size());
  }
  std::string error;
  // Alpha 0 with l 1 is the pair SamplingParameters gives for inference, and it selects plain
  // encoding.
  const bool sampling = alpha != 0 || l != 1;
  const bool ok = sampling ? processor.SampleEncode(joined, l, alpha, result, &error)
                           : processor.Encode(joined, result, &error);
  if (!ok) {
    // Callers log this status, and the text is the user's: it is named by its size only.
    const std::string text = absl::StrCat("<", joined.size(), " bytes>");
    return absl::InternalError(
        sampling ? absl::StrCat(error, "Could not encode text '", text,
                                "' with sampling params l=", l, " alpha=", alpha)
                 : absl::StrCat(error, "Could not encode text '", text, "'"));
  }
  // With no texts, ends is empty, and the loop below would read ends[0] for the first piece.
  if (texts.empty() && !result->empty()) {
    return absl::InternalError("current_token is out of range of segment.size()");
  }
  std::vector<std::vector<std::string>> pieces(texts.size());
  size_t current = 0;
  for (const Piece& piece : *result) {
    // With ends {5, 11}, a piece ending at 5 stays with the first text and one ending at 6 moves
    // on to the second. The step can pass several texts, which then keep empty lists. The bound
    // gives the last text whatever ends beyond it.
    if (ends[current] < piece.end) {
      while (current + 1 < ends.size() && ends[current] < piece.end) ++current;
    }
    pieces[current].push_back(piece.piece);
  }
  return pieces;
}

// strict_mode belongs to the call, unlike the strict option, which already makes Initialize fail.
// A component set up as a pass-through can therefore still refuse a single strict call.
absl::StatusOr<bool> PreprocSentencePieceModel::Ready(const ExtendedPreprocOptions& options) const {
  if (processor_ != nullptr) return true;
  if (options.strict_mode) {
    return absl::InvalidArgumentError(absl::StrCat(
        "This component operates in strict mode but has no model. Check the model file '",
        model_source_.size() > 256 ? "<serialized model>" : model_source_, "'"));
  }
  return false;
}

// Inference gets the values for which GenerateAlignedSPM does not sample, whatever was configured.
void PreprocSentencePieceModel::SamplingParameters(const ExtendedPreprocOptions& options,
                                                   float* alpha, int* l) const {
  if (preproc_options::IsInferenceMode(options)) {
    *alpha = 0;
    *l = 1;
  } else {
    *alpha = regularization_alpha_;
    *l = regularization_l_;
  }
}

// Segments are changed one after the other, so an error on a later one leaves the earlier ones
// already tokenized.
absl::Status PreprocSentencePieceModel::Tokenize(
    const ExtendedPreprocOptions& options,
    const std::vector<TokenizableSegment*>& segments) const {
  LX_ASSIGN_OR_RETURN(const bool ready, Ready(options));
  if (!ready) return absl::OkStatus();
  float alpha = 0;
  int l = 1;
  SamplingParameters(options, &alpha, &l);
  for (TokenizableSegment* segment : segments) {
    if (segment == nullptr) continue;
    std::vector<std::string> texts;
    for (int i = 0; i < segment->tokens_size(); ++i) texts.push_back(segment->surface(i));
    std::vector<Piece> result;
    LX_ASSIGN_OR_RETURN(const std::vector<std::vector<std::string>> pieces,
                        GenerateAlignedSPM(texts, *processor_, alpha, l, &result));
    // Going from the back keeps the indexes still to come valid. With pieces {a, b}, {} and {c}
    // for tokens 0 to 2, token 2 becomes c, token 1 is deleted and token 0 becomes a and b: three
    // tokens for three pieces.
    for (int i = segment->tokens_size() - 1; i >= 0; --i) {
      if (pieces[i].empty()) {
        segment->DeleteSubrange(i, 1);
      } else {
        segment->SplitToken(i, pieces[i]);
      }
    }
    // The loop below pairs token j with result[j], which holds only when the counts agree.
    if (segment->tokens_size() != static_cast<int>(result.size())) {
      return absl::InternalError("Number of tokens and pieces do not match after tokenization.");
    }
    for (int j = 0; j < segment->tokens_size(); ++j) {
      TokenAnnotation* range = segment->AddTokenAnnotation(j, TokenAnnotation::BEGIN_AND_END_BYTES);
      // Clearing first leaves exactly two labels, begin then end, so readers can rely on their
      // positions.
      range->clear_labels();
      range->add_labels()->set_int_value(static_cast<int32_t>(result[j].begin));
      range->add_labels()->set_int_value(static_cast<int32_t>(result[j].end));
    }
  }
  return absl::OkStatus();
}

// Meta tokens cut the segment into runs that are encoded separately, so no piece spans a meta
// token. The tokens hello, <2fr>, world give the runs 0-1 and 2-3, end exclusive. The token count
// is read once, which relies on it staying the same while surfaces change.
absl::Status PreprocSentencePieceModel::Annotate(
    const ExtendedPreprocOptions& options,
    const std::vector<AnnotatableSegment*>& segments) const {
  LX_ASSIGN_OR_RETURN(const bool ready, Ready(options));
  if (!ready) return absl::OkStatus();
  float alpha = 0;
  int l = 1;
  SamplingParameters(options, &alpha, &l);
  for (AnnotatableSegment* segment : segments) {
    if (segment == nullptr) continue;
    const int n = segment->tokens_size();
    int begin = 0;
    while (begin < n) {
      if (PreprocUtilities::IsMetaToken(segment->tokens(begin))) {
        ++begin;
        continue;
      }
      int end = begin;
      while (end < n && !PreprocUtilities::IsMetaToken(segment->tokens(end))) ++end;
      std::vector<std::string> texts;
      for (int i = begin; i < end; ++i) texts.push_back(segment->surface(i));
      std::vector<Piece> result;
      LX_ASSIGN_OR_RETURN(const std::vector<std::vector<std::string>> pieces,
                          GenerateAlignedSPM(texts, *processor_, alpha, l, &result));
      for (int i = begin; i < end; ++i) {
        // The pieces are numbered from the start of the run: in the run 2-3, token 2 owns
        // pieces[0].
        const std::vector<std::string>& own = pieces[i - begin];
        if (own.empty()) {
          segment->RemoveTokenSurface(i);
        } else {
          segment->ReplaceTokenSurface(i, absl::StrJoin(own, " "));
        }
      }
      LX_VLOG(1) << "boundaries: " << begin << "-" << end;
      begin = end;
    }
  }
  return absl::OkStatus();
}

REGISTER_NLP_COMPONENT(nlp::PreprocComponent, PreprocSentencePieceModel);

}  // namespace nlp
