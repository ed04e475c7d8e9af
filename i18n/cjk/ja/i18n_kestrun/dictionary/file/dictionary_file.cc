/*
 * Opens an image through a codec that splits it into named sections, then finds a section by the
 * codec's stored form of its name; the section pointers lead into the image itself.
 */
#include "i18n/cjk/ja/i18n_kestrun/dictionary/file/dictionary_file.h"

#include <cstring>

#include "base/logging.h"

namespace i18n_kestrun::dictionary {
namespace filecodec_util {

void WriteInt(int value, std::ostream* ofs) {
  char bytes[4];
  std::memcpy(bytes, &value, 4);
  ofs->write(bytes, 4);
}

int ReadInt(const char* ptr) {
  int value;
  std::memcpy(&value, ptr, 4);
  return value;
}

}  // namespace filecodec_util

DictionaryFile::DictionaryFile(const DictionaryFileCodecInterface* file_codec)
    : file_codec_(file_codec) {}

bool DictionaryFile::OpenFromImage(const char* image, int length) {
  sections_.clear();
  return file_codec_->ReadSections(image, length, &sections_);
}

bool DictionaryFile::OpenFromFile(const std::string& file) {
  auto mapping = std::make_unique<Mmap>();
  if (!mapping->Open(file.c_str(), "r")) {
    LX_LOG(ERROR) << "Check failed: mapping_->Open(file) " << file;
    return false;
  }
  // The earlier mapping is replaced once the new file has opened, so a failed open leaves the
  // former sections usable. They are cleared next because they may point into the mapping just
  // released.
  mapping_ = std::move(mapping);
  sections_.clear();
  return file_codec_->ReadSections(mapping_->begin(), static_cast<int>(mapping_->size()),
                                   &sections_);
}

const char* DictionaryFile::GetSection(const std::string& section_name, int* length) const {
  const std::string name = file_codec_->GetSectionName(section_name);
  for (const DictionaryFileSection& section : sections_) {
    if (section.name == name) {
      *length = section.len;
      return section.ptr;
    }
  }
  return nullptr;
}

}  // namespace i18n_kestrun::dictionary
