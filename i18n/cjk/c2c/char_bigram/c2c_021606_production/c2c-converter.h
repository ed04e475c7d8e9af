// Character-by-character conversion between simplified and traditional Chinese with a
// unigram and a bigram dictionary per direction, compiled into the program.
#ifndef LEXORA_I18N_CJK_C2C_CHAR_BIGRAM_C2C_021606_PRODUCTION_C2C_CONVERTER_H_
#define LEXORA_I18N_CJK_C2C_CHAR_BIGRAM_C2C_021606_PRODUCTION_C2C_CONVERTER_H_

#include <cstddef>
#include <memory>

#include "base/memfile.h"
#include "i18n/cjk/c2c/base/c2c_converter_interface.h"
#include "i18n/cjk/c2c/char_bigram/c2c_021606_production/sorted_array_bt.h"

// The four compiled-in dictionaries: a table of {name, data, size, MD5} ended by an
// all-zero record.
const lexora::FileToc* c2c_dictionary_create();
size_t c2c_dictionary_size();

namespace c2c_021606_production {

// Registered as "C2CConverter021606". Views over compiled-in data, so construction
// allocates only the four views; immutable afterwards and safe to share between threads.
class C2CConverter021606 : public C2CConverterInterface {
 public:
  // The constructor argument of the registry is not used.
  explicit C2CConverter021606(const char* unused = nullptr);
  // Over a table of contents of the same shape as c2c_dictionary_create()'s (for tests).
  explicit C2CConverter021606(const lexora::FileToc* toc);
  ~C2CConverter021606() override;

  // The output is exactly as long as the input: every mapping keeps three bytes per
  // character. False when the capacity `*out_len` is below `in_len`.
  bool Convert(const char* in, int in_len, char* out, int* out_len,
               C2CDirection direction) const override;
  using C2CConverterInterface::Convert;

 private:
  void Load(const lexora::FileToc* toc);

  std::unique_ptr<SortedArrayBT> sc2tc_unigram_;
  std::unique_ptr<SortedArrayBT> sc2tc_bigram_;
  std::unique_ptr<SortedArrayBT> tc2sc_unigram_;
  std::unique_ptr<SortedArrayBT> tc2sc_bigram_;
};

}  // namespace c2c_021606_production

#endif  // LEXORA_I18N_CJK_C2C_CHAR_BIGRAM_C2C_021606_PRODUCTION_C2C_CONVERTER_H_
