// Helpers over the service messages.
#ifndef LEXORA_TRANSLATING_OFFLINE_SERVICE_SERVICE_UTIL_H_
#define LEXORA_TRANSLATING_OFFLINE_SERVICE_SERVICE_UTIL_H_

#include <string>
#include <string_view>

#include "translating/offline/service/service.pb.h"

namespace translating::offline::service {

// True when the source language is exactly "ja", "ko", "zh", "zh-Hans" or "zh-Hant"
// (byte comparison: "ZH", "zh-TW" and "ja-JP" are not).
bool IsFromCJK(const DictSpec& spec);

// The two codes in byte order, smaller first, joined by "_" ("en", "de" -> "de_en").
std::string GetPackageId(std::string_view a, std::string_view b);
std::string GetPackageId(const DictSpec& spec);

// Whether two specs name the same loaded dictionary: source and target language,
// dictionary version, dictionary directory and the two extra keys are byte-equal, an
// unset field counting as its default. Rule paths, checksums and package locations
// take no part.
bool DictSpecEquivalent(const DictSpec& a, const DictSpec& b);

}  // namespace translating::offline::service

#endif  // LEXORA_TRANSLATING_OFFLINE_SERVICE_SERVICE_UTIL_H_
