#include "i18n/input/engine/hmm/internal/decoder/bfs_token_decoder.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "base/logging.h"

namespace z18a_vuvir::engine::hmm {
namespace {

constexpr int kEnglish = 0;
constexpr std::string_view kEpsilonText = "<epsilon>";

}  // namespace

BFSTokenDecoder::BFSTokenDecoder(const InputLattice& input_lattice,
                                 const SeparatorManager& separator_manager,
                                 LatticeBestPathToEndRecorder* token_recorder,
                                 LatticeBestPathToEndRecorder* second_recorder,
                                 const proto::TokenDecoderSetting& setting)
    : TokenDecoderBase(input_lattice, separator_manager, token_recorder, second_recorder,
                       setting) {}

BFSTokenDecoder::~BFSTokenDecoder() {
  if (iterator_ != nullptr) iterator_->Destroy();
}

void BFSTokenDecoder::SetTokenDictionary(const TokenDictionaryInterface* dictionary) {
  if (iterator_ != nullptr) iterator_->Destroy();
  iterator_ = nullptr;
  token_dictionary_ = dictionary;
  if (dictionary == nullptr) return;
  iterator_ = dictionary->GetBFSIterator();
  if (iterator_ != nullptr) iterator_->SetPruner(this);
}

void BFSTokenDecoder::SetTokenSelectionManager(const TokenSelectionManager* manager) {
  selection_ = manager;
}

void BFSTokenDecoder::ResetFrom(int vertex) {
  TokenDecoderBase::ResetFrom(vertex);
  if (iterator_ != nullptr) iterator_->ResetFrom(std::max(vertex, 0));
}

int BFSTokenDecoder::DecodeFrom(int vertex) {
  ResetFrom(vertex);
  const int64_t count = input_lattice_.vertex_count();
  edges_at_once_ = AddsEdgesAtOnce(/*bulk=*/false, selection_);
  // Enumerate sees the input edges of the vertices decoded here.
  bulk_input_ = edges_at_once_ && HasBulkInputBefore(vertex);
  for (int64_t i = std::max(vertex, 0); i < count; ++i) {
    Enumerate(static_cast<int>(i));
    AddNewTokens(static_cast<int>(i));
    FinishVertex(static_cast<int>(i));
  }
  return vertex;
}

void BFSTokenDecoder::FinishVertex(int vertex) {
  if (corrector_ != nullptr) corrector_->FillCorrectionTokens(vertex);
}

bool BFSTokenDecoder::HasBulkInputBefore(int vertex) const {
  for (int v = 1; v < vertex; ++v) {
    const auto* in_edges = input_lattice_.in_edges(static_cast<int16_t>(v));
    if (in_edges == nullptr) continue;
    for (const InputEdge& edge : *in_edges) {
      if (edge.input_type == kBulkTokenInput) return true;
    }
  }
  return false;
}

bool BFSTokenDecoder::IsTokenVertexReachable(int vertex) const {
  if (vertex == 0) return true;
  if (vertex < 0 || vertex > token_lattice_.last_vertex()) return false;
  return token_lattice_.bitmaps().IsReachable(0, static_cast<int16_t>(vertex));
}

void BFSTokenDecoder::Enumerate(int vertex) {
  const auto* in_edges = input_lattice_.in_edges(static_cast<int16_t>(vertex));
  if (in_edges == nullptr) return;
  for (uint32_t k = 0; k < in_edges->size(); ++k) {
    const InputEdge& edge = (*in_edges)[k];
    const int s = edge.start;
    const bool bulk = edge.input_type == kBulkTokenInput;
    bulk_input_ = bulk_input_ || bulk;
    // Bulk tokens continue only what the token lattice already reaches.
    if (bulk && !IsTokenVertexReachable(s)) continue;
    const bool starts_off_separator =
        setting_.start_tokens_at_separators() && s != 0 && !separator_manager_.has_separator(s);
    const bool reachable = !starts_off_separator && IsTokenVertexReachable(s);
    if (iterator_ == nullptr) continue;
    TokenDictionaryBFSIterator::TokenDictBFSIteratorInput input;
    input.from = s;
    input.to = vertex;
    input.score = edge.second_score;
    input.text = edge.text == kEpsilonText ? std::string_view() : std::string_view(edge.text);
    input.prefix_length = 1;
    input.input_edge_index = static_cast<int32_t>(k);
    input.reachable = reachable;
    input.separator_flags[0] = !separator_manager_.has_separator(s) && !bulk;
    input.separator_flags[1] = !bulk;
    input.input_type = edge.input_type;
    input.category = edge.id;
    input.language = edge.language;
    iterator_->Add(input);
  }
}

bool BFSTokenDecoder::UpdateInputPathInfo(uint64_t status, int vertex, InputPathInfo* info) const {
  info->path.clear();
  info->confident = true;
  info->bulk = false;
  info->score = 0;
  info->ranking_score = 0;
  if (!iterator_->GetReversedLatticeEdgePath(status, &info->path) || info->path.empty()) {
    return false;
  }
  // The store keeps only in-edge indices, read back from the end vertex edge by edge: a
  // path that does not run back from the vertex without gaps cannot be stored. The last
  // edge read is the earliest.
  // The sums and flags are kept in locals and stored once: through `info` every step
  // would store them again, since the compiler cannot tell them apart from the edges read.
  const InputEdge* edge = nullptr;
  int32_t expected_vertex = vertex;
  float score = 0;
  float ranking_score = 0;
  bool confident = true;
  bool bulk = false;
  for (const lib::lattice::EdgeStub& stub : info->path) {
    edge = InputEdgeOf(stub);
    if (edge == nullptr || stub.vertex != expected_vertex) return false;
    expected_vertex = edge->start;
    score += edge->score;
    ranking_score += edge->second_score;
    confident = confident && edge->confident;
    bulk = bulk || edge->input_type == kBulkTokenInput;
  }
  info->score = score;
  info->ranking_score = ranking_score;
  info->confident = confident;
  info->bulk = bulk;
  info->start = edge->start;
  info->joinable = edge->input_type != kBulkTokenInput || edge->language != kEnglish;
  return true;
}

void BFSTokenDecoder::AddNewTokens(int vertex) {
  pending_.clear();
  // Edges that nothing would stop or change go to the lattice as they are made: collected,
  // they would reach it unchanged and in the same order. Not once a path may hold a bulk
  // input, whose edges enter the lattice ahead of the typed ones pending at the vertex.
  const bool at_once = edges_at_once_ && !bulk_input_;
  bool made_at_once = false;
  if (iterator_ != nullptr) {
    iterator_->PrepareEntries(vertex);
    // A copy only where the iterator does not hold the value or the edge marks it.
    TokenValue value;
    bool first = true;
    bool have_path = false;
    uint64_t last_status = 0;
    uint32_t offset = 0;
    for (; !iterator_->Done(); iterator_->Next()) {
      uint64_t status = 0;
      if (!iterator_->GetStatusId(&status)) {
        LX_LOG(ERROR) << "Error to get status id;";
        continue;
      }
      const TokenValue* current = iterator_->CurrentTokenValue();
      if (current == nullptr) {
        if (!iterator_->GetTokenValue(&value)) {
          LX_LOG(ERROR) << "Failed to get token value.";
          continue;
        }
        current = &value;
      }
      // Tokens of one status come one after another: their path is read and stored once.
      if (first || status != last_status) {
        first = false;
        last_status = status;
        have_path = false;
        if (!UpdateInputPathInfo(status, vertex, &info_)) {
          LX_LOG(ERROR) << "Fail to get path.";
          continue;
        }
        // A refused path was logged by the store, which keeps the stubs' in-edge indices.
        if (!SaveInputPath(vertex, std::span<const lib::lattice::EdgeStub>(info_.path), &offset)) {
          continue;
        }
        have_path = true;
      }
      if (!have_path) continue;
      if (!info_.joinable) {
        if (current != &value) value = *current;
        value.token_code |= token_utils::kNotJoinableBit;
        current = &value;
      }
      const float score = info_.score + iterator_->GetScore();
      const auto length = static_cast<uint32_t>(info_.path.size());
      if (at_once) {
        // Counts as collected even when the lattice refuses it, as a pending edge would.
        made_at_once = true;
        AddNewTokenEdgeToLattice(*current, *current, info_.confident, score,
                                 info_.ranking_score, offset, length, info_.start,
                                 static_cast<int16_t>(vertex));
      } else {
        CollectNewTokenEdge(info_.bulk, selection_, &pending_, *current, *current,
                            info_.confident, score, info_.ranking_score, offset, length,
                            info_.start, static_cast<int16_t>(vertex));
      }
    }
  }
  if (pending_.empty() && !made_at_once && setting_.use_least_unknown_filter()) {
    AddUnknownTokenToLattice(vertex);
  } else if (!at_once) {  // else nothing is pending and no filter runs
    FilterAndAddTokenEdges(&pending_);
  }
}

LX_REGISTER_FACTORY(TokenDecoderBaseRegisterer, "BFSTokenDecoder",
                    &NewTokenDecoder<BFSTokenDecoder>)

}  // namespace z18a_vuvir::engine::hmm
