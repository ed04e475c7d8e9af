/*
 * Reads decoder options from text, builds a phrase search from them and translates sentences with
 * the phrase options given for each call. InitDecoder fixes the order of the features; weights_,
 * ffs_ and word_count_slot_ record it, and Decode2 must fill every candidate's values in that same
 * order. Decode only assigns costs and passes on to Decode2, which loads a tablet, runs the search
 * and turns the path into entries. Decode2 is const but uses decoder_ and takes spare_tablet_ away
 * for the duration of a call, so calls on one object must not overlap.
 */
#include "nlp/glossight/decoder/glossight_decoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/logging.h"
#include "base/strings.h"
#include "nlp/common/internal/word_id_simple_fingerprint_map.h"
#include "nlp/ostrel/mt/chart.h"
#include "nlp/ostrel/mt/decoder.h"
#include "nlp/ostrel/mt/decoder_spec.pb.h"
#include "nlp/ostrel/mt/ff_settings.pb.h"
#include "nlp/ostrel/mt/phrase_tablet.h"
#include "nlp/ostrel/nlp/config.h"
#include "nlp/preproc/internal/preproc_utilities.h"
#include "nlp/prodlm/offline_lm_approx_map.h"

namespace {

// Every copied unknown word costs this much, whatever the package's weights.
constexpr float kCopyWeight = -100.0f;

}  // namespace

// For text that has to parse: a failure trips the check. The constructor with `ok` reports it to
// the caller instead.
DecoderOptions::DecoderOptions(std::string_view text) {
  LX_CHECK(ParseFromString(text)) << "ParseFromString(s)";
}

// On failure nothing has been stored, as ParseFromString returns before it sets its first field.
// `ok` must not be null.
DecoderOptions::DecoderOptions(std::string_view text, bool* ok) { *ok = ParseFromString(text); }

// Expects a decimal length, a colon and that many bytes of a serialized message; bytes beyond the
// length are ignored. With "3:abcde" only "abc" reaches the message parser, while "9:abcde" is
// refused, as 9 exceeds the 5 bytes present. Without a colon `rest` is empty, so no length but 0
// passes.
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
    // Creates the entry when the mode is first met. If a mode comes again, the later scalars
    // replace the earlier ones, whereas the language model weights further down are appended.
    DecoderModeOptions& options = mode_options[m.mode()];
    options.pt_weight = m.pt_weight();
    options.monotone_weight = m.monotone_weight();
    options.word_count_weight = m.word_count_weight();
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
  os << "monotone_weight: " << options.monotone_weight << "\n";
  // Zero means that InitDecoder leaves the feature out, so the line is left out as well.
  if (options.word_count_weight != 0) {
    os << "word_count_weight: " << options.word_count_weight << "\n";
  }
  return os << "jump_width: " << options.jump_width << "\n"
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

// mode_options_ points into the map inside options_, so that entry has to stay in place for as
// long as the pointer is used. A missing entry for mode_ trips the check; Create looks for TEXT
// beforehand to return an error instead.
GlossightDecoder::GlossightDecoder(const DecoderOptions& options) : options_(options) {
  LX_VLOG(1) << options_;
  const auto text = options_.mode_options.find(mode_);
  LX_CHECK(text != options_.mode_options.end()) << "Map key not found: " << mode_;
  mode_options_ = &text->second;
  InitDecoder();
}

GlossightDecoder::~GlossightDecoder() = default;

// Construction itself cannot return an error, so InitDecoder leaves the first unusable setting in
// refusal_ and it is picked up here. A decoder is handed out only when that status is ok.
absl::StatusOr<std::unique_ptr<GlossightDecoder>> GlossightDecoder::Create(
    const DecoderOptions& options) {
  if (options.mode_options.count(glossight::TEXT) == 0) {
    return absl::InvalidArgumentError("decoder options without mode TEXT");
  }
  auto decoder = std::make_unique<GlossightDecoder>(options);
  if (!decoder->refusal_.ok()) return decoder->refusal_;
  return decoder;
}

