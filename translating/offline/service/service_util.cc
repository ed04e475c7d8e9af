/*
 * Answers three questions about dictionary specs by plain byte comparison: whether the source is
 * one of five listed codes, which package id a language pair has, and whether two specs agree in
 * the fields that tell dictionaries apart.
 */
#include "translating/offline/service/service_util.h"

#include <array>
#include <utility>

namespace translating::offline::service {

bool IsFromCJK(const DictSpec& spec) {
  static constexpr std::array<std::string_view, 5> kCjkSources = {"ja", "ko", "zh", "zh-Hans",
                                                                  "zh-Hant"};
  const std::string& source = spec.source_language();
  for (std::string_view code : kCjkSources) {
    if (source == code) return true;
  }
  return false;
}

std::string GetPackageId(std::string_view a, std::string_view b) {
  // Only the local views are swapped, so the caller's strings stay as they are and both directions
  // of a pair share one id.
  if (b < a) std::swap(a, b);
  std::string id;
  id.reserve(a.size() + 1 + b.size());
  id.append(a).append("_").append(b);
  return id;
}

std::string GetPackageId(const DictSpec& spec) {
  return GetPackageId(spec.source_language(), spec.target_language());
}

bool DictSpecEquivalent(const DictSpec& a, const DictSpec& b) {
  return a.source_language() == b.source_language() &&
         a.target_language() == b.target_language() &&
         a.dictionary_version() == b.dictionary_version() &&
         a.dictionary_dir() == b.dictionary_dir() && a.extra_key_1() == b.extra_key_1() &&
         a.extra_key_2() == b.extra_key_2();
}

}  // namespace translating::offline::service
