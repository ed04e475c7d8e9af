// One loaded language-pair package: the package files named from a DictSpec, read, tested
// and bound into a MergedDictState, and the translate entry points over it.
//
// Thread safety: no lock of its own. Load and Unload must not overlap any other call;
// DictionaryManager serialises them. The DoTranslate forms only read.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_ROUTING_MERGED_DICTIONARY_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_ROUTING_MERGED_DICTIONARY_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "translating/native_app/dictionary/routing/sentence_routing.h"
#include "translating/native_app/dictionary/state/merged_dict_state.h"
#include "translating/native_app/dictionary/state/package_file.h"
#include "translating/offline/service/service.pb.h"

namespace translating::native_app::mergeddict {

// Makes the translation routes of a freshly loaded state. The routes may keep a reference
// to the state, which outlives them.
using RoutesFactory = std::function<std::unique_ptr<SentenceRoutes>(const MergedDictState&)>;

class MergedDictionary {
 public:
  // Names the package files; reads nothing. Without a factory the routes are
  // MakeStateRoutes.
  explicit MergedDictionary(const translating::offline::service::DictSpec& spec,
                            RoutesFactory routes_factory = nullptr);
  MergedDictionary(const MergedDictionary&) = delete;
  MergedDictionary& operator=(const MergedDictionary&) = delete;

  DictErr Load();
  DictErr LoadExistingFiles();
  DictErr InitAndCrosscheckLoadedDictForPkgFileIds(std::span<const uint64_t> indices);
  bool IsFullyLoaded() const { return fully_loaded_; }
  // Pair order does not matter; an empty code stands for the loaded one.
  bool IsFullyLoaded(std::string_view source, std::string_view target) const;
  DictErr Unload();
  // Never fails: 0 when not known, also on a half-loaded dictionary.
  uint32_t GetBuildDateCarefully() const;
  // REQUIRES: 0 <= type <= 3.
  PackageFile* GetPackageFile(PackageFileType type);

  translating::offline::service::TranslateResponse DoTranslate(
      const translating::offline::service::TranslateRequest& request) const;
  // REQUIRES: outputs given. False when not loaded or when a sentence found no route.
  bool DoTranslate(std::span<const std::string_view> inputs, const DecoderWorkerOption& option,
                   std::vector<std::string>* outputs) const;

  const translating::offline::service::DictSpec& dict_spec() const { return dict_spec_; }
  const MergedDictState& state() const { return state_; }

 private:
  std::vector<std::unique_ptr<PackageFile>> package_files_;
  MergedDictState state_;
  std::string lang1_;
  std::string lang2_;
  std::string src_lang_;
  std::string trg_lang_;
  translating::offline::service::DictSpec dict_spec_;
  bool fully_loaded_ = false;
  RoutesFactory routes_factory_;
  std::unique_ptr<SentenceRoutes> routes_;  // made by each successful load
};

}  // namespace translating::native_app::mergeddict

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_ROUTING_MERGED_DICTIONARY_H_
