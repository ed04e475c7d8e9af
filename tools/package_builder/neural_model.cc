/*
 * Produces the files of one translation direction's neural model as paths with their bytes, ready
 * to be zipped behind the dictionary files of the same package. One route trains a SentencePiece
 * vocabulary on a word table and fills a transformer's lookup table with piece ids; the other
 * converts the arrays of a finished training run. Both place their results through the same
 * directory helpers. A separate rule file, which sets a word limit for a direction, goes one
 * directory higher.
 */
#include "tools/package_builder/neural_model.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/file.h"
#include "nlp/spm/spm_isolation.h"
#include "nlp/spm/spm_testing.h"
#include "quorrel/device/mt/embedded/translation_model_spec.pb.h"
#include "tools/nmt_graph_writer/manifest.h"
#include "tools/nmt_graph_writer/model_specs.h"
#include "translating/offline/prepostprocessor/pre_post_processor_spec.pb.h"
#include "translating/offline/rapid_response/fallback_to_pb.pb.h"
#include "translating/offline/translator/transformer/ploma/test_models.h"

namespace lexora::package_builder {

namespace {

// Has to equal the constant of the same name in package.cc, or the model would land in a different
// directory of the zip from the dictionary files.
constexpr char kVersion[] = "25";
// Word pieces start with this mark.
constexpr char kWordStart[] = "\xE2\x96\x81";

// Skips empty pieces, so " Good day" gives "Good"; a text that is empty or all spaces gives an
// empty string.
std::string FirstWord(const std::string& text) {
  const std::vector<std::string> words = absl::StrSplit(text, ' ', absl::SkipEmpty());
  return words.empty() ? std::string() : words.front();
}

// The directory of the package of x and y that holds its models and rule files.
std::string DictionaryDirectory(const std::string& x, const std::string& y) {
  // Sorting makes both directions share one directory: de, en and en, de both give
  // "dict.de_en_25/".
  const bool x_first = x < y;
  return absl::StrCat("dict.", x_first ? x : y, "_", x_first ? y : x, "_", kVersion, "/");
}

// The x => y model's directory inside the package of x and y.
std::string ModelDirectory(const std::string& x, const std::string& y) {
  // The direction's order is kept here, so en => de becomes "dict.de_en_25/translate_ende/".
  return absl::StrCat(DictionaryDirectory(x, y), "translate_", x, y, "/");
}

}  // namespace

absl::StatusOr<std::vector<PackageFile>> NeuralModelFiles(
    const std::string& x, const std::string& y, const std::vector<dict_writer::WordPair>& words) {
  if (words.empty()) return absl::InvalidArgumentError("the neural word table is empty");
  // Each line holds one pair, so that a "word" model gives every word its own piece.
  std::vector<std::string> corpus;
  // Source and target words share one vocabulary: the pair Guten, Good becomes the line "Guten
  // Good".
  for (const dict_writer::WordPair& pair : words) {
    corpus.push_back(absl::StrCat(pair.source, " ", FirstWord(pair.target)));
  }
  std::string error;
  // The size allows two words a pair and 8 more pieces, so two pairs ask for 12.
  const std::string serialized = lexora::spm::testing::TrainModel(
      "word", static_cast<int>(2 * corpus.size() + 8), corpus, &error);
  if (serialized.empty()) {
    return absl::FailedPreconditionError(
        absl::StrCat("cannot train the SentencePiece model: ", error));
  }
  std::unique_ptr<lexora::spm::Processor> spm =
      lexora::spm::Processor::LoadFromSerialized(serialized, &error);
  if (spm == nullptr) {
    return absl::FailedPreconditionError(
        absl::StrCat("cannot load the SentencePiece model: ", error));
  }
  const int bos = spm->PieceToId("<s>");
  const int eos = spm->PieceToId("</s>");
  translating::offline::translator::transformer::testing::WordTableTransformer model;
  // Sized by the loaded vocabulary, not by the size asked for, so that each piece id has a slot.
  model.table.resize(static_cast<size_t>(spm->GetPieceSize()));
  // Each piece starts out mapped to itself. The unknown piece keeps that mapping, which is why a
  // word outside the vocabulary comes out unknown.
  for (size_t id = 0; id < model.table.size(); ++id) model.table[id] = static_cast<int32_t>(id);
  const int unknown = spm->PieceToId("<unk>");
  // When a source occurs twice, the later pair overwrites the earlier one.
  for (const dict_writer::WordPair& pair : words) {
    const int from = spm->PieceToId(kWordStart + pair.source);
    const int to = spm->PieceToId(kWordStart + FirstWord(pair.target));
    // Writing such a pair could redirect the unknown piece itself, and then each unknown word
    // would come out as this pair's target.
    if (from == unknown || to == unknown) continue;
    model.table[static_cast<size_t>(from)] = to;
  }

  // The output is as long as the input: one step per source position.
  quorrel::device::mt::embedded::TranslationModelSpec spec = nmt_graph::TransformerModelSpec(
      x, y, absl::StrCat("word table ", x, "-", y), nmt_graph::kSentencePieceFile,
      nmt_graph::kEncoderFile, nmt_graph::kDecodeStepFile,
      /*max_length_ratio=*/1, bos, eos);
  auto* hybrid = spec.mutable_hybrid_model_params();
  auto* beam = hybrid->mutable_decoder_params()->mutable_beam_search_params();
  beam->set_eos_margin(1.0f);  // with 0 no hypothesis would ever finish
  auto* inference = hybrid->mutable_inference_params();
  // Explicit shapes: the fixed-shape defaults would give a sequence length of 0.
  inference->set_dynamic_shapes(false);
  for (int b : {1, 2, 4, 8}) inference->add_supported_batch_sizes(b);
  for (int l : {16, 32, 64}) inference->add_supported_sequence_lengths(l);

  translating::offline::prepostprocessor::PrePostProcessorSpec processor;
  processor.add_source_languages(x);
  processor.add_target_languages(y);
  auto* config = processor.add_configs();
  config->set_source_language(x);
  config->set_target_language(y);

  const std::string dir = ModelDirectory(x, y);
  std::vector<PackageFile> files;
  files.push_back({dir + "translation_model.pb", file::SerializeDeterministic(spec)});
  files.push_back({dir + "processor_spec.pb", processor.SerializeAsString()});
  // These three use the same name constants that were passed to the specification above; another
  // name here would leave it pointing at a file that is not in the package.
  files.push_back({dir + nmt_graph::kSentencePieceFile, serialized});
  files.push_back({dir + nmt_graph::kEncoderFile, model.Encoder()});
  files.push_back({dir + nmt_graph::kDecodeStepFile, model.DecodeStep()});
  return files;
}

absl::StatusOr<std::vector<PackageFile>> TrainedModelFiles(
    const std::string& x, const std::string& y, const std::string& directory, bool int8,
    const nmt_graph::SearchSettings& search) {
  absl::StatusOr<nmt_graph::Manifest> manifest = nmt_graph::ReadManifest(directory);
  if (!manifest.ok()) {
    // Keeps the status code and only puts the directory in front of the message.
    return absl::Status(manifest.status().code(),
                        absl::StrCat(directory, ": ", manifest.status().message()));
  }
  absl::StatusOr<std::string> spm = lexora::file::GetContents(directory + "/vocabulary.model");
  if (!spm.ok()) return absl::NotFoundError(absl::StrCat(directory, ": no vocabulary.model"));
  const auto weights = int8 ? nmt_graph::WeightType::kHybridInt8 : nmt_graph::WeightType::kFloat32;
  const std::string dir = ModelDirectory(x, y);
  std::vector<PackageFile> files;
  // The names come back relative to the model directory, so only the prefix is added; the bytes
  // are moved rather than copied.
  for (auto& [name, bytes] : nmt_graph::ModelFiles(x, y, *manifest, *std::move(spm), weights, search)) {
    files.push_back({dir + name, std::move(bytes)});
  }
  return files;
}

// The directory is sorted but the file name follows the direction: en => de gives
// "dict.de_en_25/fallback_to_pb_en_de.pb.bin".
PackageFile ShortSentenceFallbackFile(const std::string& x, const std::string& y,
                                      int max_words) {
  translating::offline::FallbackToPBRules rules;
  rules.add_rules()->set_max_src_words(max_words);
  return {absl::StrCat(DictionaryDirectory(x, y), "fallback_to_pb_", x, "_", y, ".pb.bin"),
          rules.SerializeAsString()};
}

}  // namespace lexora::package_builder
