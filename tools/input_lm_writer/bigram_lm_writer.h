// Writes the input engine's bigram-based language-model blobs from a numbered ARPA list
// (see louds_lm_writer.h: NumberWords, WriterOptions): the compact bigram model (plain or
// over a table with word classes), the dense array bigram, the class n-gram model over a
// class map, and the double-level and composed models over blobs written before.
//
// Only the unigrams and bigrams of a list are written. Costs are -ln of the ARPA values,
// quantized to 8 bits over 0 to 20; in the array bigram, whose code 255 means absent,
// costs stop at code 254.
#ifndef LEXORA_TOOLS_INPUT_LM_WRITER_BIGRAM_LM_WRITER_H_
#define LEXORA_TOOLS_INPUT_LM_WRITER_BIGRAM_LM_WRITER_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "i18n/input/engine/formats/language_model_params.pb.h"
#include "i18n/input/engine/lib/storage_persister.h"
#include "tools/input_lm_writer/louds_lm_writer.h"

namespace lexora::input_lm_writer {

// A word's class and its probability inside the class.
struct WordClass {
  std::string word;
  uint32_t class_index = 0;  // below 2048
  float log10_prob = 0.0f;
};

// Lines "<word> <class index> <log10 probability in the class>"; blank lines are skipped.
absl::StatusOr<std::vector<WordClass>> ParseWordClasses(std::string_view text);

// The bigram model: the word id table, then per word id (0 to the last id of a word or a
// class) the unigram and backoff codes and the ascending successor list. Ids without a
// unigram cost 255; ids past the tables take the unknown word's code (255 without one)
// and backoff code 0. Fails for a second word id of 65,536 or more.
absl::Status WriteBigramModel(const NumberedModel& model,
                              z18a_vuvir::engine::StoragePersisterInterface* out);

// The array bigram: the table, V x V bigram codes, V unigram and V backoff codes.
// REQUIRES: words numbered from 0.
absl::Status WriteArrayBigramModel(const NumberedModel& model,
                                   z18a_vuvir::engine::StoragePersisterInterface* out);

// The class n-gram model: metadata, the class map of every word id up to MaxTermID
// (words the list of classes leaves out are class 0 at cost code 255), then the class
// bigram model of the list. REQUIRES: numbered with WriterOptions::word_classes.
absl::Status WriteClassNGramModel(const NumberedModel& model, std::span<const WordClass> classes,
                                  z18a_vuvir::engine::StoragePersisterInterface* out);

// The double-level model over a word-level and a syllable-level blob of the types the
// params name.
absl::Status WriteDoubleLevelModel(
    const z18a_vuvir::engine::hmm::proto::DoubleLevelLanguageModelParams& params,
    std::string_view high_blob, std::string_view low_blob,
    z18a_vuvir::engine::StoragePersisterInterface* out);

// One sub-model of a composed model: its blob, behind a type-name header unless the name
// is empty (a headerless bigram model); the range and token are those of an ancillary
// model.
struct ComposedPart {
  std::string type_name;
  std::string blob;
  uint32_t first_word_id = 0;
  uint32_t last_word_id = 0;
  uint32_t class_token = 0;
};

// The composed model: the header, then each part's blob at an 8-aligned offset.
absl::Status WriteComposedModel(const ComposedPart& main, std::span<const ComposedPart> ancillary,
                                z18a_vuvir::engine::StoragePersisterInterface* out);

// Blob kinds by name, as the command spells them: louds8, louds16, compact_louds,
// reverse8, reverse16, compact_reverse, bigram, class_bigram, array_bigram.
// The registered type name of a kind; empty for an unknown kind.
std::string TypeNameOfKind(std::string_view kind);
// The blob of a kind from a numbered list.
absl::StatusOr<std::string> WriteBlobOfKind(std::string_view kind, const NumberedModel& model,
                                            const WriterOptions& options);

}  // namespace lexora::input_lm_writer

#endif  // LEXORA_TOOLS_INPUT_LM_WRITER_BIGRAM_LM_WRITER_H_
