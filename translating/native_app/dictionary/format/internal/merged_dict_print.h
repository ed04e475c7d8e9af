// Text printers of merged-dictionary headers, used by the load checks to show a failing
// file or segment on standard output.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_INTERNAL_MERGED_DICT_PRINT_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_INTERNAL_MERGED_DICT_PRINT_H_

#include <cstdio>

#include "translating/native_app/dictionary/format/merged_dict_format.h"

namespace translating::native_app::mergeddict {

void PrintFileHeader(FILE* file, const FileHeader& header);
// The header of one segment; the short form stops after the numbering line. Only the
// bytes inside the segment are read.
void PrintSegmentHeader(FILE* file, const SegmentArea& segment, int index, bool short_form);

}  // namespace translating::native_app::mergeddict

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_INTERNAL_MERGED_DICT_PRINT_H_
