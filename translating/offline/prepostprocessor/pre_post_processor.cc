/*
 * Turns source text into the segments the translator reads and turns its output back into plain
 * text. Create builds one object from the specification: Init indexes the configurations by
 * normalised language pair, keeps a copy of the default one and builds the shared pre-processor.
 * Preprocess picks a configuration and runs its to-do list, reporting per segment whether a period
 * was added. The caller hands that flag back to Postprocess, which strips the period before the
 * target language's post-processor runs. After Init the members are only read.
 */
#include "translating/offline/prepostprocessor/pre_post_processor.h"

#include <algorithm>
#include <array>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/logging.h"
#include "base/status.h"
#include "i18n/identifiers/langenclanguagecodeconverter.h"
#include "i18n/identifiers/languagecodeconverter.h"
#include "nlp/nmt/data/public/language_util.h"
#include "nlp/postproc/postprocessor_selector.h"
#include "nlp/preproc/internal/extended_preproc_options.h"
#include "nlp/preproc/internal/extended_preprocessor.h"
#include "nlp/preproc/internal/preproc_text.h"
#include "nlp/preproc/internal/preproc_utilities.h"
#include "unicode/uchar.h"
#include "unicode/utf8.h"

namespace translating::offline::prepostprocessor {
namespace {

constexpr char kDefaultLabel[] = "default";
constexpr char kArmenian[] = "hy";

// Both sorted by byte value, for binary search.
constexpr std::array<std::string_view, 9> kSentenceEnds = {
    ".", "\u06D4", "\u0964", "\u0F0D", "\u104B", "\u1361\u1361", "\u1362", "\u17D4", "\u3002",
};
// Byte order here is 2E, 3A, D6 89, E3 80 82. string_view compares bytes as unsigned, so the
// multi-byte entries sort behind the ASCII ones; a new entry has to be put in by its UTF-8 bytes
// or the search can miss it.
constexpr std::array<std::string_view, 4> kArmenianSentenceEnds = {".", ":", "\u0589", "\u3002"};

// The byte offset at which the last UTF-8 character of a non-empty text begins.
size_t LastCharacterStart(std::string_view text) {
  size_t start = text.size() - 1;
  // At most three continuation bytes belong to one character.
  for (int i = 0; i < 3 && start > 0 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80; ++i) {
    --start;
  }
  return start;
}

// The text without Unicode white space at either end.
std::string_view TrimUnicodeWhitespace(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    // U8_NEXT leaves c negative on malformed UTF-8. Trimming stops there, so broken bytes are
    // kept, not dropped.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  // The backward scan is bounded by begin, not by 0. In a text of white space alone begin has
  // already reached the end, the loop does not run and the result is empty.
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  // The result is a view into the caller's text and lives no longer than that text does.
  return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

}  // namespace

bool IsSentenceEndSymbol(std::string_view symbol, std::string_view target_language) {
  if (target_language == kArmenian) {
    // The search compares whole entries, so an empty symbol or ".." is not found, and U+1361
    // matches when doubled but not alone.
    return std::binary_search(kArmenianSentenceEnds.begin(), kArmenianSentenceEnds.end(), symbol);
  }
  return std::binary_search(kSentenceEnds.begin(), kSentenceEnds.end(), symbol);
}

std::string ConfigLabel(std::string_view source_language, std::string_view target_language) {
  // Both codes must be empty for the default label. A pair with one empty code still gets a label
  // with a dot in it.
  if (source_language.empty() && target_language.empty()) return kDefaultLabel;
  return absl::StrCat(nlp::nmt::data::NormalizeLanguageCode(source_language), ".",
                      nlp::nmt::data::NormalizeLanguageCode(target_language));
}

PrePostProcessor::PrePostProcessor(const PrePostProcessorSpec& spec, bool use_spm)
    : spec_(spec), use_spm_(use_spm) {}

PrePostProcessor::~PrePostProcessor() = default;

absl::StatusOr<std::unique_ptr<PrePostProcessor>> PrePostProcessor::Create(
    const PrePostProcessorSpec& spec, bool use_spm) {
  // The constructor is private, out of reach of std::make_unique, so new is called directly.
  std::unique_ptr<PrePostProcessor> processor(new PrePostProcessor(spec, use_spm));
  LX_RETURN_IF_ERROR(processor->Init());
  return processor;
}

absl::Status PrePostProcessor::Init() {
  for (const Config& config : spec_.configs()) {
    const std::string label = ConfigLabel(config.source_language(), config.target_language());
    // Package data: two configurations for one pair refuse the package, not the process.
    if (!lang_pair_to_config_.emplace(label, config).second) {
      return absl::InvalidArgumentError(absl::StrCat("Dupilcate config for label: ", label));
    }
  }
  if (const auto it = lang_pair_to_config_.find(kDefaultLabel); it != lang_pair_to_config_.end()) {
    // This is a copy of the map entry, held apart so that the fallback costs no second lookup.
    default_config_ = std::make_unique<Config>(it->second);
  }
  nlp::ExtendedPreprocSpec preproc_spec;
  preproc_spec.preproc_spec = absl::StrJoin(spec_.preproc_components(), ",");
  LX_ASSIGN_OR_RETURN(preprocessor_, nlp::ExtendedPreprocessor::Create(preproc_spec, false));
  return absl::OkStatus();
}

const PrePostProcessor::Config* PrePostProcessor::GetConfigForLangPair(
    std::string_view source_language, std::string_view target_language) const {
  // A key built here has a dot in it and so cannot equal "default"; that configuration is reached
  // through default_config_ instead.
  const auto it = lang_pair_to_config_.find(
      absl::StrCat(nlp::nmt::data::NormalizeLanguageCode(source_language), ".",
                   nlp::nmt::data::NormalizeLanguageCode(target_language)));
  // The pointer leads into the hash map, where an insertion could move the entries. It stays good
  // as long as the processor lives, because the map is filled in Init and not changed afterwards.
  if (it != lang_pair_to_config_.end()) return &it->second;
  return default_config_.get();
}

absl::StatusOr<std::vector<PreProcessorOutput>> PrePostProcessor::Preprocess(
    std::string_view source_language, std::string_view target_language,
    std::string_view source_text) const {
  nlp::ExtendedPreprocOptions options(source_language, true);
  // Steps set to be skipped in training, such as a period step with skip_in_training=true, depend
  // on this flag to run.
  options.inference_mode = true;
  options.option_map[nlp::ExtendedPreprocOptions::k2xx] =
      nlp::nmt::data::NormalizeLanguageCode(target_language);

  std::vector<PreProcessorOutput> outputs;
  const Config* config = GetConfigForLangPair(source_language, target_language);
  // With no configuration to follow, the pre-processor is not called: raw and surface text are
  // both the input, white space included, and the period flag is false.
  if (config == nullptr) {
    outputs.push_back({false, std::string(source_text), std::string(source_text)});
    return outputs;
  }
  const std::string todo = absl::StrJoin(config->preproc_source_todos(), ":");
  std::vector<nlp::Segment> segments;
  // The text is the user's: a failure is answered, and its message never quotes the text.
  LX_RETURN_IF_ERROR(preprocessor_->PreprocessUsingText(options, todo, source_text, &segments))
      << "pre-processing for " << source_language << "." << target_language << " failed";
  outputs.reserve(segments.size());
  for (const nlp::Segment& segment : segments) {
    // A non-negative index means the segment carries the annotation; its position does not matter.
    outputs.push_back({nlp::PreprocUtilities::GetSegmentAnnotationIndex(
                           segment, nlp::SegmentAnnotation::HAS_PERIOD_TRICK) >= 0,
                       nlp::PreprocUtilities::GetRawText(segment),
                       nlp::PreprocUtilities::GetSurfaceText(segment)});
  }
  return outputs;
}

absl::StatusOr<std::string> PrePostProcessor::Postprocess(std::string_view /*source_language*/,
                                                          std::string_view target_language,
                                                          std::string_view source_text,
                                                          std::string_view text_to_postprocess,
                                                          bool has_period_trick) const {
  // Must come before the period step, since LastCharacterStart needs at least one byte.
  if (text_to_postprocess.empty()) return std::string();
  const i18n::languages::Language language =
      i18n_identifiers::LanguageEnumLanguageCodeConverter::GetSingleton()->ToOtherBestMatch(
          i18n_identifiers::LanguageCodeConverter::GetSingleton()->FromOther(target_language));
  // Leaves before the period step too, so for an unknown language even an added period stays in
  // the text.
  if (language == i18n::languages::UNKNOWN_LANGUAGE) return std::string(text_to_postprocess);

  std::string_view text = text_to_postprocess;
  if (has_period_trick) {
    const size_t last = LastCharacterStart(text);
    if (IsSentenceEndSymbol(text.substr(last), target_language)) {
      // Trims both ends, and only after a sentence end was found: "  Guten Tag ." becomes "Guten
      // Tag", while "  Guten Tag !" keeps its leading spaces.
      text = TrimUnicodeWhitespace(text.substr(0, last));
    }
  }
  // Placed after the period step because an added period has to go on the sentence-piece road as
  // well.
  if (use_spm_) return std::string(text);

  PreProcText pptext;
  LX_RETURN_IF_ERROR(
      nlp::legacy_postproc::PostProcessorSelector::GetSingletonPostProcessorSelector()
          .PostProcessString(language, text, source_text, false, false, &pptext))
      << "post-processing for " << target_language << " failed";
  return pptext.GetRawString(" ", "\n");
}

}  // namespace translating::offline::prepostprocessor
