/*
 * Writes and reads a dictionary image made of a magic number, a run of named sections and a zero
 * length word that ends it. Names and contents are each filled up to a multiple of 4 bytes, so
 * every length word falls on a 4-byte offset. Reading repeats the writer's steps as a
 * bounds-checked walk and reports sections by their address inside the image.
 */
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/codec.h"

#include <cstring>

#include "base/logging.h"
#include "i18n/cjk/ja/i18n_kestrun/base/util.h"

namespace i18n_kestrun::tokenizer {

using dictionary::DictionaryFileSection;
namespace filecodec_util = dictionary::filecodec_util;

DictionaryFileCodec::DictionaryFileCodec() : filemagic_(20110701) {}

void DictionaryFileCodec::WriteHeader(std::ostream* ofs) const {
  filecodec_util::WriteInt(filemagic_, ofs);
}

void DictionaryFileCodec::WriteSections(const std::vector<DictionaryFileSection>& sections,
                                        std::ostream* ofs) const {
  WriteHeader(ofs);
  for (const DictionaryFileSection& section : sections) WriteSection(section, ofs);
  filecodec_util::WriteInt(0, ofs);
}

void DictionaryFileCodec::WriteSection(const DictionaryFileSection& section,
                                       std::ostream* ofs) const {
  const std::string name = GetSectionName(section.name);
  LX_VLOG(1) << "section=" << name << " length=" << section.len;
  // The stored length excludes the filler. A 5-byte section named "key" takes 4 bytes of length, 4
  // of name with its zero, and 5 + 3 of contents, 16 in all.
  filecodec_util::WriteInt(section.len, ofs);
  ofs->write(name.c_str(), static_cast<std::streamsize>(name.size() + 1));
  Pad4(static_cast<int>(name.size() + 1), ofs);
  ofs->write(section.ptr, section.len);
  Pad4(section.len, ofs);
}

// Only the length modulo 4 matters: 6 puts two bytes, 8 puts none. The filler is random, so two
// writes of the same sections need not match byte for byte.
void DictionaryFileCodec::Pad4(int length, std::ostream* ofs) {
  for (; length % 4 != 0; ++length) ofs->put(static_cast<char>(Util::Random(255)));
}

bool DictionaryFileCodec::ReadSections(const char* image, int length,
                                       std::vector<DictionaryFileSection>* sections) const {
  if (image == nullptr || length < 4) {
    LX_LOG(ERROR) << "Dictionary image of " << length << " bytes has no magic";
    return false;
  }
  if (filecodec_util::ReadInt(image) != filemagic_) {
    LX_LOG(ERROR) << "Check failed: filemagic == filemagic_ "
                  << "invalid dictionary file magic (recompile dictionary?)";
    return false;
  }
  const int64_t size = length;
  int64_t p = 4;
  while (true) {
    if (size - p < 4) {
      LX_LOG(ERROR) << "Dictionary image ends at offset " << p << " without its terminator";
      return false;
    }
    const int section_length = filecodec_util::ReadInt(image + p);
    if (section_length == 0) return true;
    p += 4;
    const void* zero = std::memchr(image + p, '\0', static_cast<size_t>(size - p));
    // A negative length must be refused before it enters the offset arithmetic. The name search is
    // limited to the rest of the image, so an image ending right after the length word also fails
    // here.
    if (section_length < 0 || zero == nullptr) {
      LX_LOG(ERROR) << "Bad section header at offset " << p - 4 << " (length "
                    << section_length << ")";
      return false;
    }
    const int name_length = static_cast<int>(static_cast<const char*>(zero) - (image + p));
    std::string name(image + p, static_cast<size_t>(name_length));
    LX_VLOG(1) << "section=" << name << " length=" << section_length;
    // Rup4 supplies the filler count, not the rounded length: "value" with its zero is 6 bytes
    // plus 2.
    p += name_length + 1 + filecodec_util::Rup4(name_length + 1);
    if (p > size || section_length > size - p) {
      LX_LOG(ERROR) << "Section " << name << " of " << section_length << " bytes at offset "
                    << p << " passes the end of the " << size << "-byte image";
      return false;
    }
    // Sections are appended as they are found, so a later failure leaves the earlier ones in the
    // vector.
    sections->emplace_back(image + p, section_length, std::move(name));
    p += section_length + filecodec_util::Rup4(section_length);
    if (p > size) {
      LX_LOG(ERROR) << "Section filler passes the end of the " << size << "-byte image";
      return false;
    }
  }
}

}  // namespace i18n_kestrun::tokenizer
