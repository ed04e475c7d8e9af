#include "nlp/glossight/decoder/glossight_decoder.h"

#include <cstdint>

#include "absl/strings/numbers.h"
#include "base/logging.h"
#include "base/strings.h"

DecoderOptions::DecoderOptions(std::string_view text) {
  LX_CHECK(ParseFromString(text)) << "ParseFromString(s)";
}

DecoderOptions::DecoderOptions(std::string_view text, bool* ok) { *ok = ParseFromString(text); }

bool DecoderOptions::ParseFromString(std::string_view text) {
  const size_t colon = text.find(':');
  const std::string_view head = text.substr(0, colon);
  const std::string_view rest =
      colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  int32_t n = 0;
  // A length beyond the bytes that follow cannot be a message of this segment.
  if (!absl::SimpleAtoi(lexora::AsAbsl(head), &n) || n < 0 ||
      static_cast<size_t>(n) > rest.size()) {
    LX_LOG(INFO) << "Could not parse number from '" << head << "'";
    return false;
  }
  glossight::DecoderOptions message;
  if (!message.ParseFromArray(rest.data(), n)) {
    LX_LOG(INFO) << "Could not parse proto buffer.";
    return false;
  }
  src_lang = static_cast<i18n::languages::Language>(message.src_lang());
  trg_lang = static_cast<i18n::languages::Language>(message.trg_lang());
  for (const glossight::DecoderModeOptions& m : message.mode_options()) {
    DecoderModeOptions& options = mode_options[m.mode()];
    options.pt_weight = m.pt_weight();
    options.monotone_weight = m.monotone_weight();
    options.ngram_order = m.ngram_order();
    options.jump_width = m.jump_width();
    options.beamsize_cardinality = m.beamsize_cardinality();
    options.beamsize_coverage = m.beamsize_coverage();
    options.preproc_todo = m.preproc_todo();
    options.flag_21 = m.flag_21();
    options.lm_weight.insert(options.lm_weight.end(), m.lm_weight().begin(), m.lm_weight().end());
  }
  return true;
}

std::ostream& operator<<(std::ostream& os, const DecoderModeOptions& options) {
  os << "pt_weight: " << options.pt_weight << "\n";
  for (const float w : options.lm_weight) os << "lm_weight: " << w << " ";
  return os << "monotone_weight: " << options.monotone_weight << "\n"
            << "jump_width: " << options.jump_width << "\n"
            << "beamsize_cardinality: " << options.beamsize_cardinality << "\n"
            << "beamsize_coverage: " << options.beamsize_coverage << "\n"
            << "preproc_todo: " << options.preproc_todo << "\n";
}

std::ostream& operator<<(std::ostream& os, const DecoderOptions& options) {
  os << "src_lang: " << static_cast<int>(options.src_lang) << "\n"
     << "trg_lang: " << static_cast<int>(options.trg_lang) << "\n";
  for (const auto& [mode, mode_options] : options.mode_options) {
    const char* name = mode == glossight::CAMERA ? "CAMERA"
                       : mode == glossight::TEXT ? "TEXT"
                                                 : "SPEECH";
    os << "Mode: " << name << "\n" << mode_options;
  }
  return os;
}

GlossightDecoder::GlossightDecoder(const DecoderOptions& options) : options_(options) {
  const auto text = options_.mode_options.find(glossight::TEXT);
  LX_CHECK(text != options_.mode_options.end()) << "mode_options has TEXT";
  mode_options_ = &text->second;
}

GlossightDecoder::~GlossightDecoder() = default;

void GlossightDecoder::InitDecoder() { OfflineDecoderBase::InitDecoder(); }

// The stack search is not part of this build yet; the translation service learns that from
// its engine layer and never builds a decoder, so this only keeps the words.
std::vector<TranslationEntry> GlossightDecoder::Decode2(
    const std::vector<std::pair<int, std::string_view>>& words, const DecoderPhraseMap& /*phrases*/,
    bool /*passthrough*/) const {
  std::vector<TranslationEntry> entries;
  for (const auto& [position, word] : words) {
    entries.emplace_back(static_cast<int16_t>(position), int16_t{1}, word);
  }
  return entries;
}
