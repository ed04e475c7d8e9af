/*
 * Translates a batch of sentences by running the network one step at a time and taking its single
 * best target id per sentence. Create builds the network before the vocabularies are checked,
 * because the last checks compare the two sizes. A search turns text into reversed words, words
 * into ids, and passes the ids to Init, which must run before the first Predict. The State made
 * for one call carries the network's data from step to step, while the Sentence records hold the
 * words and ids. Tokens and attention weights are appended to the outputs as soon as a step has
 * chosen them.
 */
#include "nlp/glossight/nmt_decoder/offline_greedy_decoder_eigen.h"

#include <algorithm>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/status.h"

namespace ostrel_nmt {
namespace {

// The step loop counts from 1 and stops below the bound, so a bound of 10 allows at most 9
// predictions.
constexpr int kMinSteps = 10;
// A float so that std::min can compare it with the float product; 65536 is exact in a float and
// fits an int.
constexpr float kMaxSteps = 1 << 16;

}  // namespace

absl::StatusOr<std::unique_ptr<OfflineGreedyDecoderEigen>> OfflineGreedyDecoderEigen::Create(
    const OfflineGreedyDecoderSpec& decoder_spec) {
  auto greedy = std::unique_ptr<OfflineGreedyDecoderEigen>(new OfflineGreedyDecoderEigen());
  LX_ASSIGN_OR_RETURN(greedy->decoder_, OfflineGraphDecoderEigen::Create(decoder_spec));
  LX_RET_CHECK(decoder_spec.src_vocab_data != nullptr);
  LX_RET_CHECK(decoder_spec.src_vocab_size > 0);
  LX_ASSIGN_OR_RETURN(Vocab src, Vocab::Create(decoder_spec.src_vocab_data,
                                               decoder_spec.src_vocab_size));
  greedy->src_vocab_ = std::make_shared<const Vocab>(std::move(src));
  if (decoder_spec.trg_vocab_data != nullptr) {
    LX_ASSIGN_OR_RETURN(Vocab trg, Vocab::Create(decoder_spec.trg_vocab_data,
                                                 decoder_spec.trg_vocab_size));
    greedy->trg_vocab_ = std::make_shared<const Vocab>(std::move(trg));
  } else {
    // A size without data is refused here, since sharing the source vocabulary would otherwise
    // hide the mismatch.
    LX_RET_CHECK(decoder_spec.trg_vocab_size == 0);
    greedy->trg_vocab_ = greedy->src_vocab_;
  }
  const float max_length_factor_ = decoder_spec.max_length_factor;
  // Written as "0 is less than the factor", the check also rejects NaN, for which every such
  // comparison is false.
  LX_RET_CHECK(0.0 < max_length_factor_);
  greedy->max_length_factor_ = max_length_factor_;
  // Every id that reaches an embedding product must be one the network covers: source ids
  // beyond it are read as "<unk>", which must itself be covered; the target side's start
  // and end words must be covered, and every id the network can predict must have a word.
  const OfflineGraphDecoderEigen& network = *greedy->decoder_;
  LX_RET_CHECK(greedy->src_vocab_->unk_id() < network.src_vocab_size())
      << "The source \"<unk>\" lies outside the network's source vocabulary.";
  LX_RET_CHECK(greedy->trg_vocab_->bos_id() < network.trg_vocab_size())
      << "The target \"<s>\" lies outside the network's target vocabulary.";
  LX_RET_CHECK(greedy->trg_vocab_->eos_id() < network.trg_vocab_size())
      << "The target \"</s>\" lies outside the network's target vocabulary.";
  // The vocabulary may hold more words than the network predicts, but not fewer.
  LX_RET_CHECK(network.trg_vocab_size() <= greedy->trg_vocab_->size())
      << "The network predicts ids the target vocabulary has no word for.";
  return greedy;
}

std::vector<std::string> OfflineGreedyDecoderEigen::ToWords(std::string_view text) {
  std::vector<std::string> words;
  for (const absl::string_view piece :
       absl::StrSplit(absl::string_view(text.data(), text.size()), ' ')) {
    // Only the test strips whitespace: a piece that is kept goes into the list unchanged, with any
    // tab it contains.
    if (absl::StripAsciiWhitespace(piece).empty()) continue;
    words.emplace_back(piece);
  }
  // Removed before the reversal, or the marker would end up in front. "a b </s>" becomes a, b,
  // then b, a, and finally b, a, </s>. Text without words still yields the lone "</s>".
  if (!words.empty() && words.back() == Vocab::kEos) words.pop_back();
  std::reverse(words.begin(), words.end());
  words.emplace_back(Vocab::kEos);
  return words;
}

void OfflineGreedyDecoderEigen::Search(
    absl::Span<const std::string> sentences,
    std::vector<std::unique_ptr<translating::offline::DecodeOut>>* outputs) const {
  std::vector<std::vector<std::string>> word_lists;
  word_lists.reserve(sentences.size());
  for (const std::string& s : sentences) word_lists.push_back(ToWords(s));
  Search(absl::MakeConstSpan(word_lists), outputs);
}

void OfflineGreedyDecoderEigen::Search(
    absl::Span<const std::vector<std::string>> word_lists,
    std::vector<std::unique_ptr<translating::offline::DecodeOut>>* outputs) const {
  LX_CHECK(outputs != nullptr) << "decode_outs";
  outputs->clear();
  if (word_lists.empty()) return;
  const auto num_sentences = static_cast<int>(word_lists.size());
  std::vector<Sentence> sentences(num_sentences);
  int max_len = 0;
  for (int j = 0; j < num_sentences; ++j) {
    Sentence& s = sentences[j];
    s.src_words = word_lists[j];
    // WordsToIds gives one id per word, so src_ids and src_words stay parallel; the attention
    // position is later used as an index into src_words.
    for (const int32_t id : src_vocab_->WordsToIds(s.src_words)) {
      s.src_ids.push_back(id < decoder_->src_vocab_size() ? id : src_vocab_->unk_id());
    }
    max_len = std::max(max_len, static_cast<int>(s.src_ids.size()));
  }
  // Capped so that a factor from the package can neither overflow the conversion nor make
  // a search practically endless.
  const float limit = std::min(max_length_factor_ * static_cast<float>(max_len), kMaxSteps);
  // The longest sentence sets the bound for the whole batch. With a factor of 2, 4 ids give 8,
  // which is raised to 10, while 20 ids give 40 and so up to 39 predictions.
  const int max_steps = std::max(kMinSteps, static_cast<int>(limit));
  outputs->resize(num_sentences);
  for (int j = 0; j < num_sentences; ++j) {
    (*outputs)[j] = std::make_unique<translating::offline::DecodeOut>();
    (*outputs)[j]->alignment_prob.resize(sentences[j].src_words.size());
    // The start word gives the first step a previous id to read with back(); it is not copied into
    // the output tokens.
    sentences[j].trg_ids.push_back(trg_vocab_->bos_id());
  }
  std::unique_ptr<OfflineGraphDecoderEigen::State> state =
      decoder_->NewState(max_len, num_sentences);
  std::vector<std::vector<int>> srcs(num_sentences);
  for (int j = 0; j < num_sentences; ++j) srcs[j] = sentences[j].src_ids;
  decoder_->Init(srcs, state.get());

  int unfinished = num_sentences;
  std::vector<int> last(num_sentences);
  for (int step = 1; step < max_steps && unfinished > 0; ++step) {
    LX_VLOG(1) << "Steps = " << step;
    // Finished sentences are still fed their last id, because the network steps the whole batch;
    // their answers are skipped below.
    for (int j = 0; j < num_sentences; ++j) last[j] = sentences[j].trg_ids.back();
    decoder_->Predict(last, state.get());
    LX_CHECK(static_cast<int>(state->predict_prob_argmax.size()) == num_sentences)
        << "state.predict_prob_argmax.size() == num_sentences";
    LX_CHECK(static_cast<int>(state->atten_prob_argmax.size()) == num_sentences)
        << "state.atten_prob_argmax.size() == num_sentences";
    for (int j = 0; j < num_sentences; ++j) {
      Sentence& sentence = sentences[j];
      if (sentence.finished) continue;
      const int v = state->predict_prob_argmax[j];
      // The end word adds neither a token nor attention weights. A sentence that reaches the step
      // bound first keeps the tokens it has so far.
      if (v == trg_vocab_->eos_id()) {
        sentence.finished = true;
        --unfinished;
        continue;
      }
      sentence.trg_ids.push_back(v);
      translating::offline::DecodeOut& out = *(*outputs)[j];
      // The plain "<unk>" is not in the class set, so it takes the other branch and is output as
      // it stands.
      if (trg_vocab_->IsUnkClass(v)) {
        const auto src_pos = static_cast<size_t>(state->atten_prob_argmax[j]);
        // Positions run over the longest sentence, so a shorter one needs this check. A negative
        // position becomes a huge size_t and fails it too.
        LX_CHECK(src_pos < sentence.src_words.size()) << "src_pos < sentence.src_words.size()";
        out.tokens.push_back(sentence.src_words[src_pos]);
      } else {
        out.tokens.push_back(trg_vocab_->IdToWord(v));
      }
      // Source words in input order (the model reads them reversed), then the end marker.
      const auto w = static_cast<int>(sentence.src_words.size());
      // For the input a b c the model reads c, b, a, </s>, so w is 4: row 0 takes position 2 (a),
      // row 1 position 1 (b) and row 2 position 0 (c). The end marker keeps position 3.
      for (int k = 0; k < w - 1; ++k) {
        out.alignment_prob[k].push_back(state->atten_probs(j, w - 2 - k));
      }
      out.alignment_prob[w - 1].push_back(state->atten_probs(j, w - 1));
    }
  }
}

}  // namespace ostrel_nmt
