// Turns Japanese text (kanji, kana, Latin letters and digits mixed) into its reading in
// hiragana: the tokenizer segments the text into dictionary words, read through the reverse
// dictionary codec (written form to reading), and their readings are joined.
//
// Runs of digits and of Latin letters are kept whole. Outputs are appended to what the
// caller's list holds. Read-only after construction: calls may run on several threads.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_JAPANESE_REVERSE_CONVERTER_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_JAPANESE_REVERSE_CONVERTER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "i18n/cjk/ja/i18n_kestrun/tokenizer/dataset_reader.h"
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/japanese_tokenizer.h"

namespace i18n_kestrun {

// One word of a path.
struct ResultSegment {
  std::string reading;
  std::string surface;
  std::string left_pos;
  std::string right_pos;
  uint16_t lid = 0;
  uint16_t rid = 0;
};

class JapaneseReverseConverterInterface {
 public:
  virtual ~JapaneseReverseConverterInterface() = default;
  // Exactly one reading, that of the best segmentation.
  virtual bool ReverseConvert(std::string_view text, std::vector<std::string>* readings) const = 0;
  // Up to n readings, best first; n = 0 is true with nothing appended when a path exists.
  virtual bool ReverseConvert(std::string_view text, int n,
                              std::vector<std::string>* readings) const = 0;
  virtual bool ReverseConvert(
      std::string_view text, int n,
      std::vector<std::pair<std::string, int>>* readings_with_costs) const = 0;
  virtual bool ReverseConvertToSegments(std::string_view text, int n,
                                        std::vector<std::vector<ResultSegment>>* paths) const = 0;
  virtual bool ReverseConvertToSegments(std::string_view text,
                                        std::vector<std::vector<ResultSegment>>* paths) const = 0;
};

class JapaneseReverseConverterImpl : public JapaneseReverseConverterInterface {
 public:
  // A broken data set is logged and leaves a converter whose every call is false; ok()
  // tells its owner.
  explicit JapaneseReverseConverterImpl(const tokenizer::EmbeddedDataSet& dataset);
  explicit JapaneseReverseConverterImpl(const std::string& dataset_filename);
  // REQUIRES: the bytes start at a 4-byte aligned address and outlive the converter.
  JapaneseReverseConverterImpl(const char* serialized_dataset, size_t size);

  bool ok() const { return tokenizer_->initialized(); }

  bool ReverseConvert(std::string_view text, std::vector<std::string>* readings) const override;
  bool ReverseConvert(std::string_view text, int n,
                      std::vector<std::string>* readings) const override;
  bool ReverseConvert(std::string_view text, int n,
                      std::vector<std::pair<std::string, int>>* readings_with_costs) const override;
  bool ReverseConvertToSegments(std::string_view text, int n,
                                std::vector<std::vector<ResultSegment>>* paths) const override;
  bool ReverseConvertToSegments(std::string_view text,
                                std::vector<std::vector<ResultSegment>>* paths) const override;

  // Type-1 constraints at every character that continues a run of digits or of Latin
  // letters; false, with the constraints made so far kept, at an undecodable character.
  static bool CreateConstraintForConsecutiveAlphanumeric(
      std::string_view text, std::vector<tokenizer::SegmentationConstraint>* constraints);

 private:
  // Walks up to n paths; `visit` gets each path's words and cost.
  template <typename Visit>
  bool ForEachPath(std::string_view text, int n, Visit visit) const;

  std::unique_ptr<tokenizer::JapaneseTokenizer> tokenizer_;
};

}  // namespace i18n_kestrun

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_JAPANESE_REVERSE_CONVERTER_H_