// Value slots follow the add_feature calls: 0 copy, 1 phrase cost, then three for the language
// model, one for distortion and one for the word count, each only if in use. With all of them
// there are 2 + 3 + 1 + 1 = 7 values and the word count sits in slot 6; with the word count alone
// there are 3 and it sits in slot 2.
void GlossightDecoder::InitDecoder() {
  OfflineDecoderBase::InitDecoder();
  const DecoderModeOptions& mode = *mode_options_;
  config_ = std::make_unique<const ostrel_nlp::Config>(options_.src_lang, options_.trg_lang);
  const ostrel_nlp::Config& config = *config_;

  ostrel_mt::DecoderSpec spec;
  spec.mutable_ff_spec();
  ostrel_mt::DecoderSpec_Config* dc = spec.add_config();
  dc->set_label(config.text());
  // The first setting the search cannot run with; Create refuses such options. A decoder
  // made directly runs without the setting (a beam beyond int32 always does so).
  refusal_ = absl::OkStatus();
  // Keeps the first message and ignores later ones. It does not stop the set-up, so each caller
  // must itself drop or skip the setting it refuses.
  const auto refuse = [this](std::string message) {
    if (refusal_.ok()) refusal_ = absl::InvalidArgumentError(std::move(message));
  };
  // The options are unsigned but the spec fields are int32: 2147483647 is passed on, 2147483648
  // leaves the field unset. A jump width of 0 is passed on, unlike a beam of 0.
  const auto fits = [](uint32_t value) { return value <= static_cast<uint32_t>(INT32_MAX); };
  if (fits(mode.jump_width)) dc->set_max_jump_width(static_cast<int32_t>(mode.jump_width));
  const std::pair<const char*, uint32_t> beams[] = {
      {"beamsize_cardinality", mode.beamsize_cardinality},
      {"beamsize_coverage", mode.beamsize_coverage}};
  for (const auto& [name, value] : beams) {
    if (value == 0) refuse(absl::StrCat(name, " = 0: a beam holds at least one hypothesis"));
  }
  if (mode.beamsize_cardinality > 0 && fits(mode.beamsize_cardinality)) {
    dc->set_beamsize_cardinality(static_cast<int32_t>(mode.beamsize_cardinality));
  }
  if (mode.beamsize_coverage > 0 && fits(mode.beamsize_coverage)) {
    dc->set_beamsize_coverage(static_cast<int32_t>(mode.beamsize_coverage));
  }
  dc->set_single_best_decoding_only(true);

  // The model's feature has three values, and it computes word ids from the model's
  // vocabulary up to the model's order.
  bool use_lm = options_.lm != nullptr;
  // The weights take up consecutive slots, so a wrong number would shift every feature after them.
  // The whole feature is dropped, not just the surplus.
  if (use_lm && mode.lm_weight.size() != 3) {
    refuse(absl::StrCat("lm_weight = [", absl::StrJoin(mode.lm_weight, ", "),
                        "]: the language model takes 3 weights, not ", mode.lm_weight.size()));
    use_lm = false;
  }
  int32_t max_order = 0;
  if (use_lm) {
    const ProdLMMetaData& metadata = options_.lm->metadata();
    max_order = metadata.maxorder();
    // Serves only to try out the vocabulary information; it is discarded once the checks are done.
    nlp::WordIdSimpleFingerprintMap ids;
    if (max_order < 1) {
      refuse(absl::StrCat("language model maxorder = ", max_order, ": no usable order"));
      use_lm = false;
    } else if (!metadata.has_fingerprint_vocabinfo() ||
               !ids.Initialize(metadata.fingerprint_vocabinfo())) {
      refuse(absl::StrCat("language model fingerprint_vocabinfo = ",
                          metadata.has_fingerprint_vocabinfo()
                              ? absl::StrCat(metadata.fingerprint_vocabinfo().size(), " bytes")
                              : std::string("absent"),
                          ": no usable vocabulary information"));
      use_lm = false;
    } else if (mode.ngram_order > max_order) {
      // use_lm stays true here: the model itself is usable, and a decoder made directly runs with
      // the model's own order.
      refuse(absl::StrCat("ngram_order = ", mode.ngram_order,
                          ": above the language model's order ", max_order));
    }
  }
  ffs_.clear();
  // The copy and phrase features are always present. The additions below must use the same
  // conditions as the add_feature calls, or the check on weight_idx fails.
  num_features_ = 2;
  if (use_lm) num_features_ += static_cast<int32_t>(mode.lm_weight.size());
  if (mode.monotone_weight != 0) num_features_ += 1;
  if (mode.word_count_weight != 0) num_features_ += 1;
  weights_.dense().assign(static_cast<size_t>(num_features_), 0.0);
  weights_.ClearSparse();
  int32_t weight_idx = 0;

  // Appends one feature and gives it the next free slots, one for each weight. The weights go to
  // the feature spec, to the decoder config, to ffs_ for new tablets and to weights_ for scoring
  // in Decode2, so all four agree. The returned config entry lets the caller attach settings of
  // its own.
  const auto add_feature = [&](const std::string& name, const std::vector<float>& weights) {
    ostrel_mt::FFSpec_FF* ff_spec = spec.mutable_ff_spec()->add_ff();
    ff_spec->set_name(name);
    ostrel_mt::FFSpec_FF_Config* entry = ff_spec->add_config();
    entry->set_label(config.text());
    ostrel_mt::FF ff;
    ff.set_name(name);
    for (const float w : weights) {
      entry->add_weights(w);
      ff.add_weights(w);
      // Keeps a miscount from writing past the end; weight_idx still advances, so the check after
      // the last feature reports it.
      if (weight_idx < num_features_) weights_.dense()[static_cast<size_t>(weight_idx)] = w;
      ++weight_idx;
    }
    *dc->add_ffs() = ff;
    // Has to come after the copy into the decoder config, because `ff` is moved from.
    ffs_.push_back(std::move(ff));
    return entry;
  };
  // These two come first and in this order, as Decode2 writes the copy mark to slot 0 and the
  // phrase cost to slot 1 by number.
  add_feature("OFFLINE_CDEFAULT", {kCopyWeight});
  add_feature("OFFLINE_PHRASE", {mode.pt_weight});
  if (use_lm) {
    ostrel_mt::FFSpec_FF_Config* entry = add_feature("OFFLINE_LM", mode.lm_weight);
    ostrel_mt::FFOfflineLmSpec* lm_spec = entry->MutableExtension(ostrel_mt::ff_offline_lm_spec);
    const OfflineLMApproxMap* lm = options_.lm;
    // The spec carries the address of the model as raw bytes, not the model. It therefore means
    // something only within this process, and the model must stay alive while the decoder uses it.
    std::string pointer(sizeof(lm), '\0');
    std::memcpy(pointer.data(), &lm, sizeof(lm));
    lm_spec->set_lm_pointer(pointer);
    // Without an order of its own (or past the model's, when refused) the model's order
    // serves.
    if (mode.ngram_order > 0 && mode.ngram_order <= max_order) {
      lm_spec->set_ngram_order(static_cast<uint32_t>(mode.ngram_order));
    }
  }
  if (mode.monotone_weight != 0) add_feature("OFFLINE_DISTORTION", {mode.monotone_weight});
  // The word count is the last value of every target phrase.
  word_count_slot_ = -1;
  if (mode.word_count_weight != 0) {
    // Taken before the call, which moves weight_idx past the slot.
    word_count_slot_ = weight_idx;
    add_feature("OFFLINE_WORDCOUNT", {mode.word_count_weight});
  }
  LX_CHECK(weight_idx == num_features_) << "weight_idx == num_features_";
  decoder_ = std::make_unique<ostrel_mt::Decoder>(spec);
}

