// The phrase-based decoder's front end as the translation service holds it: the options a
// language-pair package carries, and one decoder object per worker that turns a sentence's
// words and its known phrases into a translation.
#ifndef LEXORA_NLP_GLOSSIGHT_DECODER_GLOSSIGHT_DECODER_H_
#define LEXORA_NLP_GLOSSIGHT_DECODER_GLOSSIGHT_DECODER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "i18n/languages/internal/languages.pb.h"
#include "nlp/glossight/decoder/glossight_decoder.pb.h"
#include "nlp/glossight/decoder/offline_decoder_base.h"
#include "nlp/ostrel/base/hybrid_vector.h"
#include "nlp/ostrel/mt/ff_spec.pb.h"

class OfflineLMApproxMap;

namespace ostrel_mt {
class Decoder;
class PhraseTablet;
}  // namespace ostrel_mt
namespace ostrel_nlp {
class Config;
}  // namespace ostrel_nlp

// The search settings of one processing mode.
struct DecoderModeOptions {
  float pt_weight = 0;
  std::vector<float> lm_weight;
  float monotone_weight = 0;
  float word_count_weight = 0;  // score per target word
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

// Source phrase text -> its translations without costs, for Decode.
using DecoderPhraseSetMap = std::map<std::string, std::set<std::string>>;

// Translates one sentence with the stack decoder: the sentence's words and its known phrases
// become a phrase tablet and chart, scored by four features (copy marker, dictionary cost,
// the target language model when the package has one, and a reordering penalty when the
// mode weights it).
//
// Thread safety: Decode2 and Decode drive the owned search, so one decoder serves one call
// at a time; decoders of one language pair share only the read-only language model.
class GlossightDecoder : public OfflineDecoderBase {
 public:
  // The most words one search takes: entries carry 16-bit source positions.
  static constexpr size_t kMaxSentenceWords = 32767;

  // A decoder over options the search can run with. InvalidArgument, naming the setting
  // and its value, for options without mode TEXT, a beam of 0, a language model with a
  // weight count other than 3 or without usable order or vocabulary, or an n-gram order
  // above the model's.
  static absl::StatusOr<std::unique_ptr<GlossightDecoder>> Create(const DecoderOptions& options);

  // REQUIRES: options has an entry for mode TEXT. Settings that Create refuses are left
  // out here (the model dropped, a beam or order at its default) and named by refusal().
  explicit GlossightDecoder(const DecoderOptions& options);
  ~GlossightDecoder() override;

  // Builds the decoder specification and the stack decoder from the options.
  void InitDecoder() override;

  // words: (position, word) pairs in sentence order. With passthrough, or without any
  // phrase, the words come back unchanged. Otherwise the entries follow the translation,
  // src_start counting the source words of the entries before. Words past
  // kMaxSentenceWords are cut off (with a warning) before the search.
  virtual std::vector<TranslationEntry> Decode2(
      const std::vector<std::pair<int, std::string_view>>& words,
      const DecoderPhraseMap& phrases, bool passthrough) const;
  // Older form: every target of a one-word source phrase costs 65536, of a longer one 32768.
  std::vector<TranslationEntry> Decode(const std::vector<std::pair<int, std::string_view>>& words,
                                       const DecoderPhraseSetMap& phrases) const;

  // The first setting of the options that the search cannot run with; OK when none.
  const absl::Status& refusal() const { return refusal_; }
  const std::vector<ostrel_mt::FF>& ffs() const { return ffs_; }
  int32_t num_features() const { return num_features_; }
  const ostrel_base::HybridVector& weights() const { return weights_; }

  const DecoderOptions& GetOptions() const { return options_; }
  // The settings of mode TEXT.
  const DecoderModeOptions& GetModeOptions() const { return *mode_options_; }

 private:
  std::unique_ptr<ostrel_mt::Decoder> decoder_;
  // The language pair every sentence's tablet is labelled with, parsed once.
  std::unique_ptr<const ostrel_nlp::Config> config_;
  std::vector<ostrel_mt::FF> ffs_;
  int32_t num_features_ = 0;
  ostrel_base::HybridVector weights_;
  DecoderOptions options_;
  glossight::ProcessMode mode_ = glossight::TEXT;
  const DecoderModeOptions* mode_options_ = nullptr;
  int32_t word_count_slot_ = -1;  // the word count's feature value, -1 when not weighed
  absl::Status refusal_;
  // The last sentence's tablet, taken back from its chart for the next sentence to refill.
  mutable std::unique_ptr<ostrel_mt::PhraseTablet> spare_tablet_;
};

#endif  // LEXORA_NLP_GLOSSIGHT_DECODER_GLOSSIGHT_DECODER_H_
