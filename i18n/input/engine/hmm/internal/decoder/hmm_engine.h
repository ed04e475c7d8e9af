// The input engine: the composition root that owns every decoding stage (input decoder,
// token decoder, state decoder, Viterbi search, composition, candidate lists) and the
// models they read, and keeps its three lattices decoded as input arrives.
//
// An engine is built with empty stages and becomes usable with its first decoder setting,
// which names the token decoder and the input normalizer; the stages that setting builds
// are never rebuilt. Later setting changes reach only what they feed. A decoder setting
// that names a token decoder or normalizer nobody registered is logged once and leaves
// the engine uninitialised: its inputs answer -1 and its queries nothing.
//
// Settings come through the engine's settings client; data models through counted
// handles from the data manager. Neither manager is owned: both belong to the factory
// that made the engine and must outlive it.
//
// Thread safety: none; one thread drives an engine at a time.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_HMM_ENGINE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_HMM_ENGINE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/input/engine/formats/decoder_setting.pb.h"
#include "i18n/input/engine/formats/setting_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/candidate_list.h"
#include "i18n/input/engine/hmm/internal/decoder/composition_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/hmm_engine_interface.h"
#include "i18n/input/engine/hmm/internal/decoder/input_decoder.h"
#include "i18n/input/engine/hmm/internal/decoder/lstm_model.h"
#include "i18n/input/engine/hmm/internal/decoder/ngram_viterbi_decoder_delegate.h"
#include "i18n/input/engine/hmm/internal/decoder/prediction_candidate_list.h"
#include "i18n/input/engine/hmm/internal/decoder/sensitive_word_filter.h"
#include "i18n/input/engine/hmm/internal/decoder/separator_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/state_compatible_filter.h"
#include "i18n/input/engine/hmm/internal/decoder/state_decoder.h"
#include "i18n/input/engine/hmm/internal/decoder/state_selection_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/token.h"
#include "i18n/input/engine/hmm/internal/decoder/token_candidate_list.h"
#include "i18n/input/engine/hmm/internal/decoder/token_decoder_base.h"
#include "i18n/input/engine/hmm/internal/decoder/token_selection_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/token_string_provider.h"
#include "i18n/input/engine/hmm/internal/decoder/touch_spatial_decoder.h"
#include "i18n/input/engine/hmm/internal/decoder/viterbi_decoder.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/generation_model.h"
#include "i18n/input/engine/hmm/internal/storage/input_normalizer_interface.h"
#include "i18n/input/engine/hmm/internal/storage/setting_client.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_manager.h"
#include "i18n/input/engine/hmm/internal/storage/token_expander_manager.h"
#include "i18n/input/engine/hmm/lib/lattice/best_path_recorder.h"

namespace z18a_vuvir::engine::hmm {

// The setting types an engine follows, in the order its settings client reports them:
// the decoder setting first, so that a refresh applies it before the data settings.
inline constexpr proto::SettingType kHmmEngineSettingTypes[] = {
    proto::DECODER_SETTING,
    proto::LANGUAGE_MODEL_DATA_SETTING,
    proto::TWIDDLER_DATA_SETTING,
    proto::PHONETIC_MAPPINGS_SETTING,
    proto::PREDICTION_LANGUAGE_MODEL_DATA_SETTING,
    proto::TOKEN_LANGUAGE_MODEL_DATA_SETTING,
    proto::EMOJI_DICTIONARY_DATA_SETTING,
    proto::ANNOTATION_DICTIONARY_DATA_SETTING,
    proto::BLACKLIST_DATA_SETTING,
    proto::PREDICTION_NGRAM_MODEL_DATA_SETTING,
};

class HmmEngine : public HmmEngineInterface, public SettingDelegate {
 public:
  // Input vertices are int16 and 0x7fff means "the last one", so no more input vertices
  // than this are ever accepted, whatever the decoder setting asks.
  static constexpr int32_t kMaxInputVertexCount = 32766;

  // Neither manager is owned; both must outlive the engine. Nothing is fetched until
  // Initialize.
  HmmEngine(const std::string& engine_id, const std::string& user_id,
            DataManager* data_manager, SettingManagerInterface* setting_manager);
  HmmEngine(const HmmEngine&) = delete;
  HmmEngine& operator=(const HmmEngine&) = delete;
  ~HmmEngine() override;

