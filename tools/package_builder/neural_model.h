// A small neural model for a language-pair package: a word-for-word transformer with a
// SentencePiece vocabulary trained on its word table when the package is written, and the
// two specifications the translator reads, in the package's "translate_<x><y>/" directory.
#ifndef LEXORA_TOOLS_PACKAGE_BUILDER_NEURAL_MODEL_H_
#define LEXORA_TOOLS_PACKAGE_BUILDER_NEURAL_MODEL_H_

#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "tools/merged_dict_writer/word_pairs.h"
#include "tools/nmt_graph_writer/model_specs.h"
#include "tools/package_builder/package.h"

namespace lexora::package_builder {

// The files of the x => y model inside the package directory of x and y. Each source word
// of `words` translates into its target word (a target of several words keeps the first);
// any other word comes out unknown, and since the model gives no attention the translator
// cannot repair it: a sentence with such a word gets no translation.
// Fails when the SentencePiece trainer cannot be loaded or `words` is empty.
absl::StatusOr<std::vector<PackageFile>> NeuralModelFiles(
    const std::string& x, const std::string& y, const std::vector<dict_writer::WordPair>& words);

// The files of a trained x => y transformer, from the arrays tools/nmt_training exported to
// `directory` (manifest.txt, its arrays, vocabulary.model): its matrices in int8 with one
// scale per output unit, or float32; its translations searched by `search`. Fails, naming
// the tensor, on a manifest at odds with its arrays.
absl::StatusOr<std::vector<PackageFile>> TrainedModelFiles(
    const std::string& x, const std::string& y, const std::string& directory, bool int8,
    const nmt_graph::SearchSettings& search = {});

// The rule file that sends x => y sentences of at most `max_words` words (split at spaces)
// to the phrase-based decoder although the direction has a neural model: short software
// labels and names are where a small transformer copies or invents words and the phrase
// tables, learnt from such labels, answer better.
// REQUIRES: max_words > 0.
PackageFile ShortSentenceFallbackFile(const std::string& x, const std::string& y,
                                      int max_words);

}  // namespace lexora::package_builder

#endif  // LEXORA_TOOLS_PACKAGE_BUILDER_NEURAL_MODEL_H_
