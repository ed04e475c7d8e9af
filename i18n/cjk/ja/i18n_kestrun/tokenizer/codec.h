// The section codec of the tokenizer's dictionary images: magic 20110701, names stored
// unchanged, random filler (any filler is accepted on reading). Stateless.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_CODEC_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_CODEC_H_

#include <ostream>
#include <string>
#include <vector>

#include "i18n/cjk/ja/i18n_kestrun/dictionary/file/dictionary_file.h"

namespace i18n_kestrun::tokenizer {

class DictionaryFileCodec : public dictionary::DictionaryFileCodecInterface {
 public:
  DictionaryFileCodec();

  void WriteSections(const std::vector<dictionary::DictionaryFileSection>& sections,
                     std::ostream* ofs) const override;
  // Every length word, name and section must lie inside the image; a walk that leaves it
  // is a failure.
  bool ReadSections(const char* image, int length,
                    std::vector<dictionary::DictionaryFileSection>* sections) const override;
  std::string GetSectionName(const std::string& name) const override { return name; }

  void WriteHeader(std::ostream* ofs) const;
  void WriteSection(const dictionary::DictionaryFileSection& section, std::ostream* ofs) const;

 private:
  static void Pad4(int length, std::ostream* ofs);

  const int filemagic_;
};

}  // namespace i18n_kestrun::tokenizer

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_TOKENIZER_CODEC_H_
