// A dictionary image as a list of named sections:
//
//   int32 magic, then per section: int32 length L (>= 1), the name and a zero byte, filler
//   to a multiple of 4, L data bytes, filler to a multiple of 4; then int32 0.
//
// Integers are native (little-endian) 32-bit. The section container reads the image in
// place: the image (or the file mapping the container owns) outlives the sections.
// Not thread-safe while opening; immutable afterwards.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_DICTIONARY_FILE_DICTIONARY_FILE_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_DICTIONARY_FILE_DICTIONARY_FILE_H_

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "i18n/cjk/ja/i18n_kestrun/base/mmap.h"

namespace i18n_kestrun::dictionary {

struct DictionaryFileSection {
  DictionaryFileSection(const char* ptr_, int len_, std::string name_)
      : ptr(ptr_), len(len_), name(std::move(name_)) {}
  const char* ptr;  // into the image
  int len;
  std::string name;
};

// How sections are laid out in an image.
class DictionaryFileCodecInterface {
 public:
  virtual void WriteSections(const std::vector<DictionaryFileSection>& sections,
                             std::ostream* ofs) const = 0;
  // False for a wrong magic or a section that does not fit in `length` bytes; the
  // sections read before the failure stay in `sections`.
  virtual bool ReadSections(const char* image, int length,
                            std::vector<DictionaryFileSection>* sections) const = 0;
  // The name stored for a section name.
  virtual std::string GetSectionName(const std::string& name) const = 0;
  virtual ~DictionaryFileCodecInterface() = default;
};

namespace filecodec_util {

void WriteInt(int value, std::ostream* ofs);
// 4 bytes, no alignment needed.
int ReadInt(const char* ptr);
// Filler bytes that take `length` up to a multiple of 4.
inline int Rup4(int length) { return (4 - (length % 4)) % 4; }

}  // namespace filecodec_util

class DictionaryFile {
 public:
  // The codec is not owned and must outlive the file.
  explicit DictionaryFile(const DictionaryFileCodecInterface* file_codec);
  DictionaryFile(const DictionaryFile&) = delete;
  DictionaryFile& operator=(const DictionaryFile&) = delete;

  // The image is used in place and must outlive the file.
  bool OpenFromImage(const char* image, int length);
  // Maps the file read-only and keeps the mapping.
  bool OpenFromFile(const std::string& file);

  // The first section (in file order) stored under the codec's name for `section_name`,
  // or null (`length` unchanged).
  const char* GetSection(const std::string& section_name, int* length) const;

 private:
  const DictionaryFileCodecInterface* file_codec_;
  std::unique_ptr<Mmap> mapping_;
  std::vector<DictionaryFileSection> sections_;
};

}  // namespace i18n_kestrun::dictionary

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_DICTIONARY_FILE_DICTIONARY_FILE_H_