  // The same as RefreshData.
  void Initialize() { RefreshData(); }
  bool initialized() const { return initialized_; }
  const std::string& engine_id() const { return engine_id_; }
  const proto::DecoderSetting& decoder_setting() const { return decoder_setting_; }

  // Lifecycle.
  void RefreshData() override;
  void ResetUserId(const std::string& user_id) override;
  void OnSettingChanged(proto::SettingType type, const std::string& setting) override;

  // Input.
  int Append(const std::vector<ScoredInput>& inputs, InputType input_type) override;
  int AppendTouchPoint(const keyboard::decoder::TouchPoint& point) override;
  Range BulkInput(const std::vector<ScoredTokenSequence>& sequences, Range range) override;
  Range BulkInputTargetTokens(const std::vector<ScoredTokenSequence>& sequences,
                              Range range) override;
  int AddInputEdge(int start, int end, const ScoredInput& input, InputType input_type) override;
  // With the edge's confidence and the text of the best alternative (null: its own).
  int AddInputEdge(int start, int end, const ScoredInput& input, InputType input_type,
                   bool confident, const std::string* confident_text);

  // Separators.
  void SetTokenSeparator(int vertex) override { SetSeparator(vertex, kTokenSeparator); }
  void RemoveTokenSeparator(int vertex) override { SetSeparator(vertex, kNoSeparator); }
  bool HasTokenSeparator(int vertex) const override;
  bool SetSeparator(int vertex, SeparatorLevel level) override;
  SeparatorLevel GetSeparator(int vertex) const override;

  // Editing.
  bool Delete(Range range) override;
  bool SelectRange(Range range) override;
  bool SelectRangeText(Range range, std::string_view text) override;
  void Reset() override;
  void BeginBatchEditing() override;
  void EndBatchEditing() override;
  // Compacts the state, token and input lattices over the range, each only when the one
  // before it succeeded.
  void CompactLattice(Range range);

  // Ranges and segments.
  Range GetDecodingRange() const override;
  Range GetConvertedSegmentsRange() const override;
  int GetSegmentCount() const override;
  const Segment* GetSegment(int index) const override;
  bool IsSegmentConverted(const Segment* segment) const override;
  bool IsSegmentConvertible(const Segment* segment) const override;
  bool IsSegmentTargeted(const Segment* segment) const override;
  bool IsSegmentTokenFullyMatched(const Segment* segment) const override;
  Range GetSegmentRange(const Segment* segment) const override;
  std::string GetSegmentConvertedString(const Segment* segment) const override;
  int GetSegmentTokenCount(const Segment* segment) const override;
  const Token* GetSegmentToken(const Segment* segment, int index) const override;

  // Tokens and input units.
  bool IsTokenSelected(const Token* token) const override;
  Range GetTokenRange(const Token* token) const override;
  std::string GetTokenString(const Token* token) const override;
  InputType GetTokenInputType(const Token* token) const override;
  std::string GetTokenConfidentString(const Token* token) const override;
  bool IsTokenConfident(const Token* token) const override;
  std::string GetTokenNormalizedString(const Token* token) const override;
  int GetTokenCategory(const Token* token) const override;
  int GetTokenLanguage(const Token* token) const override;
  int GetTokenInputUnitCount(const Token* token) const override;
  const InputUnit* GetTokenInputUnit(const Token* token, int index) const override;
  Range GetInputUnitRange(const InputUnit* unit) const override;
  std::string GetInputUnitString(const InputUnit* unit) const override;
  std::string GetInputUnitConfidentString(const InputUnit* unit) const override;
  bool IsInputUnitConfident(const InputUnit* unit) const override;
  bool IsInputUnitEmpty(const InputUnit* unit) const override;

  // Token candidates.
  bool FillTokenCandidateList(Range range) override;
  int GetTokenCandidateCount() const override;
  std::string GetTokenCandidateString(int index) const override;
  Range GetTokenCandidateRange(int index) const override;
  bool SelectTokenCandidate(int index) override;
  int SelectTokens(const std::vector<const Token*>& tokens) override;

