// What callers of the input engine see: appending input (scored alternatives, whole
// strings, touches, bulk token sequences, single edges), separators and editing, and the
// queries over the last decoding (candidates, the composition's segments, tokens and
// their input units, token candidates, predictions, undo).
//
// Vertices are input-lattice indices; kMaxVertexIndex in a vertex or range a caller
// passes stands for the current last vertex. Input operations answer the new last vertex
// or -1 (the range {-1, -1}) when nothing was added; queries answer a neutral value ("",
// 0, -1, false, null or {-1, -1}) for an index outside their list.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_HMM_ENGINE_INTERFACE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_HMM_ENGINE_INTERFACE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/input/engine/formats/touch_data.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/bulk_input_lattice_builder.h"
#include "i18n/input/engine/hmm/internal/decoder/input_edge.h"
#include "i18n/input/engine/hmm/internal/decoder/scored_input.h"
#include "i18n/input/engine/hmm/internal/decoder/separator_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/token.h"
#include "i18n/input/engine/hmm/internal/decoder/token_feature_type.pb.h"
#include "i18n/input/engine/hmm/lib/lattice/range.h"

namespace z18a_vuvir::engine::hmm {

// An input unit of a token: one edge of the input lattice.
using InputUnit = const InputEdge*;

// Input comes first, then the queries: candidates, token candidates and predictions each have a
// Fill call that builds the list and index-based getters that read it. Segments, tokens and input
// units come back as const pointers that serve as handles for the getters taking them, for example
// GetSegment, then GetSegmentToken, then GetTokenString.
class HmmEngineInterface {
 public:
  using Range = lib::lattice::Range;

  // Lets an engine be deleted through a pointer to this interface.
  virtual ~HmmEngineInterface() = default;

  // Lifecycle.
  virtual void RefreshData() = 0;
  virtual void ResetUserId(const std::string& user_id) = 0;

  // Input.
  virtual int Append(const std::vector<ScoredInput>& inputs, InputType input_type) = 0;
  // Turns one touch into scored key alternatives. When a blank is among them the answer may lie
  // two vertices further on instead of one, since a word end and a word begin can each take an
  // edge.
  virtual int AppendTouchPoint(const keyboard::decoder::TouchPoint& point) = 0;
  // A call whose range begins where the previous bulk input began continues it; another begin
  // closes the earlier one first. With the last vertex at 7, {3, kMaxVertexIndex} is taken as {3,
  // 7}. The returned range is the one the input decoder settled on, which may differ from the one
  // passed.
  virtual Range BulkInput(const std::vector<ScoredTokenSequence>& sequences, Range range) = 0;
  virtual Range BulkInputTargetTokens(const std::vector<ScoredTokenSequence>& sequences,
                                      Range range) = 0;
  // The caller chooses both ends, so an alternative may span several vertices beside shorter
  // edges, which Append cannot express.
  virtual int AddInputEdge(int start, int end, const ScoredInput& input,
                           InputType input_type) = 0;

  // Separators.
  virtual void SetTokenSeparator(int vertex) = 0;
  virtual void RemoveTokenSeparator(int vertex) = 0;
  // True for the level kTokenSeparator alone; a vertex holding kWordSeparator answers false, so
  // use GetSeparator to tell the levels apart.
  virtual bool HasTokenSeparator(int vertex) const = 0;
  // True also when the vertex already has that level, in which case nothing is decoded again;
  // false for a vertex outside the input.
  virtual bool SetSeparator(int vertex, SeparatorLevel level) = 0;
  virtual SeparatorLevel GetSeparator(int vertex) const = 0;

  // Editing.
  virtual bool Delete(Range range) = 0;
  // The range is measured against the last vertex of the decoded states, and success decodes
  // again, so the composition may change.
  virtual bool SelectRange(Range range) = 0;
  virtual bool SelectRangeText(Range range, std::string_view text) = 0;
  virtual void Reset() = 0;
  // Input is still accepted while a batch is open, but the decoding after each change is held
  // back. The state is a flag, not a counter: with nested pairs the first EndBatchEditing ends the
  // batch.
  virtual void BeginBatchEditing() = 0;
  // Decodes once, from the earliest vertex still waiting, to cover the edits made since
  // BeginBatchEditing.
  virtual void EndBatchEditing() = 0;

  // Ranges and segments.
  virtual Range GetDecodingRange() const = 0;
  virtual Range GetConvertedSegmentsRange() const = 0;
  virtual int GetSegmentCount() const = 0;
  virtual const Segment* GetSegment(int index) const = 0;
  virtual bool IsSegmentConverted(const Segment* segment) const = 0;
  virtual bool IsSegmentConvertible(const Segment* segment) const = 0;
  virtual bool IsSegmentTargeted(const Segment* segment) const = 0;
  virtual bool IsSegmentTokenFullyMatched(const Segment* segment) const = 0;
  virtual Range GetSegmentRange(const Segment* segment) const = 0;
  virtual std::string GetSegmentConvertedString(const Segment* segment) const = 0;
  virtual int GetSegmentTokenCount(const Segment* segment) const = 0;
  // The index counts within the segment, from 0 to GetSegmentTokenCount() - 1, not over the whole
  // composition.
  virtual const Token* GetSegmentToken(const Segment* segment, int index) const = 0;

