/*
 * Decodes the input lattice into token edges by walking backwards from each end vertex while a
 * dictionary iterator follows the edges pushed. The arbiter decides whether an edge may extend the
 * path, and the delegate turns a matched path into token edges, added at once or held until the
 * vertex's enumeration ends. Vertices are decoded in rising order, because a match is kept only if
 * the token lattice already reaches its start. A token dictionary has to be set before decoding,
 * since that is what creates the arbiter and the matcher.
 */
#include "i18n/input/engine/hmm/internal/decoder/token_decoder.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "base/logging.h"
#include "i18n/input/engine/lib/string_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

constexpr int kEnglish = 0;

}  // namespace

TokenDecoder::TokenArbiter::TokenArbiter(const TokenDictionaryInterface* dictionary,
                                         const SeparatorManager* separator_manager)
    : separator_manager_(separator_manager) {
  SetTokenDictionary(dictionary);
}

TokenDecoder::TokenArbiter::~TokenArbiter() {
  if (iterator_ != nullptr) iterator_->Destroy();
}

void TokenDecoder::TokenArbiter::SetTokenDictionary(const TokenDictionaryInterface* dictionary) {
  // The new iterator is taken before the old one is given back through Destroy. A null dictionary
  // leaves no iterator, and Match and Push then refuse everything.
  TokenDictionaryIterator* iterator = dictionary != nullptr ? dictionary->GetIterator() : nullptr;
  if (iterator_ != nullptr) iterator_->Destroy();
  iterator_ = iterator;
  // Both flags describe the path pushed into the old iterator.
  closed_ = false;
  empty_edge_ = false;
}

bool TokenDecoder::TokenArbiter::Match(TokenDictionaryIterator** out) {
  // The caller gets the arbiter's own iterator, not a copy: the delegate advances the very one
  // that later pushes and pops act on.
  if (iterator_ == nullptr || iterator_->Done()) return false;
  *out = iterator_;
  return true;
}

bool TokenDecoder::TokenArbiter::Push(const InputEdge& edge) {
  if (iterator_ == nullptr || closed_) return false;
  if (edge.start < 0 || edge.start >= edge.end) {
    LX_LOG(ERROR) << "Input edge refused: its range is negative or runs backwards.";
    return false;
  }
  // The walk runs from the end of the input, so zero segments means that no text has been pushed
  // yet and this edge can still be the last one.
  const int segments = iterator_->GetNumQuerySegments();
  // An edge of another input type can only be the last edge of the input.
  if (edge.input_type != kTypedInput && segments > 0) return false;
  // An empty edge pushes nothing into the iterator and leaves the segment count at zero, so only
  // the flag remembers it for the next Push and for Pop.
  if (edge.text.empty()) {
    if (segments != 0 || empty_edge_) return false;
    empty_edge_ = true;
  } else {
    // One byte reads the same both ways: a typed letter is pushed without a copy.
    std::string_view reversed = edge.text;
    if (edge.text.size() > 1) {
      // The view needs storage that outlives this block; the member buffer provides it and is
      // reused between pushes.
      reversed_ = string_utils::ReverseUTF8String(edge.text);
      reversed = reversed_;
    }
    const bool pushed =
        edge.input_type == kBulkTargetTokenInput
            ? iterator_->PushTarget(edge.id, edge.language, reversed)
            : iterator_->PushSource(edge.id, edge.language, reversed);
    if (!pushed) return false;
  }
  // No match runs across a word boundary: with a separator at vertex 3, the edge 3-4 closes the
  // path and a further edge ending at 3 is refused. A non-typed edge closes it as well, so nothing
  // is joined in front of it.
  if (edge.start == 0 || separator_manager_->has_separator(edge.start) ||
      edge.input_type != kTypedInput) {
    iterator_->PushSeparator();
    closed_ = true;
  }
  return true;
}

void TokenDecoder::TokenArbiter::Pop() {
  if (iterator_ == nullptr) return;
  // Pops undo pushes in reverse order. With no segments left, the edge to take back can only be
  // the empty one.
  if (iterator_->GetNumQuerySegments() > 0) {
    iterator_->Pop();
  } else {
    empty_edge_ = false;
  }
  // Clearing this is right for whichever edge is popped: a closed path takes no more edges, so
  // only its last one can have closed it.
  closed_ = false;
}

void TokenDecoder::TokenArbiter::Reset() {
  if (iterator_ != nullptr) iterator_->Reset();
  closed_ = false;
  empty_edge_ = false;
}

