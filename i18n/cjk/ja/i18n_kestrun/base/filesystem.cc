/*
 * Wraps standard file streams in binary mode: each constructor opens its file and logs a failure,
 * and the read and write calls test is_open before touching the stream.
 */
#include "i18n/cjk/ja/i18n_kestrun/base/filesystem.h"

#include <cerrno>
#include <cstring>
#include <iterator>

#include "base/logging.h"

namespace i18n_kestrun {
namespace {

// errno is read here, so nothing that may change it can run between the failed open and this call.
void ReportOpenFailure(const std::string& filename) {
  LX_LOG(ERROR) << "\"" << filename << "\": " << std::strerror(errno);
}

}  // namespace

ReadableFile::ReadableFile(const std::string& filename)
    : is_(filename, std::ios::in | std::ios::binary) {
  if (!is_) ReportOpenFailure(filename);
}

bool ReadableFile::ReadLine(std::string* line) {
  if (!is_.is_open()) return false;
  return static_cast<bool>(std::getline(is_, *line));
}

bool ReadableFile::ReadAll(std::string* content) {
  // Cleared before the open check, so a file that failed to open gives empty content with a true
  // result; is_open tells it from an empty file.
  content->clear();
  if (!is_.is_open()) return true;
  content->assign(std::istreambuf_iterator<char>(is_), std::istreambuf_iterator<char>());
  return true;
}

WritableFile::WritableFile(const std::string& filename)
    : os_(filename, std::ios::out | std::ios::binary | std::ios::trunc) {
  if (!os_) ReportOpenFailure(filename);
}

bool WritableFile::Write(const char* data, size_t length) {
  if (!os_.is_open()) return false;
  os_.write(data, static_cast<std::streamsize>(length));
  return static_cast<bool>(os_);
}

bool WritableFile::WriteLine(std::string_view text) {
  if (!WriteString(text)) return false;
  os_.put('\n');
  return static_cast<bool>(os_);
}

}  // namespace i18n_kestrun