  // Candidates.
  bool FillCandidateList(Range range) override;
  int GetCandidateCount() const override;
  bool SelectCandidate(int index) override;
  bool DeleteCandidate(int index) override;
  bool IsCandidateCorrected(int index) const override;
  bool HighlightCandidate(int index) override;
  int GetHighlightedCandidate() const override;
  std::string GetCandidateString(int index) override;
  std::string GetCandidateAnnotation(int index) const override;
  int GetCandidateSegmentCount(int index) override;
  const Segment* GetCandidateSegment(int index, int segment_index) override;
  Range GetCandidateRange(int index) const override;
  int GetCandidateType(int index) const override;
  bool IsCandidateDuplicated(int index) const override;
  int GetCandidateTokenCount(int index) override;
  int GetCandidateTokenFeatureCount(int index, int kind) override;
  const Token* GetCandidateToken(int index, int token_index) override;
  int GetCandidatePrimaryDataSource(int index) const override;
  uint32_t GetCandidateDataSourceMask(int index) const override;
  bool IsCandidateFromSingleDataSource(int index) const override;
  int GetDataSourceIndex(const std::string& data_id) const override;
  float GetInputChannelScore() const override;

  // Prediction.
  bool FillPredictionCandidateList() override;
  int GetPredictionCandidateCount() const override;
  std::string GetPredictionCandidateString(int index) const override;
  int GetPredictionCandidateDataSourceMask(int index) const override;
  int GetPredictionCandidateContextLength(int index) const override;
  int GetPredictionCandidateContextWordCount(int index) const override;

  // Undo.
  bool UnconvertSegments(Range range) override;
  bool UnselectTokens(Range range) override;

  // Scores.
  float GetCandidateRankingScore(int index) const override;
  float GetCandidateChannelScore(int index) const override;
  float GetCandidateWordScore(int index) const override;

  // The stages, for tests and diagnostics; null before initialisation where the engine
  // builds them with its first decoder setting.
  const InputLattice& input_lattice() const { return input_decoder_->lattice(); }
  const TokenDecoderBase* token_decoder() const { return token_decoder_.get(); }
  const StateDecoder* state_decoder() const { return state_decoder_.get(); }
  const CompositionManager* composition_manager() const { return composition_manager_.get(); }
  const SeparatorManager& separator_manager() const { return *separator_manager_; }
  bool batch_editing() const { return batch_editing_; }
  int next_decode_vertex() const { return next_decode_vertex_; }

  static void DebugLogScoredInputVector(int verbosity, const std::vector<ScoredInput>& inputs);
  static void DebugLogScoredInputSequenceVector(int verbosity,
                                                const std::vector<ScoredTokenSequence>& sequences);

 private:
  // Lifecycle (hmm_engine.cc).
  void ResetDecoderSetting(const std::string& value);
  // False, with one error line, when the setting names a token decoder or normalizer
  // that is not registered; nothing is built then.
  bool InitByDecoderSetting(const proto::DecoderSetting& setting);
  // The first id of a serialised DataIdList (logging `error` when it does not parse), or
  // none.
  DataModelHandle ReloadDataModel(const std::string& value, std::string_view error) const;
  void ReloadLanguageModel(const std::string& value);
  void ReloadPredictionNgramModel(const std::string& value);
  void AttachTwiddler();
  void AttachEmojiDictionary();
  void AttachAnnotationDictionary();
  void AttachBlacklist();
  void ReloadCandidateCountLimits();
  bool IsHandleStale(const DataModelHandle& handle) const {
    return !handle || handle->tag() == 1;
  }
  template <typename T>
  static T* ModelOf(const DataModelHandle& handle) {
    return handle ? dynamic_cast<T*>(handle->get()) : nullptr;
  }

  // Pipeline (hmm_engine_pipeline.cc).
  int LastVertex() const { return input_decoder_->lattice().last_vertex(); }
  int LastStateVertex() const;
  int StateVertexCount() const;
  int MaxInputLength() const;
  bool IsValidVertexIndex(int v) const { return v >= 0 && v <= LastVertex(); }
  bool IsValidRange(const Range& r) const {
    return r.begin >= 0 && r.begin <= LastVertex() && r.end >= r.begin && r.end <= LastVertex();
  }
  int NormalizeInputVertexIndex(int v) const {
    return v == lib::lattice::kMaxVertexIndex ? LastVertex() : v;
  }
  static Range NormalizeRange(Range r, int v);
  int AppendString(const ScoredInput& input);
  int AppendTyped(const std::string& text, float score);
  Range BulkInputOfType(const std::vector<ScoredTokenSequence>& sequences, Range range,
                        InputType type);
  void EndBulkInput();
  bool HasStateEndingAt(int v) const;
  void DecodeFromInputLattice(int v);
  void DecodeFromTokenLattice(int v);
  bool DecodeFromStateLattice(int a);
  void ViterbiDecode(int from, int to);
  bool UpdateDefaultComposition(int v);
  int GetSelectionCompatibleConfidientStateIndex(int16_t v) const;
  void ResetFrom(int v);
  // Decodes the token and state lattices when decoding is still due.
  void CatchUpDecoding();
  bool InputRedecodeMode() const;
  // Re-decodes after a token selection change from the vertex.
  void RedecodeTokenSelection(int v);

