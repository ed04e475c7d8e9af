// The token decoder that walks the token dictionary breadth first: vertex by vertex it
// hands the dictionary's breadth-first iterator every input edge ending there, then reads
// back every token the iterator completes at that vertex with the input path it covers.
// Registered as "BFSTokenDecoder"; the Korean decoder extends it.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_BFS_TOKEN_DECODER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_BFS_TOKEN_DECODER_H_

#include <cstdint>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/token_decoder_base.h"
#include "i18n/input/engine/hmm/internal/storage/trie_interface.h"
#include "i18n/input/engine/hmm/lib/lattice/edge_stub.h"

namespace z18a_vuvir::engine::hmm {

class BFSTokenDecoder : public TokenDecoderBase, public BFSPrunerInterface {
 public:
  // The input path under one status of the iterator.
  struct InputPathInfo {
    std::vector<lib::lattice::EdgeStub> path;  // last edge first
    float score = 0;
    float ranking_score = 0;
    bool confident = true;
    bool bulk = false;  // some edge of the path is a bulk token input
    bool joinable = true;
    int16_t start = 0;
  };

  BFSTokenDecoder(const InputLattice& input_lattice, const SeparatorManager& separator_manager,
                  LatticeBestPathToEndRecorder* token_recorder,
                  LatticeBestPathToEndRecorder* second_recorder,
                  const proto::TokenDecoderSetting& setting);
  ~BFSTokenDecoder() override;

  // Without a dictionary (or one without a breadth-first iterator) each vertex gets at
  // most its unknown token.
  int DecodeFrom(int vertex) override;
  // Also the pruner's reset, which the iterator never calls back.
  void ResetFrom(int vertex) override;
  // The dictionary may be null.
  void SetTokenDictionary(const TokenDictionaryInterface* dictionary) override;
  void SetTokenSelectionManager(const TokenSelectionManager* manager) override;

  // The decoder never prunes the dictionary's search.
  bool CanPrune(int /*path_start_vertex*/, int /*to_vertex*/, float /*path_weight*/) override {
    return false;
  }

 protected:
  // Hands the iterator the input edges ending at the vertex.
  void Enumerate(int vertex);
  // Adds the tokens the iterator completes at the vertex.
  void AddNewTokens(int vertex);
  // Runs after a vertex's tokens are added: the auto corrector adds its tokens.
  virtual void FinishVertex(int vertex);

 private:
  // False when the iterator gives no path of the status ending at the vertex, or the path
  // names an input edge that does not exist or leaves a gap.
  bool UpdateInputPathInfo(uint64_t status, int vertex, InputPathInfo* info) const;
  // Read several times for every token: inline.
  const InputEdge* InputEdgeOf(const lib::lattice::EdgeStub& stub) const {
    if (stub.vertex < 0 || stub.vertex >= lib::lattice::kMaxVertexIndex) return nullptr;
    const auto* in_edges = input_lattice_.in_edges(static_cast<int16_t>(stub.vertex));
    if (in_edges == nullptr || stub.edge_index >= in_edges->size()) return nullptr;
    return &(*in_edges)[stub.edge_index];
  }
  bool IsTokenVertexReachable(int vertex) const;
  // Some input edge ending before the vertex is a bulk token input.
  bool HasBulkInputBefore(int vertex) const;

  TokenDictionaryBFSIterator* iterator_ = nullptr;  // owned
  const TokenSelectionManager* selection_ = nullptr;
  InputPathInfo info_;
  std::vector<TokenEdge> pending_;
  // Set for each decode: whether nothing would expand, filter or judge a typed token edge,
  // and whether an input edge up to the vertex being decoded is a bulk token input (a path
  // there may hold it).
  bool edges_at_once_ = false;
  bool bulk_input_ = false;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_BFS_TOKEN_DECODER_H_
