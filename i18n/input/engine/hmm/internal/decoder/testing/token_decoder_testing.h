// What the token decoders' tests share: a token dictionary file enrolled the way an
// engine finds it (data scheme file, data manager, token-dictionary setting, manager), and
// views of the token lattice a decoder built.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TESTING_TOKEN_DECODER_TESTING_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TESTING_TOKEN_DECODER_TESTING_H_

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/testing/temp_dir.h"
#include "i18n/input/engine/hmm/internal/decoder/token_decoder_base.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_manager.h"

namespace z18a_vuvir::engine::hmm::testing {

// One token dictionary file (a name-headed image) under a temporary data directory, with
// the data manager, setting manager and token dictionary manager that load it. ok() tells
// whether every step worked.
class EnrolledTokenDictionary {
 public:
  explicit EnrolledTokenDictionary(const std::string& name_headed_image);

  bool ok() const { return ok_; }
  TokenDictionaryManager& manager() { return *manager_; }

 private:
  ::lexora::testing::TempDir dir_;
  DataManager data_;
  SettingManager settings_;
  std::unique_ptr<TokenDictionaryManager> manager_;
  bool ok_ = false;
};

// A corrector that only records the decoder's calls: ('r', v) for ResetFrom(v), ('f', v)
// for FillCorrectionTokens(v). A test program registers it under kAutoCorrectorKey.
class RecordingCorrector : public TokenCorrector {
 public:
  using Calls = std::vector<std::pair<char, int>>;
  explicit RecordingCorrector(Calls* calls) : calls_(calls) {}

  void SetTokenDictionary(const TokenDictionaryInterface* /*forward_dictionary*/) override {}
  void SetLanguageModel(LanguageModelReaderBase* /*language_model*/) override {}
  void ResetFrom(int vertex) override { calls_->emplace_back('r', vertex); }
  void FillCorrectionTokens(int vertex) override { calls_->emplace_back('f', vertex); }

 private:
  Calls* calls_;
};

// A decoder setting under which the decoder makes its corrector.
proto::DecoderSetting SettingWithCorrector();

// The visible token edges ending at the vertex.
std::vector<const TokenEdge*> TokenEdgesAt(const TokenDecoderBase& decoder, int vertex);
// (start, end, token id) of every visible token edge, by end vertex.
std::vector<std::tuple<int, int, uint64_t>> TokenEdgeTuples(const TokenDecoderBase& decoder);
// The input texts under a token edge, in input order.
std::string InputTextUnder(const TokenDecoderBase& decoder, const TokenEdge& edge);

}  // namespace z18a_vuvir::engine::hmm::testing

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TESTING_TOKEN_DECODER_TESTING_H_