// Returns true on every path, also when the match is dropped.
bool TokenDecoder::InputLatticeMatcherDelegate::OnPathMatched(
    TokenDictionaryIterator* const& iterator, const std::vector<EdgeStub>& path) {
  if (iterator == nullptr || iterator->Done() || path.empty()) return true;
  const InputLattice& input = owner_->input_lattice_;
  const TokenLattice& tokens = owner_->token_lattice_;
  // A stub names an edge by its end vertex and its index among that vertex's incoming edges.
  auto edge_of = [&input](const EdgeStub& stub) -> const InputEdge& {
    return (*input.in_edges(static_cast<int16_t>(stub.vertex)))[stub.edge_index];
  };
  // The path lists the latest edge first: for the edges 2-3 and 1-2, the front gives the end 3 and
  // the back the start 1, so the token spans 1-3.
  const InputEdge& earliest = edge_of(path.back());
  const int16_t start = earliest.start;
  if (start < 0 || start > tokens.last_vertex()) return true;
  // A token whose start cannot be reached from vertex 0 could not lie on a path from the
  // beginning. Vertex 0 needs no such check.
  if (start != 0 && !tokens.bitmaps().IsReachable(0, start)) return true;

  float score = 0;
  float ranking_score = 0;
  bool confident = true;
  bool bulk = false;
  // Scores add up, one unconfident edge makes the token unconfident, and one bulk edge makes it
  // bulk. Edge scores of -1 and -2 with a dictionary score of -3 give -6; the ranking score takes
  // no dictionary score.
  for (const EdgeStub& stub : path) {
    const InputEdge& edge = edge_of(stub);
    score += edge.score;
    ranking_score += edge.second_score;
    confident = confident && edge.confident;
    bulk = bulk || edge.input_type == kBulkTokenInput;
  }
  const int end = path.front().vertex;
  uint32_t offset = 0;
  // The path is saved once, and the tokens matched on it share its offset and length. If it cannot
  // be saved, the match is dropped.
  if (!owner_->SaveInputPath(end, std::span<const EdgeStub>(path), &offset)) return true;

  const bool not_joinable = earliest.input_type == kBulkTokenInput && earliest.language == kEnglish;
  const bool at_once = owner_->AddsEdgesAtOnce(bulk, selection_);
  // One match may stand for several tokens; the loop leaves the iterator done.
  for (; !iterator->Done(); iterator->Next()) {
    iterator->GetTokenValue(&value_);
    // Set before the value is passed on as both value and original value, so the two carry the bit
    // alike.
    if (not_joinable) value_.token_code |= token_utils::kNotJoinableBit;
    const float edge_score = score + iterator->GetScore();
    const auto length = static_cast<uint32_t>(path.size());
    if (at_once) {
      owner_->AddNewTokenEdgeToLattice(value_, value_, confident, edge_score, ranking_score,
                                       offset, length, start, static_cast<int16_t>(end));
    } else {
      owner_->CollectNewTokenEdge(bulk, selection_, &pending_, value_, value_, confident,
                                  edge_score, ranking_score, offset, length, start,
                                  static_cast<int16_t>(end));
    }
  }
  return true;
}

void TokenDecoder::InputLatticeMatcherDelegate::OnEnumerateEnd() {
  // Filtering waits until here so that it sees the held edges of all matches together; clearing
  // keeps them out of the next vertex.
  owner_->FilterAndAddTokenEdges(&pending_);
  pending_.clear();
}

TokenDecoder::TokenDecoder(const InputLattice& input_lattice,
                           const SeparatorManager& separator_manager,
                           LatticeBestPathToEndRecorder* token_recorder,
                           LatticeBestPathToEndRecorder* second_recorder,
                           const proto::TokenDecoderSetting& setting)
    : TokenDecoderBase(input_lattice, separator_manager, token_recorder, second_recorder,
                       setting),
      delegate_(std::make_unique<InputLatticeMatcherDelegate>(this)) {}

// The matcher points at the arbiter and the delegate: it goes first.
TokenDecoder::~TokenDecoder() { matcher_.reset(); }

void TokenDecoder::SetTokenDictionary(const TokenDictionaryInterface* dictionary) {
  if (dictionary == nullptr) {
    LX_LOG(ERROR) << "TokenDecoder: a null token dictionary is refused.";
    return;
  }
  if (arbiter_ != nullptr) {
    arbiter_->SetTokenDictionary(dictionary);
  } else {
    arbiter_ = std::make_unique<TokenArbiter>(dictionary, &separator_manager_);
  }
  // Built last, because it takes raw pointers to the arbiter and the delegate. It is replaced on
  // every dictionary change, while an existing arbiter is kept and only gets a new iterator.
  matcher_ = std::make_unique<Matcher>(&input_lattice_, delegate_.get(), arbiter_.get());
  token_dictionary_ = dictionary;
}

void TokenDecoder::SetTokenSelectionManager(const TokenSelectionManager* manager) {
  // The delegate exists from construction on, so this may be called before a dictionary is set.
  delegate_->set_token_selection_manager(manager);
}

int TokenDecoder::DecodeFrom(int vertex) {
  if (matcher_ == nullptr) {
    LX_LOG(ERROR) << "TokenDecoder: nothing is decoded before a token dictionary is set.";
    return vertex;
  }
  ResetFrom(vertex);
  const int64_t count = input_lattice_.vertex_count();
  // A negative vertex starts at 0. With five vertices, decoding from 2 enumerates 2, 3 and 4.
  for (int64_t i = std::max(vertex, 0); i < count; ++i) {
    matcher_->Enumerate(static_cast<int>(i));
    // The optional corrector handles a vertex after its dictionary matches and before the next
    // vertex is enumerated.
    if (corrector_ != nullptr) corrector_->FillCorrectionTokens(static_cast<int>(i));
  }
  // The result is the argument as given, even if it was negative.
  return vertex;
}

LX_REGISTER_FACTORY(TokenDecoderBaseRegisterer, "TokenDecoder", &NewTokenDecoder<TokenDecoder>)

}  // namespace z18a_vuvir::engine::hmm