namespace {

// The words of `text` between blanks (runs of blanks and blanks at either end give no
// empty words) appended to `words`, which the tablet's recycled nodes bring with room.
void SplitWordsInto(std::string_view text, std::vector<std::string>* words) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    // For " a  b " the blanks at 0 and 3 give empty ranges, which are skipped, leaving "a" and
    // "b". Only the blank character separates words here.
    if (end > start) words->emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// HybridVector::DotProduct of a candidate's dense values (it has no sparse ones) with the
// weights, summed alike, without its checks and sorts: every candidate is scored so.
float Score(const std::vector<double>& values, const std::vector<double>& weights) {
  double sum = 0;
  for (size_t i = 0; i < values.size(); ++i) sum = std::fma(values[i], weights[i], sum);
  // Adding 0.0 turns a negative zero into a positive one and changes no other value.
  return static_cast<float>(sum + 0.0);
}

// Links `source` into the tablet, or hands it back when the tablet has its words already
// (two spellings of one phrase, blanks apart); either way the entry of its words.
ostrel_mt::PhraseTablet::iterator AddSource(ostrel_mt::PhraseTablet::Map::node_type source,
                                           ostrel_mt::PhraseTablet* tablet) {
  auto result = tablet->insert(std::move(source));
  tablet->Recycle(std::move(result.node));
  return result.position;
}

}  // namespace

