// A decoding state: one candidate word of the state lattice, spanning a range of input
// vertices, with its scores; the producing state decoder answers the questions about it
// (its word, fingerprint, data source, candidate type) through the provider it records.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_DECODING_STATE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_DECODING_STATE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace z18a_vuvir::engine::hmm {

struct DecodingState;

class StateInfoProviderInterface {
 public:
  virtual ~StateInfoProviderInterface() = default;
  virtual bool GetWord(const DecodingState* state, std::string* word) const = 0;
  virtual bool GetWordFingerprint(const DecodingState* state, uint16_t* fingerprint) const = 0;
  // Index of the state's data source, or -1.
  virtual int GetPrimaryDataSource(const DecodingState* state) const = 0;
  // A CandidateStatus_Type value.
  virtual int GetCandidateType(const DecodingState* state) const = 0;
};

struct DecodingState {
  // Flag bits this layer reads; the others belong to the producing decoder.
  static constexpr uint16_t kPrimarySourceFlag = 0x001;
  static constexpr uint16_t kViterbiFlag = 0x004;     // takes part in Viterbi decoding
  static constexpr uint16_t kSecondaryFlag = 0x008;   // with kConfidentFlag: secondary search
  static constexpr uint16_t kJointStateFlag = 0x040;  // a JointDecodingState
  static constexpr uint16_t kConfidentFlag = 0x200;
  // Candidate types (CandidateStatus_Type).
  static constexpr int kDictionaryWord = 2;
  static constexpr int kAutoCompletion = 4;
  static constexpr int kConfidentTokenPath = 7;

  // False without a provider.
  bool GetWord(std::string* word) const {
    return state_decoder != nullptr && state_decoder->GetWord(this, word);
  }
  bool GetWordFingerprint(uint16_t* fingerprint) const {
    return state_decoder != nullptr && state_decoder->GetWordFingerprint(this, fingerprint);
  }
  // 0 (invalid) without a provider.
  int GetCandidateType() const {
    return state_decoder == nullptr ? 0 : state_decoder->GetCandidateType(this);
  }
  int GetPrimaryDataSource() const {
    return state_decoder == nullptr ? -1 : state_decoder->GetPrimaryDataSource(this);
  }
  bool IsAutoCompletion() const { return GetCandidateType() == kAutoCompletion; }
  std::string DebugString() const;

  uint64_t state_id = 0;
  const StateInfoProviderInterface* state_decoder = nullptr;  // not owned
  uint16_t flags = 0;
  uint32_t word_id = 0;
  uint32_t decoder_data1 = 0;
  uint32_t decoder_data2 = 0;
  int16_t start_vertex = 0;
  int16_t end_vertex = 0;
  float generation_score = 0;
  float word_score = 0;
  float ranking_score = 0;
  float extra_score = 0;
  int32_t decoder_data3 = 0;  // data-source bit mask
};

// States joined into one, oldest first (not owned).
struct JointDecodingState : DecodingState {
  std::vector<const DecodingState*> states;
};

// The state of a confident token path first; otherwise the higher ranking score.
struct DecodingStateScoreComparator {
  bool operator()(const DecodingState& a, const DecodingState& b) const {
    const bool a_confident = a.GetCandidateType() == DecodingState::kConfidentTokenPath;
    const bool b_confident = b.GetCandidateType() == DecodingState::kConfidentTokenPath;
    if (a_confident != b_confident) return a_confident;
    return a.ranking_score > b.ranking_score;
  }
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_DECODING_STATE_H_
