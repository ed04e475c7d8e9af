// The phrase-based decoder's front end as the translation service holds it: the options a
// language-pair package carries, and one decoder object per worker that turns a sentence's
// words and its known phrases into a translation.
#ifndef LEXORA_NLP_GLOSSIGHT_DECODER_GLOSSIGHT_DECODER_H_
#define LEXORA_NLP_GLOSSIGHT_DECODER_GLOSSIGHT_DECODER_H_

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "i18n/languages/internal/languages.pb.h"
#include "nlp/glossight/decoder/glossight_decoder.pb.h"
#include "nlp/glossight/decoder/offline_decoder_base.h"

class OfflineLMApproxMap;

// The search settings of one processing mode.
struct DecoderModeOptions {
  float pt_weight = 0;
  std::vector<float> lm_weight;
  float monotone_weight = 0;
  int32_t ngram_order = 0;
  uint32_t jump_width = 0;
  uint32_t beamsize_cardinality = 0;
  uint32_t beamsize_coverage = 0;
  // ":"-separated short names of the pre-processing components run before decoding.
  std::string preproc_todo;
  bool flag_21 = false;  // carried from the package; nothing reads it
};

// Read from the package's decoder-options text: a decimal length N, ":", then N bytes of a
// serialised glossight::DecoderOptions.
class DecoderOptions {
 public:
  DecoderOptions() = default;
  // REQUIRES: text parses.
  explicit DecoderOptions(std::string_view text);
  // *ok tells whether text parsed; never fatal.
  DecoderOptions(std::string_view text, bool* ok);

  // False, with an info log, on a malformed length or message; the options then keep what
  // they held.
  bool ParseFromString(std::string_view text);

  i18n::languages::Language src_lang = i18n::languages::Language(0);
  i18n::languages::Language trg_lang = i18n::languages::Language(0);
  const OfflineLMApproxMap* lm = nullptr;  // not owned; set by the package loader
  std::map<glossight::ProcessMode, DecoderModeOptions> mode_options;
};

std::ostream& operator<<(std::ostream& os, const DecoderModeOptions& options);
std::ostream& operator<<(std::ostream& os, const DecoderOptions& options);

// One target phrase of a decode.
struct TranslationEntry {
  TranslationEntry(int16_t src_start, int16_t src_length, std::string_view text)
      : src_start(src_start), src_length(src_length), text(text) {}
  int16_t src_start;   // source words covered by the entries before this one
  int16_t src_length;  // source words this phrase translates
  std::string text;    // target words joined by single spaces
};

// One translation of a source phrase as the service hands it to the decoder.
struct DecoderTargetAndCost {
  std::string target;  // target words joined by single spaces
  float cost = 0;
};

// Target text bytewise (a proper prefix first), then cost ascending.
struct CompareTandC {
  bool operator()(const DecoderTargetAndCost& a, const DecoderTargetAndCost& b) const {
    if (a.target != b.target) return a.target < b.target;
    return a.cost < b.cost;
  }
};

// Source phrase text (words joined by single spaces) -> its translations.
using DecoderPhraseMap = std::map<std::string, std::set<DecoderTargetAndCost, CompareTandC>>;

class GlossightDecoder : public OfflineDecoderBase {
 public:
  // REQUIRES: options has an entry for mode TEXT.
  explicit GlossightDecoder(const DecoderOptions& options);
  ~GlossightDecoder() override;

  void InitDecoder() override;

  // words: (position, word) pairs in sentence order. With passthrough the words come back
  // unchanged.
  virtual std::vector<TranslationEntry> Decode2(
      const std::vector<std::pair<int, std::string_view>>& words,
      const DecoderPhraseMap& phrases, bool passthrough) const;

  const DecoderOptions& GetOptions() const { return options_; }
  // The settings of mode TEXT.
  const DecoderModeOptions& GetModeOptions() const { return *mode_options_; }

 private:
  DecoderOptions options_;
  const DecoderModeOptions* mode_options_ = nullptr;
};

#endif  // LEXORA_NLP_GLOSSIGHT_DECODER_GLOSSIGHT_DECODER_H_
