// Text printers of merged-dictionary headers: the dump tools print them to the stream they
// pass; the load checks put the same text into the log, since standard output belongs to
// the program that loaded the dictionary.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_INTERNAL_MERGED_DICT_PRINT_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_INTERNAL_MERGED_DICT_PRINT_H_

#include <cstdio>
#include <functional>
#include <string>

#include "translating/native_app/dictionary/format/merged_dict_format.h"

namespace translating::native_app::mergeddict {

void PrintFileHeader(FILE* file, const FileHeader& header);
// The header of one segment; the short form stops after the numbering line. Only the
// bytes inside the segment are read.
void PrintSegmentHeader(FILE* file, const SegmentArea& segment, int index, bool short_form);

// What `print` writes to its stream, as text (without a final newline).
std::string PrintedText(const std::function<void(FILE*)>& print);

}  // namespace translating::native_app::mergeddict

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_INTERNAL_MERGED_DICT_PRINT_H_
