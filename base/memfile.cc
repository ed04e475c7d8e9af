/*
 * Keeps one process-wide map from absolute "/memfile/..." paths to the embedded bytes.
 * RegisterBuiltinFiles and Import both fill it through Mount, and Find and List read it under the
 * same mutex. The map holds views, not copies, so a mounted table's data must stay alive for the
 * rest of the process.
 */
#include "base/memfile.h"

#include <map>
#include <mutex>

#include "base/init.h"
#include "base/strings.h"

namespace lexora::memfile {
namespace {

struct MemFileSystem {
  std::mutex mu;
  std::map<std::string, std::string_view, std::less<>> files;
};

// Created on first use and never destroyed, so tables can be mounted from static initialisers in
// any order.
MemFileSystem& Fs() {
  static MemFileSystem* fs = new MemFileSystem;
  return *fs;
}

bool Mount(const FileToc* toc, const std::string& directory) {
  MemFileSystem& fs = Fs();
  std::lock_guard<std::mutex> lock(fs.mu);
  bool all_new = true;
  // The record with a null name ends the table; without it the loop would run past the array.
  for (const FileToc* record = toc; record->name != nullptr; ++record) {
    std::string path = file::JoinPath(directory, record->name);
    // emplace leaves an existing entry alone, and &= does not short-circuit, so records after a
    // duplicate are still mounted.
    all_new &= fs.files.emplace(std::move(path), std::string_view(record->data, record->size))
                   .second;
  }
  return all_new;
}

// Init modules that mount tables name "mem" as their dependency. The file system is
// ready on first use, so the module itself has nothing to do.
const bool kMemModuleRegistered = [] {
  RegisterModuleInitializer({"module", "mem", [] {}, {}});
  return true;
}();

}  // namespace

bool RegisterBuiltinFiles(const FileToc* toc, std::string_view directory) {
  return Mount(toc, file::JoinPath(kRoot, directory));
}

bool Import(const FileToc* toc, std::string_view prefix) {
  // False here means nothing was mounted, unlike the false Mount returns for a taken name.
  if (prefix != kRoot && !IsMemfilePath(prefix)) return false;
  return Mount(toc, std::string(prefix));
}

std::optional<std::string_view> Find(std::string_view path) {
  MemFileSystem& fs = Fs();
  std::lock_guard<std::mutex> lock(fs.mu);
  auto it = fs.files.find(path);
  if (it == fs.files.end()) return std::nullopt;
  return it->second;
}

bool IsMemfilePath(std::string_view path) {
  // sizeof counts the terminating NUL, so it is 9, the length of "/memfile/". The strict
  // comparison demands at least one more character: the bare "/memfile/" is rejected.
  return path.size() > sizeof(kRoot) && path.substr(0, sizeof(kRoot)) == "/memfile/";
}

std::vector<std::string> List(std::string_view prefix) {
  MemFileSystem& fs = Fs();
  std::lock_guard<std::mutex> lock(fs.mu);
  std::vector<std::string> paths;
  // Paths sharing a prefix are adjacent in the sorted map, so the scan stops at the first
  // mismatch. The prefix is plain text: "/memfile/a" also finds "/memfile/ab".
  for (auto it = fs.files.lower_bound(prefix);
       it != fs.files.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    paths.push_back(it->first);
  }
  return paths;
}

}  // namespace lexora::memfile
