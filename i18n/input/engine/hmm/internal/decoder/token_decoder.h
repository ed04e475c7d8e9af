// The token decoder that matches input-lattice paths against a token dictionary depth
// first: for each end vertex it walks the input lattice backwards, pushing each edge's
// text (reversed) into a dictionary iterator, and turns every match into token edges.
// Registered as "TokenDecoder".
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_DECODER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_DECODER_H_

#include <memory>
#include <string>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/lattice_path_matcher.h"
#include "i18n/input/engine/hmm/internal/decoder/token_decoder_base.h"

namespace z18a_vuvir::engine::hmm {

class TokenDecoder : public TokenDecoderBase {
 public:
  // Decides which input edges a path may take: a non-typed edge only as the last one of
  // the input, an empty edge only once and first; a word boundary closes the match.
  class TokenArbiter final
      : public LatticeTraverseArbiter<InputEdge, TokenDictionaryIterator*> {
   public:
    // Neither is owned.
    TokenArbiter(const TokenDictionaryInterface* dictionary,
                 const SeparatorManager* separator_manager);
    ~TokenArbiter() override;

    bool Match(TokenDictionaryIterator** out) override;
    bool Push(const InputEdge& edge) override;
    void Pop() override;
    void Reset() override;
    // Takes a new iterator from the dictionary.
    void SetTokenDictionary(const TokenDictionaryInterface* dictionary);

   private:
    TokenDictionaryIterator* iterator_ = nullptr;  // owned
    const SeparatorManager* separator_manager_;
    std::string reversed_;  // the last pushed text of several bytes, reversed
    bool closed_ = false;
    bool empty_edge_ = false;
  };

  // The matcher calls the arbiter at every edge it tries: it knows the arbiter's class,
  // so those calls are direct.
  using Matcher = LatticePathMatcher<InputLattice, TokenDictionaryIterator*, TokenArbiter>;

  // Turns matches into token edges; those of one end vertex are filtered together.
  class InputLatticeMatcherDelegate : public Matcher::Delegate {
   public:
    explicit InputLatticeMatcherDelegate(TokenDecoder* owner) : owner_(owner) {}

    void OnEnumerateEnd() override;
    bool OnPathMatched(TokenDictionaryIterator* const& iterator,
                       const std::vector<EdgeStub>& path) override;
    void set_token_selection_manager(const TokenSelectionManager* manager) {
      selection_ = manager;
    }

   private:
    TokenDecoder* owner_;
    const TokenSelectionManager* selection_ = nullptr;
    std::vector<TokenEdge> pending_;
    TokenValue value_;
  };

  TokenDecoder(const InputLattice& input_lattice, const SeparatorManager& separator_manager,
               LatticeBestPathToEndRecorder* token_recorder,
               LatticeBestPathToEndRecorder* second_recorder,
               const proto::TokenDecoderSetting& setting);
  ~TokenDecoder() override;

  // Nothing happens (one log line) before a token dictionary is set.
  int DecodeFrom(int vertex) override;
  // A null dictionary is refused with a log line; the previous one stays.
  void SetTokenDictionary(const TokenDictionaryInterface* dictionary) override;
  void SetTokenSelectionManager(const TokenSelectionManager* manager) override;

 private:
  std::unique_ptr<TokenArbiter> arbiter_;
  std::unique_ptr<InputLatticeMatcherDelegate> delegate_;
  std::unique_ptr<Matcher> matcher_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_DECODER_H_
