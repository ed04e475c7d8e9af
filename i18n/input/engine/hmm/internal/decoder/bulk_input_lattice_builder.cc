/*
 * Grows a tree of tokens in nodes_ and reports each step to the delegate. Update checks the
 * capacity, settles the id where rebuilding starts, announces it, then walks each sequence down
 * from the root, reusing matching children and appending the rest. Ids are indexes into nodes_, so
 * a parent's id is below its children's, and pruning from the back depends on that. With pruning
 * on, the leaf ids gathered by one Update steer what the next one cuts.
 */
#include "i18n/input/engine/hmm/internal/decoder/bulk_input_lattice_builder.h"

#include <algorithm>

#include "base/logging.h"

namespace z18a_vuvir::engine::hmm {

BulkInputLatticeBuilder::BulkInputLatticeBuilder(BulkInputLatticeBuilderDelegate* delegate,
                                                 bool prune_leaf_nodes, bool edge_flag)
    : delegate_(delegate), prune_leaf_nodes_(prune_leaf_nodes), edge_flag_(edge_flag) {
  Reset();
}

void BulkInputLatticeBuilder::Reset() {
  nodes_.assign(1, ScoredTokenNode{});
  leaf_node_ids_.clear();
}

bool BulkInputLatticeBuilder::Update(const std::vector<ScoredTokenSequence>& sequences,
                                     InputType input_type, int capacity) {
  size_t tokens = 0;
  for (const ScoredTokenSequence& sequence : sequences) tokens += sequence.tokens.size();
  // Shared prefixes are counted once per sequence, so the sum is an upper bound: "a b" and "a c"
  // need room for 4 tokens though they add at most 3 nodes. Testing before the pruning leaves tree
  // and delegate untouched on failure.
  if (capacity < 0 || static_cast<size_t>(capacity) < tokens) {
    LX_LOG(ERROR) << "Failed to append bulk input due to lattice capacity " << "limitation.";
    return false;
  }
  const int reset_node =
      prune_leaf_nodes_ ? PruneLeafNodes() : std::max(static_cast<int>(nodes_.size()), 1);
  // Ids from reset_node on may be handed out again below, so the delegate has to hear of the reset
  // before the first new edge.
  delegate_->OnBulkInputResetFrom(reset_node);
  std::vector<LeafNodeInfo> leaves;
  leaves.reserve(sequences.size());
  for (const ScoredTokenSequence& sequence : sequences) {
    const int last = AddScoredTokenSequence(sequence, input_type, edge_flag_);
    leaves.push_back({last, sequence.score, sequence.second_score, edge_flag_});
    leaf_node_ids_.push_back(last);
  }
  delegate_->OnBulkInputUpdateFinished(leaves, reset_node);
  return true;
}

int BulkInputLatticeBuilder::AddScoredTokenSequence(const ScoredTokenSequence& sequence,
                                                    InputType input_type, bool flag) {
  int node = 0;
  for (const InputToken& token : sequence.tokens) {
    node = FindOrAddChild(token, input_type, flag, node);
  }
  return node;
}

int BulkInputLatticeBuilder::FindOrAddChild(const InputToken& token, InputType input_type,
                                            bool flag, int parent) {
  for (const int32_t child : nodes_[static_cast<size_t>(parent)].children) {
    const ScoredTokenNode& node = nodes_[static_cast<size_t>(child)];
    if (node.text == token.text && node.language == token.language && node.flag == flag) {
      return child;
    }
  }
  // This is the index the push_back below fills, so nothing else may be appended to nodes_ in
  // between.
  const int id = static_cast<int>(nodes_.size());
  delegate_->OnBulkInputEdgeAdded(token, input_type, flag, parent, id);
  nodes_[static_cast<size_t>(parent)].children.push_back(id);
  nodes_.push_back({token.text, token.language, {}, parent, flag});
  return id;
}

int BulkInputLatticeBuilder::PruneLeafNodes() {
  std::stable_sort(leaf_node_ids_.begin(), leaf_node_ids_.end());
  const int count = static_cast<int>(nodes_.size());
  int kept = count < 2 ? 1 : count;
  // The walk reads the children lists as they were: they are trimmed only after it.
  auto leaf = leaf_node_ids_.rbegin();
  // For "a b" and "a c" the nodes are 1 a, 2 b, 3 c with leaves 2 and 3. Nodes 3 and 2 go, node 1
  // has children and stops the walk, and kept is 2.
  for (int j = count - 1; j >= 1; --j) {
    if (leaf != leaf_node_ids_.rend() && *leaf == j) {
      ++leaf;
    } else if (!nodes_[static_cast<size_t>(j)].children.empty()) {
      break;
    }
    kept = j;
  }
  for (int j = count - 1; j >= kept; --j) {
    std::vector<int32_t>& siblings =
        nodes_[static_cast<size_t>(nodes_[static_cast<size_t>(j)].parent)].children;
    // Later nodes are later children, so a removed node is its parent's last.
    if (!siblings.empty() && siblings.back() == j) siblings.pop_back();
  }
  nodes_.resize(static_cast<size_t>(kept));
  leaf_node_ids_.clear();
  return kept;
}

}  // namespace z18a_vuvir::engine::hmm