  // Tokens and input units.
  virtual bool IsTokenSelected(const Token* token) const = 0;
  virtual Range GetTokenRange(const Token* token) const = 0;
  virtual std::string GetTokenString(const Token* token) const = 0;
  virtual InputType GetTokenInputType(const Token* token) const = 0;
  virtual std::string GetTokenConfidentString(const Token* token) const = 0;
  virtual bool IsTokenConfident(const Token* token) const = 0;
  virtual std::string GetTokenNormalizedString(const Token* token) const = 0;
  virtual int GetTokenCategory(const Token* token) const = 0;
  virtual int GetTokenLanguage(const Token* token) const = 0;
  virtual int GetTokenInputUnitCount(const Token* token) const = 0;
  // InputUnit is itself a pointer, so this returns a pointer to a pointer: null means there is no
  // such unit, and the edge is one more dereference away.
  virtual const InputUnit* GetTokenInputUnit(const Token* token, int index) const = 0;
  virtual Range GetInputUnitRange(const InputUnit* unit) const = 0;
  virtual std::string GetInputUnitString(const InputUnit* unit) const = 0;
  virtual std::string GetInputUnitConfidentString(const InputUnit* unit) const = 0;
  virtual bool IsInputUnitConfident(const InputUnit* unit) const = 0;
  virtual bool IsInputUnitEmpty(const InputUnit* unit) const = 0;

  // Token candidates.
  virtual bool FillTokenCandidateList(Range range) = 0;
  // Counts the list built by FillTokenCandidateList; the indices of the getters below and of
  // SelectTokenCandidate refer to that list.
  virtual int GetTokenCandidateCount() const = 0;
  virtual std::string GetTokenCandidateString(int index) const = 0;
  virtual Range GetTokenCandidateRange(int index) const = 0;
  virtual bool SelectTokenCandidate(int index) = 0;
  virtual int SelectTokens(const std::vector<const Token*>& tokens) = 0;

  // Candidates.
  virtual bool FillCandidateList(Range range) = 0;
  virtual int GetCandidateCount() const = 0;
  virtual bool SelectCandidate(int index) = 0;
  virtual bool DeleteCandidate(int index) = 0;
  virtual bool IsCandidateCorrected(int index) const = 0;
  virtual bool HighlightCandidate(int index) = 0;
  virtual int GetHighlightedCandidate() const = 0;
  // Not const, unlike most candidate getters, so it cannot be called through a const engine; the
  // same holds for the candidate's segment and token getters.
  virtual std::string GetCandidateString(int index) = 0;
  virtual std::string GetCandidateAnnotation(int index) const = 0;
  virtual int GetCandidateSegmentCount(int index) = 0;
  virtual const Segment* GetCandidateSegment(int index, int segment_index) = 0;
  virtual Range GetCandidateRange(int index) const = 0;
  virtual int GetCandidateType(int index) const = 0;
  virtual bool IsCandidateDuplicated(int index) const = 0;
  virtual int GetCandidateTokenCount(int index) = 0;
  virtual int GetCandidateTokenFeatureCount(int index, int kind) = 0;
  virtual const Token* GetCandidateToken(int index, int token_index) = 0;
  virtual int GetCandidatePrimaryDataSource(int index) const = 0;
  // Holds up to 32 sources, one per bit of the uint32_t.
  virtual uint32_t GetCandidateDataSourceMask(int index) const = 0;
  virtual bool IsCandidateFromSingleDataSource(int index) const = 0;
  virtual int GetDataSourceIndex(const std::string& data_id) const = 0;
  virtual float GetInputChannelScore() const = 0;

  // Prediction.
  virtual bool FillPredictionCandidateList() = 0;
  // Predictions form a list of their own with its own indices; an index from the candidate list
  // means nothing here.
  virtual int GetPredictionCandidateCount() const = 0;
  virtual std::string GetPredictionCandidateString(int index) const = 0;
  // A signed int, whereas GetCandidateDataSourceMask returns uint32_t; convert one of them before
  // comparing the two.
  virtual int GetPredictionCandidateDataSourceMask(int index) const = 0;
  virtual int GetPredictionCandidateContextLength(int index) const = 0;
  virtual int GetPredictionCandidateContextWordCount(int index) const = 0;

  // Undo.
  virtual bool UnconvertSegments(Range range) = 0;
  virtual bool UnselectTokens(Range range) = 0;

  // Scores.
  virtual float GetCandidateRankingScore(int index) const = 0;
  // The neutral 0 for a bad index looks like a real score of 0, so check the index against
  // GetCandidateCount() first; this applies to the other two scores as well.
  virtual float GetCandidateChannelScore(int index) const = 0;
  virtual float GetCandidateWordScore(int index) const = 0;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_HMM_ENGINE_INTERFACE_H_
