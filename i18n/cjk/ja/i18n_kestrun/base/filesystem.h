// Whole-file and line-wise binary streams for tools and tests.
//
// A file that cannot be opened is reported once at error severity ("\"name\": " and the
// system's error text); the object then reads nothing and every write returns false.
// Not thread-safe.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_BASE_FILESYSTEM_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_BASE_FILESYSTEM_H_

#include <fstream>
#include <string>
#include <string_view>

namespace i18n_kestrun {

class ReadableFile {
 public:
  explicit ReadableFile(const std::string& filename);
  virtual ~ReadableFile() = default;

  bool is_open() const { return is_.is_open(); }
  // The next line without its line feed; false at the end or on a read error.
  bool ReadLine(std::string* line);
  // Everything from the current position to the end.
  bool ReadAll(std::string* content);

 private:
  std::ifstream is_;
};

class WritableFile {
 public:
  // Creates or truncates the file.
  explicit WritableFile(const std::string& filename);
  virtual ~WritableFile() = default;

  bool is_open() const { return os_.is_open(); }
  bool WriteString(std::string_view text) { return Write(text.data(), text.size()); }
  bool Write(const char* data, size_t length);
  // The text, then a line feed if the stream is still good.
  bool WriteLine(std::string_view text);

 private:
  std::ofstream os_;
};

}  // namespace i18n_kestrun

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_BASE_FILESYSTEM_H_
