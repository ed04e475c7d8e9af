// The first decoding stage of the input engine: turns the input lattice (pieces of typed
// input) into the token lattice (tokens of a token dictionary, each over a path of input
// edges). The base keeps the token lattice with the input paths of its edges, takes its
// settings from the decoder setting, expands and filters candidate edges and adds them;
// the concrete decoders, created by name through TokenDecoderBaseRegisterer, find the
// candidates.
//
// Not thread-safe: one engine thread uses a decoder.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_DECODER_BASE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_DECODER_BASE_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/registry.h"
#include "i18n/input/engine/formats/decoder_setting.pb.h"
#include "i18n/input/engine/formats/token_decoder_setting.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/input_edge.h"
#include "i18n/input/engine/hmm/internal/decoder/lattice_path_iterator.h"
#include "i18n/input/engine/hmm/internal/decoder/object_sequence_buckets.h"
#include "i18n/input/engine/hmm/internal/decoder/separator_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/token_edge.h"
#include "i18n/input/engine/hmm/internal/decoder/token_edge_filters.h"
#include "i18n/input/engine/hmm/internal/decoder/token_selection_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/token_string_provider.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"
#include "i18n/input/engine/hmm/internal/storage/token_expander_manager.h"
#include "i18n/input/engine/hmm/lib/lattice/best_path_recorder.h"
#include "i18n/input/engine/hmm/lib/lattice/edge_stub.h"
#include "i18n/input/engine/hmm/lib/lattice/range.h"

namespace z18a_vuvir::engine::hmm {

class LanguageModelReaderBase;

namespace token_utils {
inline constexpr uint64_t kNotJoinableBit = uint64_t{1} << 26;
inline constexpr uint64_t kDroppedExpansionBit = uint64_t{1} << 25;
inline constexpr uint64_t kUnknownTokenBits = (uint64_t{0xF} << 28) | kNotJoinableBit;
inline constexpr char32_t kEmptyTextCodePoint = 0xF8FF;
}  // namespace token_utils

// The input paths of the token edges, one pool of input-edge indices per end vertex.
using TokenPathStore = ObjectSequenceBuckets<int16_t>;

// Adds corrected token edges after a vertex is decoded.
class TokenCorrector {
 public:
  virtual ~TokenCorrector() = default;
  virtual void SetTokenDictionary(const TokenDictionaryInterface* forward_dictionary) = 0;
  virtual void SetLanguageModel(LanguageModelReaderBase* language_model) = 0;
  virtual void ResetFrom(int vertex) = 0;
  virtual void FillCorrectionTokens(int vertex) = 0;
};

// What a corrector is made with; nothing is owned.
struct TokenCorrectorContext {
  const InputLattice* input_lattice;
  const SeparatorManager* separator_manager;
  const TokenDictionaryInterface* forward_dictionary;
  TokenPathStore* path_store;
  TokenLattice* token_lattice;
  std::string model_name;
  proto::CorrectionModelSetting model_setting;
  int32_t prune_threshold;
  bool keep_min_distance_only;
};

// Correctors register under kAutoCorrectorKey; without one no corrector is made.
using TokenCorrectorRegisterer = lexora::Registry<TokenCorrector, const TokenCorrectorContext&>;
inline constexpr char kAutoCorrectorKey[] = "AutoCorrector";

class TokenDecoderBase : public TokenEdgePathIteratorFactory {
 public:
  static constexpr uint32_t kMaxPathLength = 255;
  static constexpr uint32_t kMaxPathOffset = (uint32_t{1} << 24) - 1;

  // Nothing is owned; all must outlive the decoder. The engine hands the same two
  // recorders for the decoder's whole life.
  TokenDecoderBase(const InputLattice& input_lattice, const SeparatorManager& separator_manager,
                   LatticeBestPathToEndRecorder* token_recorder,
                   LatticeBestPathToEndRecorder* second_recorder,
                   const proto::TokenDecoderSetting& setting);
  ~TokenDecoderBase() override;

  // The input edges under the edge, last first; empty when its path is not stored.
  Iterator GetIterator(const TokenEdge& edge) const override;
  // Decodes from the vertex on; answers the vertex.
  virtual int DecodeFrom(int vertex) = 0;
  // Forgets the token edges that end at the vertex or later.
  virtual void ResetFrom(int vertex);
  virtual void SetTokenDictionary(const TokenDictionaryInterface* dictionary) = 0;
  virtual void SetTokenSelectionManager(const TokenSelectionManager* manager) = 0;

  void ResetDecoderSetting(const proto::DecoderSetting& setting);
  void SetTokenExpanderManager(const TokenExpanderManager* manager);
  void SetForwardOrderTokenDictionary(const TokenDictionaryInterface* dictionary);
  void SetTokenLanguageModel(LanguageModelReaderBase* language_model);
  // Drops the vertices inside the range that cannot reach the last vertex; false, with
  // nothing changed, unless the range ends at the last vertex.
  bool Compact(const lib::lattice::Range& range);
  // Verbose dump of the token lattice; compiled out of release builds, since it shows
  // typed text.
  void DebugLogTokenLattice(int verbosity) const;

  const TokenLattice& token_lattice() const { return token_lattice_; }
  const TokenPathStore& path_store() const { return path_store_; }
  const TokenCorrector* corrector() const { return corrector_.get(); }
  size_t filter_count() const { return filters_.size(); }

