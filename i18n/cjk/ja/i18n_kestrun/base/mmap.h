// A whole file mapped into memory, shared with the file.
//
// Not thread-safe; the mapping stays valid until Close, the next Open or destruction.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_BASE_MMAP_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_BASE_MMAP_H_

#include <cstddef>

namespace i18n_kestrun {

class Mmap {
 public:
  Mmap() = default;
  Mmap(const Mmap&) = delete;
  Mmap& operator=(const Mmap&) = delete;
  virtual ~Mmap();

  // Mode "r" maps the file readable, "r+" readable and writable. Any previous mapping is
  // released first, also when this open fails. Logs a warning and returns false when the
  // mode is unknown or the file cannot be opened, sized or mapped (an empty file cannot).
  bool Open(const char* filename, const char* mode = "r");
  void Close();

  char* begin() { return text_; }
  const char* begin() const { return text_; }
  char* end() { return text_ + size_; }
  const char* end() const { return text_ + size_; }
  size_t size() const { return size_; }

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
};

}  // namespace i18n_kestrun

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_BASE_MMAP_H_
