// The localised strings of the office suite's configuration registry (".xcd" files): the
// labels of its commands, menus and dialogs, in one file per language.
#ifndef LEXORA_TOOLS_CORPUS_REGISTRY_H_
#define LEXORA_TOOLS_CORPUS_REGISTRY_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "tools/corpus/corpus.h"

namespace lexora::corpus {

// component ("package.name" of its component data) => path of a property within it
// ("node/node/property") => the text of its value in one language.
using RegistryStrings = std::map<std::string, std::map<std::string, std::string>>;

// The values whose xml:lang is `language`, character references and entities decoded.
// INVALID_ARGUMENT for a file that ends inside a tag or a value, or closes an element it
// never opened.
absl::StatusOr<RegistryStrings> ParseRegistry(std::string_view xml, std::string_view language);

// The pairs of the strings at the same place in x and y, one package ("name/<component>")
// for each component; both sides go through PlainText, and `dropped` counts what it
// leaves out by reason.
std::vector<Package> RegistryPackages(const std::string& name, const RegistryStrings& x,
                                      const RegistryStrings& y,
                                      size_t dropped[kDropReasons]);

}  // namespace lexora::corpus

#endif  // LEXORA_TOOLS_CORPUS_REGISTRY_H_