  // Queries (hmm_engine_queries.cc).
  bool IsValidCandidateIndex(int index) const;
  bool ViterbiDecodeWithHighlightCandidate(const Candidate& candidate);
  std::string StripTags(std::string text) const;
  std::string GetTokenText(const Token* token, bool confident) const;
  bool StripsTags() const;
  const Candidate& CandidateAt(int index) const;

  std::string engine_id_;
  proto::DecoderSetting decoder_setting_;
  DataManager* data_manager_;
  std::unique_ptr<SettingClient> setting_client_;
  std::unique_ptr<TokenDictionaryManager> token_dictionary_manager_;
  std::unique_ptr<TokenDictionaryManager> forward_token_dictionary_manager_;
  std::unique_ptr<TokenExpanderManager> token_expander_manager_;
  DataModelHandle language_model_;
  DataModelHandle prediction_language_model_;
  DataModelHandle token_language_model_;
  std::unique_ptr<PredictionLstmModel> prediction_lstm_model_;
  std::unique_ptr<RerankLstmModel> rerank_lstm_model_;
  DataModelHandle emoji_dictionary_;
  DataModelHandle annotation_dictionary_;
  std::unique_ptr<InputDecoder> input_decoder_;
  std::unique_ptr<SeparatorManager> separator_manager_;
  std::unique_ptr<LatticeBestPathToEndRecorder> token_lattice_recorder_;
  std::unique_ptr<LatticeBestPathToEndRecorder> token_lattice_recorder_2_;
  std::unique_ptr<TokenDecoderBase> token_decoder_;
  std::unique_ptr<TokenSelectionManager> token_selection_manager_;
  DataModelHandle polyphone_dictionary_;
  std::unique_ptr<GenerationModel> decoding_generation_model_;
  std::unique_ptr<LatticeBestPathFromStartRecorder> state_from_start_recorder_;
  std::unique_ptr<LatticeBestPathToEndRecorder> state_lattice_recorder_;
  std::unique_ptr<NGramViterbiDecoderDelegate> viterbi_delegate_;
  std::unique_ptr<ViterbiDecoder> viterbi_decoder_;
  std::unique_ptr<GenerationModel> prediction_generation_model_;
  std::unique_ptr<StateDecoder> state_decoder_;
  std::unique_ptr<StateSelectionManager> state_selection_manager_;
  std::unique_ptr<TokenBuilder> token_builder_;
  std::unique_ptr<SegmentBuilder> segment_builder_;
  std::unique_ptr<StateCompatibleFilter> state_compatible_filter_;
  DataModelHandle twiddler_;
  std::unique_ptr<CandidateList> candidate_list_;
  std::unique_ptr<TokenStringProvider> token_string_provider_;
  std::unique_ptr<CompositionFirstTokenScoreProvider> composition_score_provider_;
  std::unique_ptr<TokenCandidateList> token_candidate_list_;
  std::unique_ptr<CompositionManager> composition_manager_;
  DataModelHandle blacklist_;
  std::unique_ptr<SensitiveWordFilter> sensitive_word_filter_;
  std::unique_ptr<PredictionCandidateList> prediction_candidate_list_;
  std::unique_ptr<TouchSpatialDecoder> touch_spatial_decoder_;
  int32_t next_decode_vertex_ = 0;
  int32_t viterbi_start_vertex_ = 0;
  int32_t bulk_input_start_ = -1;
  bool initialized_ = false;
  bool batch_editing_ = false;
  std::unique_ptr<InputNormalizerInterface> input_normalizer_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_HMM_ENGINE_H_
