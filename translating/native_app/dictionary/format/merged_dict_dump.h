// Text printers for inspecting a loaded merged dictionary: a summary of what a package holds,
// per-segment record listings, hex dumps and numeric translation tuples. They write to a C
// stdio stream; the service never calls them on its own.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_MERGED_DICT_DUMP_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_MERGED_DICT_DUMP_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "translating/native_app/dictionary/format/merged_dict_format.h"
#include "translating/native_app/dictionary/format/merged_dict_image.h"

namespace translating::native_app::mergeddict {

// DumpDictionary flags.
inline constexpr int kDumpSummary = 1;
inline constexpr int kDumpHeaders = 2;
inline constexpr int kDumpDetails = 4;
inline constexpr int kDumpHex = 8;

// A numeric translation tuple.
struct NumericTrans {
  std::vector<uint32_t> source_numbers;
  std::string source_text;
  std::string target_text;
  std::vector<std::pair<std::vector<uint32_t>, float>> targets;

  void PrintNumeric(FILE* file) const;
  void PrintNumericOneLine(FILE* file) const;
  static void DumpNumericTransVec(FILE* file, const std::string& name,
                                  const std::vector<NumericTrans>& tuples);
};

void DumpDictionary(FILE* file, const MergedDictImage& state, int flags);
void PrintOneSegmentDetail(FILE* file, const MergedDictImage& state, const SegmentArea& segment,
                           int index, int flags);
void PrintDictionarySummary(FILE* file, const MergedDictImage& state);
void PrintSegmentSummary(FILE* file);
void DumpHex(FILE* file, const SegmentArea& segment);
// REQUIRES: 32 readable bytes at pos.
bool ZeroLine(const uint8_t* bytes, uint32_t pos);
// pos >= 32 and the 32 bytes at pos equal the 32 before.
bool RepeatLine(const uint8_t* bytes, uint32_t pos);
// n with thousands separators: 1234567 -> "1,234,567".
std::string DT(int64_t n);
// Appends one letter per unit that the running total crosses, then adds add to it.
void SummaryAppend(char letter, int64_t add, int64_t unit, std::string* bar, int64_t* total);
void DumpCmp(FILE* file, int index, const uint8_t* a, const uint8_t* b, int n, int value);
void PrintNumericVec(FILE* file, const std::vector<uint32_t>& numbers);

}  // namespace translating::native_app::mergeddict

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_MERGED_DICT_DUMP_H_
