// Writes the input engine's LOUDS n-gram model blobs from an ARPA list: the forward
// models (every n-gram a trie node) and the reverse ones (contexts stored backwards, each
// with its sorted successors), with 8-bit, 16-bit or 32-bit packed labels.
//
// Words are numbered from 0 by the embedded word id table (see WriterOptions); the
// special ids are the numbers of the words the options name, MaxTermID the
// last word. Costs are -ln of the ARPA probabilities and backoffs, quantized to 8 bits
// over 0 to 20; a positive log backoff (a cost below 0) is stored as cost 0.
#ifndef LEXORA_TOOLS_INPUT_LM_WRITER_LOUDS_LM_WRITER_H_
#define LEXORA_TOOLS_INPUT_LM_WRITER_LOUDS_LM_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "i18n/input/engine/hmm/internal/storage/word_id_table.h"
#include "i18n/input/engine/lib/storage_persister.h"
#include "tools/input_lm_writer/arpa.h"

namespace lexora::input_lm_writer {

enum class LabelWidth { k8, k16, k32 };

struct WriterOptions {
  std::string sentence_start = "<s>";
  std::string sentence_end = "</s>";
  std::string unknown = "<unk>";
  bool adjust_unk_score = false;  // forward models only
  float unk_score_adjustment = -14.0f;
  // Number the words from the most probable unigram down (word id table policy 1), so
  // that labels narrower than the ids confuse only rare words; the table then does not
  // spell the special words. Otherwise the table's key order numbers them (policy 0).
  bool number_by_probability = false;
  // Word classes: unigrams spelt "!!!CLSTR_-0-<k>" are class k, numbered after the other
  // words (the first class id follows the last word), and the table keeps the class-id
  // range (eight special ids). For the bigram and class kinds.
  bool word_classes = false;
  // The id of the first word (policy 0 only): models of a composed model's ranges.
  uint32_t first_word_id = 0;
};

// The model's words numbered: ids[k - 1][i] are the word ids of ngrams[k - 1][i].
struct NumberedModel {
  const ArpaModel* model = nullptr;
  z18a_vuvir::engine::hmm::WordIDTable table;
  std::vector<std::vector<std::vector<uint32_t>>> ids;
  uint32_t vocabulary = 0;   // words, without the classes
  uint32_t class_count = 0;  // with WriterOptions::word_classes
};

// Numbers the unigrams' words into a fresh `out` and checks that every n-gram's words are
// among them and that no word repeats.
absl::Status NumberWords(const ArpaModel& model, const WriterOptions& options,
                         NumberedModel* out);

// The registered type name of each blob kind.
std::string ForwardTypeName(LabelWidth width);
std::string ReverseTypeName(LabelWidth width);

// Forward blob. Fails for an n-gram whose prefix (its words without the last) is no
// n-gram of the list. Labels narrower than the word ids keep their low bits.
absl::Status WriteLoudsNgramModel(const NumberedModel& model, LabelWidth width,
                                  const WriterOptions& options,
                                  z18a_vuvir::engine::StoragePersisterInterface* out);

// Reverse blob. Fails for an n-gram whose context without its oldest word is no n-gram
// of the list, and for word ids that do not fit the labels.
absl::Status WriteLoudsReverseNgramModel(const NumberedModel& model, LabelWidth width,
                                         const WriterOptions& options,
                                         z18a_vuvir::engine::StoragePersisterInterface* out);

}  // namespace lexora::input_lm_writer

#endif  // LEXORA_TOOLS_INPUT_LM_WRITER_LOUDS_LM_WRITER_H_