 protected:
  // The edge itself without an expander; else what the expanders make of it. False when
  // nothing is left.
  bool ExpandTokenEdgeToVector(const TokenEdge& edge, std::vector<TokenEdge>* out) const;
  // The edge's expansions (the edge itself without an expander): bulk ones go to the
  // lattice at once, since the caller chose them, the others onto `pending` for the filters.
  // The edge's contents are taken.
  void CollectTokenEdge(TokenEdge&& edge, bool bulk, std::vector<TokenEdge>* pending);
  // CollectTokenEdge of the edge made of `args` when `selection` (if any) finds it
  // compatible; an edge that needs no expansion and is not bulk is made in place at the end
  // of `pending`, so that it is not moved there.
  template <typename... Args>
  void CollectNewTokenEdge(bool bulk, const TokenSelectionManager* selection,
                           std::vector<TokenEdge>* pending, Args&&... args) {
    if (expander_iterator_ == nullptr && !bulk) {
      const TokenEdge& edge = pending->emplace_back(std::forward<Args>(args)...);
      if (selection != nullptr && !selection->IsTokenEdgeCompatible(edge)) pending->pop_back();
      return;
    }
    TokenEdge edge(std::forward<Args>(args)...);
    if (selection != nullptr && !selection->IsTokenEdgeCompatible(edge)) return;
    CollectTokenEdge(std::move(edge), bulk, pending);
  }
  // Whether CollectTokenEdge hands the edge to the lattice as it is: no expander, and no
  // filter unless the edge is bulk (bulk edges pass no filter).
  bool CollectsEdgesUnchanged(bool bulk) const {
    return expander_iterator_ == nullptr && (bulk || filters_.empty());
  }
  // Whether edges can go to the lattice as they are made rather than be collected: they
  // would reach it unchanged and in the same order when the vertex is done, and no selected
  // range would stop one.
  bool AddsEdgesAtOnce(bool bulk, const TokenSelectionManager* selection) const {
    return CollectsEdgesUnchanged(bulk) &&
           (selection == nullptr || !selection->HasSelectedRange());
  }
  // Adds the edges every filter keeps, taking their contents; all end at the same vertex.
  void FilterAndAddTokenEdges(std::vector<TokenEdge>* edges);
  // Takes the edge's contents.
  void AddTokenEdgeToLattice(TokenEdge&& edge);
  // AddTokenEdgeToLattice of TokenEdge(value, original_value, ...), made in its in-edge list
  // rather than moved there.
  void AddNewTokenEdgeToLattice(const TokenValue& value, const TokenValue& original_value,
                                bool confident, float score, float ranking_score,
                                uint32_t path_offset, uint32_t path_length, int16_t start,
                                int16_t end);
  // A token of the first confident input edge ending at the vertex, at the lowest score.
  void AddUnknownTokenToLattice(int vertex);
  void UpdateEncodedString(TokenValue* value, const TokenEdge& edge) const;
  // Stores an input path (in-edge indices, last edge first) under its end vertex. Refused
  // with a log line, false, when the path is empty or longer than 255 edges, when an
  // index does not fit 16 bits or when the offset would not fit 24 bits.
  bool SaveInputPath(int end_vertex, std::span<const uint32_t> indices, uint32_t* offset);
  // The same for a path of edge stubs, last edge first, stored by their in-edge indices.
  bool SaveInputPath(int end_vertex, std::span<const lib::lattice::EdgeStub> path,
                     uint32_t* offset);

  const InputLattice& input_lattice_;
  const SeparatorManager& separator_manager_;
  const TokenDictionaryInterface* token_dictionary_ = nullptr;
  const TokenDictionaryInterface* forward_dictionary_ = nullptr;
  std::unique_ptr<TokenCorrector> corrector_;
  proto::TokenDecoderSetting setting_;
  TokenLattice token_lattice_;

 private:
  std::unique_ptr<TokenCorrector> CreateCorrectorFromSetting(
      const proto::DecoderSetting& setting);
  template <typename Step>
  bool SavePath(int end_vertex, std::span<const Step> path, uint32_t* offset);

  LatticeBestPathToEndRecorder* token_recorder_;
  LatticeBestPathToEndRecorder* second_recorder_;
  TokenPathStore path_store_;
  bool use_score_recorder_ = false;
  TokenExpanderManager::ManagerIterator* expander_iterator_ = nullptr;  // owned
  std::vector<std::unique_ptr<TokenEdgeFilter>> filters_;
  std::vector<TokenEdge> expanded_;
  std::vector<bool> keep_;  // the filters' verdicts, kept for their room
  std::vector<bool> mask_;
  int32_t max_expanded_tokens_ = 0;
};

using TokenDecoderBaseRegisterer =
    lexora::Registry<TokenDecoderBase, const InputLattice&, const SeparatorManager&,
                     LatticeBestPathToEndRecorder*, LatticeBestPathToEndRecorder*,
                     const proto::TokenDecoderSetting&>;

// The factory a token decoder registers under its name.
template <typename Decoder>
std::unique_ptr<TokenDecoderBase> NewTokenDecoder(const InputLattice& input_lattice,
                                                  const SeparatorManager& separator_manager,
                                                  LatticeBestPathToEndRecorder* token_recorder,
                                                  LatticeBestPathToEndRecorder* second_recorder,
                                                  const proto::TokenDecoderSetting& setting) {
  return std::make_unique<Decoder>(input_lattice, separator_manager, token_recorder,
                                   second_recorder, setting);
}

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_DECODER_BASE_H_