// Loads the phrases into a tablet, adds a copy candidate for words without a phrase of their own,
// and reads the best path back as entries. With no phrases, or with `passthrough`, each word
// becomes an entry of length 1 at the caller's position and no search runs. After a search,
// positions are counted from 0 over the words instead.
std::vector<TranslationEntry> GlossightDecoder::Decode2(
    const std::vector<std::pair<int, std::string_view>>& all_words,
    const DecoderPhraseMap& phrases, bool passthrough) const {
  // Entries hold 16-bit positions; the service never sends more, so this only guards.
  std::span<const std::pair<int, std::string_view>> words(all_words);
  if (words.size() > kMaxSentenceWords) {
    LX_LOG(WARNING) << "sentence of " << words.size() << " words cut to " << kMaxSentenceWords;
    words = words.first(kMaxSentenceWords);
  }
  std::vector<TranslationEntry> entries;
  if (phrases.empty() || passthrough) {
    for (const auto& [position, word] : words) {
      // Clamped while still an int, since narrowing a larger value to 16 bits would change it.
      const int clamped = std::clamp(position, 0, static_cast<int>(kMaxSentenceWords));
      entries.emplace_back(static_cast<int16_t>(clamped), int16_t{1}, word);
    }
    return entries;
  }
  std::vector<std::string_view> texts;
  texts.reserve(words.size());
  for (const auto& [position, word] : words) texts.push_back(word);
  // The listings are built only when verbose logging is on, as they walk through every word and
  // candidate.
  if (LX_VLOG_IS_ON(1)) {
    std::string listed;
    for (const auto& [position, word] : words) {
      absl::StrAppend(&listed, " ", position, ":", lexora::AsAbsl(word));
    }
    LX_VLOG(1) << "Input:" << listed;
    std::string known;
    for (const auto& [src, targets] : phrases) {
      absl::StrAppend(&known, " [", src, "]");
      for (const DecoderTargetAndCost& t : targets) {
        absl::StrAppend(&known, " (", t.target, ", ", t.cost, ")");
      }
    }
    LX_VLOG(1) << "Phrases:" << known;
  }
  std::string text;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) text += ' ';
    text.append(texts[i]);
  }
  LX_VLOG(1) << text;
  // The tablet of the last sentence, if any, serves this one: its nodes and segment keep
  // their room, so a warm decoder allocates little for the options.
  std::unique_ptr<ostrel_mt::PhraseTablet> tablet = std::move(spare_tablet_);
  // Restart is given only the text, so a reused tablet relies on config_ and ffs_ still being
  // those it was built with.
  if (tablet == nullptr) {
    tablet = std::make_unique<ostrel_mt::PhraseTablet>(*config_, text, nlp::Segment(), ffs_);
  } else {
    tablet->Restart(text);
  }
  nlp::PreprocUtilities::ConvertTextToSegment(text, tablet->mutable_preproc(), false, false,
                                              " \t\n");

  for (const auto& [source, targets] : phrases) {
    ostrel_mt::PhraseTablet::Map::node_type fresh = tablet->TakeSource();
    // SplitWordsInto appends, so this depends on TakeSource giving a node without words; the same
    // holds for TakeCandidate below.
    SplitWordsInto(source, &fresh.key().tokens);
    const auto src = AddSource(std::move(fresh), tablet.get());
    for (const DecoderTargetAndCost& candidate : targets) {
      ostrel_mt::PhraseTablet::TrgMap::node_type node = tablet->TakeCandidate();
      ostrel_mt::TrgPhrase& trg = node.key();
      SplitWordsInto(candidate.target, &trg.tokens);
      std::vector<double>& values = trg.ffs.dense();
      // Resets all slots, as a recycled node may bring old values. The language model and
      // distortion slots stay 0, so the score below covers just the phrase cost and the word
      // count.
      values.assign(static_cast<size_t>(num_features_), 0.0);
      values[1] = static_cast<double>(candidate.cost);
      if (word_count_slot_ >= 0) {
        values[static_cast<size_t>(word_count_slot_)] = static_cast<double>(trg.tokens.size());
      }
      const float score = Score(values, weights_.dense());
      node.mapped() = score;
      // Equal targets keep the best score, whatever the sign of the phrase weight: a
      // whole-input entry's prohibitive score must not hide a phrase with the same words.
      // The search reads the feature values the key carries, so a better one replaces
      // the key itself.
      auto result = src->second.insert(std::move(node));
      if (result.inserted) continue;
      // On a tie the earlier candidate stays.
      if (score > result.position->second) {
        // The old entry has to leave first: both keys compare equal, so the better node would
        // otherwise be turned away again.
        tablet->Recycle(src->second.extract(result.position));
        src->second.insert(std::move(result.node));
      } else {
        tablet->Recycle(std::move(result.node));
      }
    }
  }
  // One set of values serves all copied words: the copy mark and a word count of 1. With a word
  // count weight of 0.5 the score is -100 + 0.5 = -99.5.
  ostrel_base::HybridVector copy_values;
  copy_values.dense().assign(static_cast<size_t>(num_features_), 0.0);
  copy_values.dense()[0] = 1.0;
  if (word_count_slot_ >= 0) copy_values.dense()[static_cast<size_t>(word_count_slot_)] = 1.0;
  const float copy_score = static_cast<float>(copy_values.DotProduct(weights_));
  for (const std::string_view word : texts) {
    // Looks for the word as a whole source. A phrase "a b" does not keep "a" from getting a copy
    // candidate, so "a" can still be covered when the phrase is not chosen.
    if (phrases.count(std::string(word)) != 0) continue;
    ostrel_mt::PhraseTablet::Map::node_type fresh = tablet->TakeSource();
    fresh.key().tokens.emplace_back(word);
    const auto src = AddSource(std::move(fresh), tablet.get());
    ostrel_mt::PhraseTablet::TrgMap::node_type node = tablet->TakeCandidate();
    node.key().tokens.emplace_back(word);
    node.key().ffs.dense() = copy_values.dense();
    node.mapped() = copy_score;
    // A word met again keeps its candidate and takes the copy score anew.
    auto result = src->second.insert(std::move(node));
    if (!result.inserted) {
      result.position->second = copy_score;
      tablet->Recycle(std::move(result.node));
    }
  }
  if (LX_VLOG_IS_ON(1)) {
    for (const auto& [src, targets] : *tablet) {
      LX_VLOG(1) << absl::StrJoin(src.tokens, " ");
      for (const auto& [t, score] : targets) {
        LX_VLOG(1) << "   " << absl::StrJoin(t.tokens, " ") << " " << score;
      }
    }
  }
  ostrel_mt::Chart chart{ostrel_mt::ChartSpec()};
  // The chart owns the tablet from here on, and `tablet` is null until the end of the call.
  chart.Reset(std::move(tablet));
  decoder_->Reset(chart, nullptr);
  decoder_->Decode();
  const ostrel_mt::Decoder::Path path = decoder_->Traceback();
  // Taken back only after the traceback, so the chart still holds the phrases while the path is
  // read. The next call then starts from this tablet.
  spare_tablet_ = chart.ReleaseTablet();
  int16_t start = 0;
  // The first and last elements of the path yield no entry. Writing i + 1 < size() also copes with
  // an empty path, where size() - 1 would wrap around. Each step's length moves `start` on, so
  // steps of 2 and 1 words give entries at 0 and 2.
  for (size_t i = 1; i + 1 < path.size(); ++i) {
    entries.emplace_back(start, path[i].second, path[i].first);
    start = static_cast<int16_t>(start + path[i].second);
  }
  if (LX_VLOG_IS_ON(1)) {
    std::string result;
    for (const TranslationEntry& e : entries) {
      absl::StrAppend(&result, " [", e.src_start, ",", e.src_length, ",", e.text, "]");
    }
    LX_VLOG(1) << "RESULT:" << result;
  }
  return entries;
}

// For callers without costs: every target of a source gets the same fixed cost, and Decode2 does
// the rest.
std::vector<TranslationEntry> GlossightDecoder::Decode(
    const std::vector<std::pair<int, std::string_view>>& words,
    const DecoderPhraseSetMap& phrases) const {
  DecoderPhraseMap converted;
  for (const auto& [source, targets] : phrases) {
    // A blank inside the source marks a phrase of several words: "a b" gets 32768, "a" gets 65536.
    // The cost is multiplied by pt_weight, so the sign of that weight decides which of the two
    // scores higher.
    const float cost = source.find(' ') == std::string::npos ? 65536.0f : 32768.0f;
    auto& set = converted[source];
    for (const std::string& target : targets) set.insert(DecoderTargetAndCost{target, cost});
  }
  return Decode2(words, converted, false);
}
