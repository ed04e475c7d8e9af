// Specification strings and option strings of the pluggable components.
//
// A specification is `Name[/short_name][:options]`. Its id is "Name/short_name" (the short
// name defaults to the name); operation lists name components by short name.
//
// An option string is a list of items separated by one separator character (":" unless an
// operation says otherwise). An item is a key alone (its value is empty) or key=value;
// empty items are skipped, keys are never empty and may repeat (lookups take the first).
// A raw value ends at the next separator outside double quotes and outside binary blocks,
// and is decoded as:
//   - empty, or exactly `""`: the empty value;
//   - beginning "#BINDATA#": a binary block "#BINDATA#<L>:<L bytes>" (the bytes may hold
//     separators, quotes and NULs); the value is the L bytes;
//   - beginning "--": the raw value as it stands, quotes included;
//   - otherwise unquoted: a lone `"` is dropped, `""` becomes `"`, binary blocks inside
//     are copied with their header.
// Lists of specifications are separated by "," outside quotes and binary blocks.
//
// Every string is a byte string; all delimiters are ASCII, so UTF-8 passes untouched.
// Malformed input (an empty key, a bad binary block, a "/" without short name, ...) comes
// from model data: the operation returns an INVALID_ARGUMENT status with a fixed message
// and no partial result. All operations are stateless and reentrant.
#ifndef LEXORA_NLP_COMPONENTS_COMPONENT_UTILITIES_H_
#define LEXORA_NLP_COMPONENTS_COMPONENT_UTILITIES_H_

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"

class ComponentUtilities {
 public:
  // (key, value) pairs in text order; keys may repeat.
  using OptionList = std::vector<std::pair<std::string, std::string>>;
  using KeySet = absl::flat_hash_set<std::string>;
  using ValueMap = absl::flat_hash_map<std::string, std::string>;

  inline static constexpr char kBinDataPrefix[] = "#BINDATA#";

  // --- Option strings -------------------------------------------------------------------

  static absl::StatusOr<OptionList> ParseOptions(std::string_view options, char separator);
  // Replaces *output by ParseOptions(options, ':'); *output is untouched on failure.
  static absl::Status ParseOptionsString(std::string_view options, OptionList* output);
  static absl::StatusOr<OptionList> ParseOptionsStringWithComma(std::string_view options);

  // The value of the first pair with `key`, else `default_value` (a reference to either).
  static const std::string& FindOptionValue(std::string_view key, const OptionList& options,
                                            const std::string& default_value);

  // Keeps the items whose key is not excluded and, when `include` is not empty, is
  // included. Values are carried over as written (raw), quoted when NeedsEscaping asks.
  static absl::StatusOr<std::string> ReduceOptionsString(std::string_view options,
                                                         char separator, const KeySet& include,
                                                         const KeySet& exclude);

  // Replaces the values of the keys present in both; keys the string lacks are not added.
  static absl::StatusOr<std::string> SetValuesInOptionsString(std::string_view options,
                                                              char separator,
                                                              const ValueMap& values);

  // Replaces substrings inside values (single pass, as absl::StrReplaceAll); values that
  // hold a binary block are left alone.
  static absl::StatusOr<std::string> ReplaceStringsInValues(
      std::string_view options, char separator, const std::map<std::string, std::string>& map);
  static absl::StatusOr<std::string> ReplaceStringsInValues(
      std::string_view options, char separator,
      std::initializer_list<std::pair<std::string, std::string>> replacements);

  // Whether a value must be wrapped in double quotes when written: false for an empty
  // value, a binary block and a value already enclosed in quotes (whose second character
  // is not a quote); otherwise whether it holds ",", "=" or the separator.
  static bool NeedsEscaping(std::string_view value, char separator);

  // --- Specifications -------------------------------------------------------------------

  // The text of the id part (before the first separator) up to its first "/".
  static std::string GetComponentName(std::string_view spec, char separator = ':');
  // The text after the first "/" of the id part, or the name without "/". A "/" that ends
  // the id part is refused.
  static absl::StatusOr<std::string> GetComponentShortName(std::string_view spec,
                                                           char separator = ':');
  // Name "/" short name.
  static absl::StatusOr<std::string> GetComponentId(std::string_view spec, char separator = ':');
  // The text after the first separator, or "".
  static std::string GetComponentOptions(std::string_view spec, char separator = ':');

  // Appends the non-empty pieces of `list` cut at `separator` outside quotes and binary
  // blocks to *output; *output is untouched on failure.
  static absl::Status SplitArguments(std::string_view list, char separator,
                                     std::vector<std::string>* output);
  static absl::Status GetComponentListFromString(std::string_view list,
                                                 std::vector<std::string>* output);
  // The pieces of a ","-separated list as an ordered set (duplicates collapse).
  static absl::StatusOr<std::set<std::string>> GetComponentSpecs(std::string_view list);

  // Cuts `text` at any character of `delimiters` outside double quotes, quotes kept in the
  // pieces. Then optionally drops empty pieces, turns every `""` into `"`, and strips the
  // enclosing quotes of pieces longer than two characters. Binary blocks are not special.
  // An unclosed quote is logged and the split goes on.
  static void SplitEscapedStringUsing(std::string_view text, std::string_view delimiters,
                                      std::vector<std::string>* output, bool skip_empty,
                                      bool unescape_quotes, bool strip_quotes);
  static std::vector<std::string> SplitEscapedStringUsing(std::string_view text,
                                                          std::string_view delimiters,
                                                          bool skip_empty, bool unescape_quotes,
                                                          bool strip_quotes);

  // Merges two specification sets keyed by short name. False (errors logged, *output
  // untouched) when a short name maps to two different specifications.
  static bool MergeComponentSets(const std::set<std::string>& set1,
                                 const std::set<std::string>& set2,
                                 std::set<std::string>* output);

  // Every specification has a name and a unique short name, and every operation of the
  // ":"-separated list names one. Problems are logged as warnings; all are examined.
  static bool HasValidComponentSpecs(const std::set<std::string>& specs,
                                     std::string_view operations);

  // The ","-joined specifications of `list` that the operations name, in list order; the
  // first specification of a short name wins. An operation without one is refused.
  static absl::StatusOr<std::string> ReduceComponentList(std::string_view list,
                                                         std::string_view operations);

  // The operation list with short names replaced by "short/replacement:..." pairs of
  // `overrides` (the first of two equal short names wins).
  static absl::StatusOr<std::string> GetOverrideTodo(std::string_view operations,
                                                     std::string_view overrides);

  // A printable copy with every binary block written "#BINDATA#<...>".
  static absl::StatusOr<std::string> BinEscapedSpec(std::string_view spec);

  // --- Variables ------------------------------------------------------------------------

  // The names referenced as "${name}" in option values (name: [a-zA-Z][a-zA-Z_\-0-9]*),
  // also inserted into *output when given. Keys are not searched.
  static absl::StatusOr<std::set<std::string>> GetVariables(
      std::string_view options, std::set<std::string>* output = nullptr);
  // Whether GetVariables finds a name; false for a string that does not parse.
  static bool HasVariables(std::string_view options);
};

#endif  // LEXORA_NLP_COMPONENTS_COMPONENT_UTILITIES_H_
