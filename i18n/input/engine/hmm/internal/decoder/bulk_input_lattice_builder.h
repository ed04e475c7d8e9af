// A bulk input (alternative token sequences from a gesture or a paste) laid out as a
// prefix tree of tokens. Node 0 is the root; every other node is a token reached from its
// parent, and the nodes become lattice vertices through the delegate, which also hears
// where each update restarts and where its sequences end.
//
// Between updates the tree can keep only the prefixes the sequences shared, so that an
// update rebuilds just the ends that changed.
//
// Thread safety: none; driven by the engine's thread.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_BULK_INPUT_LATTICE_BUILDER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_BULK_INPUT_LATTICE_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/input_edge.h"
#include "i18n/input/engine/hmm/internal/storage/token_value.h"

namespace z18a_vuvir::engine::hmm {

struct InputToken {
  std::string text;
  int32_t language = TokenValue::kUnknownLanguage;  // a Language value
};

struct ScoredTokenSequence {
  std::vector<InputToken> tokens;
  float score = 0;
  float second_score = 0;
};

struct ScoredTokenNode {
  std::string text;
  int32_t language = TokenValue::kUnknownLanguage;
  std::vector<int32_t> children;  // in creation order
  int32_t parent = -1;
  bool flag = false;
};

// Where one sequence of an update ended.
struct LeafNodeInfo {
  int32_t node = 0;
  float score = 0;
  float second_score = 0;
  bool flag = false;
};

class BulkInputLatticeBuilderDelegate {
 public:
  virtual ~BulkInputLatticeBuilderDelegate() = default;
  virtual void OnBulkInputEdgeAdded(const InputToken& token, InputType input_type, bool flag,
                                    int parent_node, int child_node) = 0;
  // Every node from `reset_node` on was built by this update.
  virtual void OnBulkInputUpdateFinished(const std::vector<LeafNodeInfo>& leaves,
                                         int reset_node) = 0;
  // The nodes from `node` on are gone.
  virtual void OnBulkInputResetFrom(int node) = 0;
};

class BulkInputLatticeBuilder {
 public:
  // The delegate is not owned and must outlive the builder. `edge_flag` is the flag of
  // every node and leaf the builder makes.
  BulkInputLatticeBuilder(BulkInputLatticeBuilderDelegate* delegate, bool prune_leaf_nodes,
                          bool edge_flag);

  void set_prune_leaf_nodes(bool prune) { prune_leaf_nodes_ = prune; }
  void set_edge_flag(bool flag) { edge_flag_ = flag; }

  // Back to the root alone.
  void Reset();
  // Lays the sequences out after the kept prefixes. False, with nothing changed, when
  // they hold more tokens than `capacity`.
  bool Update(const std::vector<ScoredTokenSequence>& sequences, InputType input_type,
              int capacity);
  // The sequence's last node; 0 for an empty one.
  int AddScoredTokenSequence(const ScoredTokenSequence& sequence, InputType input_type, bool flag);
  // The parent's first child of the token's text and language and of the flag, or a new one.
  int FindOrAddChild(const InputToken& token, InputType input_type, bool flag, int parent);
  // Removes the trailing nodes that are leaves of the last update or childless, up to the
  // first node that still leads on; returns the number of nodes kept.
  int PruneLeafNodes();

  const std::vector<ScoredTokenNode>& nodes() const { return nodes_; }
  const std::vector<int32_t>& leaf_node_ids() const { return leaf_node_ids_; }

 private:
  BulkInputLatticeBuilderDelegate* delegate_;
  std::vector<ScoredTokenNode> nodes_;
  std::vector<int32_t> leaf_node_ids_;
  bool prune_leaf_nodes_;
  bool edge_flag_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_BULK_INPUT_LATTICE_BUILDER_H_
