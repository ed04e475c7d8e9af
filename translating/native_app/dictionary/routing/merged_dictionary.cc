/*
 * Turns a DictSpec into a loaded language-pair package and answers translate requests from it. The
 * constructor only works out file paths; Load reads the files, binds their bytes into state_ as
 * memory areas, cross-checks them and then makes the routes over that state. Both DoTranslate
 * forms refuse to work until fully_loaded_ is set and routes_ exists, then pass state_ and routes_
 * to the routing functions. The memory areas point into buffers that package_files_ holds, and the
 * routes may refer to state_, so teardown goes routes first, then state, then files.
 */
#include "translating/native_app/dictionary/routing/merged_dictionary.h"

#include <cstring>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "translating/native_app/dictionary/format/merged_dict_format.h"
#include "translating/offline/caskhold/file_utils.h"
#include "translating/offline/caskhold/glossight_lang.h"

namespace translating::native_app::mergeddict {

namespace service = ::translating::offline::service;

namespace {

using ::translating::offline::caskhold::FileUtils;

constexpr char kBuildDateLine[] = "Dictionary build date: ";

// Picks package n of the spec. Numbers 1 to 4 are matched by name and every other number falls to
// package 5, so callers must pass 1 to 5. A package the spec lacks gives an empty PackageFileInfo
// instead of an error.
PackageFileInfo ToPackageFileInfo(const service::DictSpec::Packages& packages, int n) {
  const service::DictSpec::PackageInfo* info = nullptr;
  switch (n) {
    case 1: info = packages.has_package_1() ? &packages.package_1() : nullptr; break;
    case 2: info = packages.has_package_2() ? &packages.package_2() : nullptr; break;
    case 3: info = packages.has_package_3() ? &packages.package_3() : nullptr; break;
    case 4: info = packages.has_package_4() ? &packages.package_4() : nullptr; break;
    default: info = packages.has_package_5() ? &packages.package_5() : nullptr; break;
  }
  PackageFileInfo out;
  if (info == nullptr) return out;
  // A directory path wins over a URI map when the package has both; with neither, the result stays
  // empty.
  if (info->has_directory_path()) {
    out.file_path = info->directory_path();
  } else if (info->has_caskhold_file_uri_map()) {
    out.uri_map.insert(info->caskhold_file_uri_map().file_uris().begin(),
                       info->caskhold_file_uri_map().file_uris().end());
  }
  return out;
}

}  // namespace

// Settles the language codes first, because the file names below are built from them. lang1_ and
// lang2_ name the pair regardless of direction, while src_lang_ and trg_lang_ keep the direction.
MergedDictionary::MergedDictionary(const service::DictSpec& spec, RoutesFactory routes_factory)
    : dict_spec_(spec), routes_factory_(std::move(routes_factory)) {
  src_lang_ = DictionaryUtil::DictSpecLangToMergedDictLang(spec.source_language());
  trg_lang_ = DictionaryUtil::DictSpecLangToMergedDictLang(spec.target_language());
  lang1_ = GetLang1(src_lang_, trg_lang_);
  lang2_ = GetLang2(src_lang_, trg_lang_);

  std::string dir = spec.dictionary_dir();
  const service::DictSpec::Packages& packages = spec.packages();
  // The file location comes from the first source that gives one: dictionary_dir, then package 1's
  // directory, then package 1's URI map. The other packages are not consulted for these files.
  if (dir.empty() && packages.has_package_1() && packages.package_1().has_directory_path()) {
    dir = packages.package_1().directory_path();
  }
  std::map<std::string, std::string> uri_map;
  if (dir.empty() && packages.has_package_1() &&
      packages.package_1().has_caskhold_file_uri_map()) {
    const auto& uris = packages.package_1().caskhold_file_uri_map().file_uris();
    uri_map.insert(uris.begin(), uris.end());
  }
  // The mere presence of package 5 marks every file as optional, so that LoadExistingFiles
  // tolerates a missing one.
  const bool optional = packages.has_package_5();
  // Adds exactly one entry per type, in enum order, so that package_files_[type] is the file of
  // that type. GetPackageFile and GetBuildDateCarefully index by type and depend on this.
  for (int t = kPackageFileBoth; t <= kPackageFileUpdate; ++t) {
    const auto type = static_cast<PackageFileType>(t);
    if (type == kPackageFileReserved) {
      // A placeholder with an empty path: it keeps the later types at their own index, and loading
      // passes over it.
      package_files_.push_back(std::make_unique<PackageFile>(type, "", optional, ""));
      continue;
    }
    const std::string base = GetPackageFileBaseName(kMergedDictPrefix, lang1_, lang2_,
                                                    spec.dictionary_version(),
                                                    PackageFileSuffix(type, src_lang_));
    // Checksums are keyed by the bare file name, such as merged_dict_de_en_25_both.bin, not by the
    // full path. A file without an entry gets an empty checksum.
    const auto checksum = spec.package_checksums().find(base);
    std::string path;
    // When neither a directory nor the URI map names the file, the path stays empty and loading
    // skips the entry.
    if (!dir.empty()) {
      path = GetPackageFileName(dir, base);
    } else if (auto it = uri_map.find(base); it != uri_map.end()) {
      path = it->second;
    }
    package_files_.push_back(std::make_unique<PackageFile>(
        type, std::move(path), optional,
        checksum == spec.package_checksums().end() ? std::string() : checksum->second));
  }
}

// A repeated call is only warned about and still runs the whole load; files that already hold
// bytes are not read again.
DictErr MergedDictionary::Load() {
  if (fully_loaded_) LX_LOG(WARNING) << "Loading dictionary when it is already fully loaded.";
  return LoadExistingFiles();
}

// Loads in a fixed order: set up state_, read the files, bind and cross-check them, then make the
// routes. Every failure returns before the routes are made, so routes_ stays null and both
// DoTranslate forms refuse. Files read before a failure stay in memory until Unload.
DictErr MergedDictionary::LoadExistingFiles() {
  const service::DictSpec& s = dict_spec_;
  // The old routes may hold a reference to state_, so they go before InitMergedDict sets it up
  // anew.
  routes_.reset();
  if (!s.dictionary_dir().empty()) {
    InitMergedDict(src_lang_, trg_lang_, s.fallback_to_pb_rules_path(),
                   s.nmt_rapid_response_rules_path(), s.stt_rapid_response_rules_path(),
                   s.source_translit_rules_path(), s.target_translit_rules_path(),
                   s.dictionary_dir(), &state_);
  } else {
    InitMergedDict(src_lang_, trg_lang_, ToPackageFileInfo(s.packages(), 1),
                   ToPackageFileInfo(s.packages(), 2), ToPackageFileInfo(s.packages(), 3),
                   ToPackageFileInfo(s.packages(), 4), ToPackageFileInfo(s.packages(), 5),
                   s.nmt_rapid_response_rules_path(), s.stt_rapid_response_rules_path(),
                   s.source_translit_rules_path(), s.target_translit_rules_path(), &state_);
  }
  std::vector<uint64_t> indices;
  for (size_t i = 0; i < package_files_.size(); ++i) {
    PackageFile& file = *package_files_[i];
    // Only a file without bytes is read. One that is already loaded goes straight to the index
    // list, since the freshly set up state must be bound to it again.
    if (file.IsEmpty()) {
      if (file.path().empty()) continue;
      if (file.FileExists()) {
        const DictErr r = file.Load();
        if (r != kDictOk) {
          LX_LOG(ERROR) << "Failed to load: " << file.path();
          LX_LOG(ERROR) << kBuildDateLine << GetBuildDateCarefully();
          return r;
        }
      } else if (!file.IsOptional()) {
        LX_LOG(ERROR) << "Failed to load a new file: " << file.path();
        LX_LOG(ERROR) << kBuildDateLine << GetBuildDateCarefully();
        return kDictErrFileMissing;
      }
    }
    // An optional file that is missing gets here too; its size of zero makes the binding step
    // leave it out.
    indices.push_back(i);
  }
  const DictErr r = InitAndCrosscheckLoadedDictForPkgFileIds(indices);
  if (r != kDictOk) {
    LX_LOG(ERROR) << "Error when initializing a dictionary: " << static_cast<int>(r);
    return r;
  }
  // Another process may take the package away while it loads: its optional files (the
  // decoders, the neural model) then read as absent, and what loaded is part of a package,
  // which would answer without the engines the package has.
  bool is_directory = false;
  // Only a spec with dictionary_dir has one directory to look for, so the other form skips this
  // test.
  if (!s.dictionary_dir().empty() &&
      !(FileUtils::GetInstance()->Exists(s.dictionary_dir(), &is_directory).ok() &&
        is_directory)) {
    LX_LOG(ERROR) << "Failed to load a new file: the package " << s.dictionary_dir()
                  << " was removed while it loaded";
    return kDictErrFileMissing;
  }
  LX_LOG(INFO) << kBuildDateLine << GetBuildDateCarefully();
  // The routes come last because the factory may read anything in the bound and checked state, and
  // the flag is set only once they exist.
  routes_ = routes_factory_ ? routes_factory_(state_) : MakeStateRoutes(state_);
  fully_loaded_ = true;
  return kDictOk;
}

// Binds the indexed files to state_ and cross-checks them together. The areas borrow the files'
// bytes, so a PackageFile must stay loaded for as long as state_ refers to it.
DictErr MergedDictionary::InitAndCrosscheckLoadedDictForPkgFileIds(
    std::span<const uint64_t> indices) {
  // The checks name a failing file by its place among the areas; this names the file.
  std::string checked;
  for (const uint64_t i : indices) {
    const std::span<const uint8_t> bytes = package_files_[i]->data();
    const auto size = static_cast<uint32_t>(bytes.size());
    // Skipped files take no area number, so area numbers and file indices can differ: if the
    // second of three files is empty, the third becomes area 1.
    if (size == 0) continue;
    // memory_areas.size() is read before the push below, so it is the number this file is about to
    // get.
    absl::StrAppend(&checked, checked.empty() ? "" : ", ", state_.memory_areas.size(), " is ",
                    package_files_[i]->path(), " (", size, " bytes)");
    state_.memory_areas.push_back(MemoryArea{bytes.data(), size});
    // file_names grows in step with memory_areas, so one index serves both. For a path without a
    // slash, npos + 1 wraps to 0 and the whole path is kept.
    const std::string& path = package_files_[i]->path();
    state_.file_names.push_back(path.substr(path.find_last_of('/') + 1));
  }
  if (InitAndCrosscheckLoadedDict(&state_)) return kDictOk;
  fully_loaded_ = false;
  LX_LOG(ERROR) << "Failed to cross-check loaded dict.";
  LX_LOG(ERROR) << "Of the files checked, " << checked;
  return kDictErrBadData;
}

// Brings both codes to the form the package files use, then compares the pairs through GetLang1
// and GetLang2, so a loaded de -> en package also answers for en -> de.
bool MergedDictionary::IsFullyLoaded(std::string_view source, std::string_view target) const {
  if (!fully_loaded_) {
    LX_LOG(INFO) << source << " -> " << target << " is not fully loaded.";
    return false;
  }
  const std::string s =
      source.empty() ? src_lang_
                     : DictionaryUtil::DictSpecLangToMergedDictLang(
                           glossight::GetGlossightLangFromJWSLang(source));
  const std::string t =
      target.empty() ? trg_lang_
                     : DictionaryUtil::DictSpecLangToMergedDictLang(
                           glossight::GetGlossightLangFromJWSLang(target));
  LX_LOG(INFO) << "IsFullyLoaded " << source << " -> " << target << " is called.";
  LX_LOG(INFO) << lang1_ << " -> " << lang2_ << " is loaded.";
  LX_LOG(INFO) << GetLang1(s, t) << " -> " << GetLang2(s, t) << " is wanted.";
  return lang1_ == GetLang1(s, t) && lang2_ == GetLang2(s, t);
}

// Goes through every file even after one fails, so that no file is left loaded because of another,
// and returns the first error. The entries themselves stay in package_files_.
DictErr MergedDictionary::Unload() {
  fully_loaded_ = false;
  routes_.reset();
  // Forget the file images before they are unmapped (their reorder blob with them).
  ReInitMergedDict(&state_);
  DictErr first = kDictOk;
  for (auto& file : package_files_) {
    const DictErr r = file->Unload();
    if (first == kDictOk) first = r;
  }
  return first;
}

// Also serves the error lines of a load that stopped halfway, when state_ may have no areas yet;
// the first file is then read through a temporary state with that one area.
uint32_t MergedDictionary::GetBuildDateCarefully() const {
  // The dictionary state's own date once it holds the files, else the first file's header.
  if (!state_.memory_areas.empty()) return GetBuildDate(state_);
  const std::span<const uint8_t> bytes = package_files_[kPackageFileBoth]->data();
  MergedDictState probe;
  if (bytes.empty()) return 0;
  probe.memory_areas.push_back(MemoryArea{bytes.data(), static_cast<uint32_t>(bytes.size())});
  return GetBuildDate(probe);
}

PackageFile* MergedDictionary::GetPackageFile(PackageFileType type) {
  LX_CHECK(type >= kPackageFileBoth && type <= kPackageFileUpdate) << "type " << type;
  return package_files_[type].get();
}

service::TranslateResponse MergedDictionary::DoTranslate(
    const service::TranslateRequest& request) const {
  service::TranslateResponse response;
  if (!fully_loaded_ || routes_ == nullptr) {
    LX_LOG(ERROR) << "Got a translate request without fully loaded dictionary.";
    response.set_result(service::RESULT_ERROR_NOT_READY);
    return response;
  }
  std::multimap<std::string, std::string> lexicon;
  const bool want_lexicon = request.return_lexicon();
  const bool want_translit = request.return_transliteration();
  std::string* translation = response.mutable_translation();
  // A null pointer tells the routing code not to make that transliteration, which saves the work
  // when the request did not ask for it.
  std::string* src_translit = want_translit ? response.mutable_source_transliteration() : nullptr;
  std::string* trg_translit =
      want_translit ? response.mutable_translation_transliteration() : nullptr;
  const RouteResult result = mergeddict::DoTranslate(
      state_, *routes_, dict_spec_.source_language(), dict_spec_.target_language(),
      request.text(), request.split_sentences(), src_translit, translation, trg_translit,
      response.mutable_execution_info(), want_lexicon ? &lexicon : nullptr);
  if (want_lexicon) {
    // The multimap is keyed by part of speech, so each key's range becomes one item and the loop
    // then jumps to the next key. Two noun entries and one verb entry give two items, the first
    // with two translations.
    for (auto it = lexicon.begin(); it != lexicon.end();) {
      auto* item = response.mutable_lexicon()->add_items();
      item->set_part_of_speech(it->first);
      const auto range = lexicon.equal_range(it->first);
      for (auto v = range.first; v != range.second; ++v) item->add_translations(v->second);
      it = range.second;
    }
  }
  // A failed route or unusable text is reported, not passed off as an empty translation.
  response.set_result(result);
  return response;
}

// Translates a list as one batch, always splitting inputs into sentences. An unloaded dictionary
// leaves *outputs untouched; after routing it is replaced even when the result is false, and is
// empty if routing stopped before splitting.
bool MergedDictionary::DoTranslate(std::span<const std::string_view> inputs,
                                   const DecoderWorkerOption& option,
                                   std::vector<std::string>* outputs) const {
  if (inputs.empty()) return true;
  LX_CHECK(outputs != nullptr) << "outputs";
  if (!fully_loaded_ || routes_ == nullptr) {
    LX_LOG(ERROR) << "Tried to translate inputs without fully loaded dictionary.";
    return false;
  }
  // Routing clears its output list at the start. A separate list keeps inputs that view strings in
  // *outputs readable until routing is done.
  std::vector<std::string> fresh;
  const RouteResult result =
      mergeddict::DoTranslate(state_, *routes_, option, dict_spec_.source_language(),
                              dict_spec_.target_language(), true, inputs, &fresh);
  outputs->assign(fresh.begin(), fresh.end());
  return result == service::RESULT_SUCCESS;
}

}  // namespace translating::native_app::mergeddict
