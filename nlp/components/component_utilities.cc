/*
 * Parses, rewrites and splits component specifications, whose option values may be quoted or hold
 * length-prefixed binary blocks. ScanItems cuts an option string into items and has GetValue
 * delimit and decode each value; ParseOptions returns the decoded text, while the rewriters
 * rebuild a string from the raw text. SplitArguments applies the same quote and block rules to
 * lists of specs, and the set functions compare specs by short name. Nothing is remembered between
 * calls. Functions that return a status fill their output parameter only on success.
 */
#include "nlp/components/component_utilities.h"

#include <cstddef>
#include <cstdint>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "base/logging.h"
#include "base/strings.h"

namespace {

using lexora::AsAbsl;
using OptionList = ComponentUtilities::OptionList;

constexpr std::string_view kBinData = ComponentUtilities::kBinDataPrefix;

// `at` must not exceed text.size(), since the size_t subtraction would wrap. A header cut off by
// the end of the text counts as ordinary characters.
bool StartsWithBinData(std::string_view text, size_t at) {
  return text.size() - at >= kBinData.size() && text.compare(at, kBinData.size(), kBinData) == 0;
}

absl::Status Malformed(const std::string& message) {
  return absl::InvalidArgumentError(message);
}

// The length L of a block's length text: a 32-bit decimal as absl::SimpleAtoi reads it,
// and not negative.
absl::StatusOr<size_t> ParseBinDataLength(std::string_view length_text) {
  int32_t length = 0;
  // The sign must be tested before the cast below, which would turn -1 into a huge size_t. Values
  // outside the 32-bit range already fail in SimpleAtoi.
  if (!absl::SimpleAtoi(AsAbsl(length_text), &length) || length < 0) {
    return Malformed(absl::StrCat("Could not parse length in '", AsAbsl(length_text), "'"));
  }
  return static_cast<size_t>(length);
}

// The total length (header and data) of the binary block at the start of `text`. The
// length is model data: all arithmetic is in size_t and the data must fit in `text`.
absl::StatusOr<size_t> GetBinDataLength(std::string_view text) {
  LX_CHECK(StartsWithBinData(text, 0));
  const std::string_view rest = text.substr(kBinData.size());
  const size_t colon = rest.find(':');
  const std::string_view length_text = rest.substr(0, colon);
  absl::StatusOr<size_t> length = ParseBinDataLength(length_text);
  if (!length.ok()) return length.status();
  // A header that ends after its digits has no colon and fails here; testing npos first also keeps
  // it out of the subtraction. In "#BINDATA#3:abc:x=1" the colon is at 1 of the rest and 7 bytes
  // follow, enough for 3, so the result is 9 + 1 + 1 + 3 = 14.
  if (colon == std::string_view::npos || *length > rest.size() - colon - 1) {
    return Malformed(
        absl::StrCat("Length encoding exceeds actual string '", AsAbsl(text), "'"));
  }
  return kBinData.size() + colon + 1 + *length;
}

// The data bytes of the block that begins `raw`; anything after the block is dropped.
absl::StatusOr<std::string> DecodeBinData(std::string_view raw) {
  // The header is not checked again: GetValue calls this only for a raw value that starts with
  // one.
  const std::string_view rest = raw.substr(kBinData.size());
  const size_t colon = rest.find(':');
  const std::string_view length_text = rest.substr(0, colon);
  absl::StatusOr<size_t> length = ParseBinDataLength(length_text);
  if (!length.ok()) return length.status();
  if (colon == std::string_view::npos) {
    return Malformed(absl::StrCat("Could not consume ", AsAbsl(length_text), ": in ",
                                  AsAbsl(rest)));
  }
  if (*length > rest.size() - colon - 1) {
    return Malformed(absl::StrCat("Length encoding exceeds actual string '", AsAbsl(raw), "'"));
  }
  return std::string(rest.substr(colon + 1, *length));
}

// Drops lone quotes and turns a doubled quote into one, from left to right, so `"a ""b"""` becomes
// `a "b"`.
absl::StatusOr<std::string> Unquote(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    if (StartsWithBinData(raw, i)) {
      absl::StatusOr<size_t> length = GetBinDataLength(raw.substr(i));
      if (!length.ok()) return length.status();
      // An embedded block keeps its header, unlike a value that starts with one. Copying it as a
      // unit prevents quote bytes in its data from being dropped.
      out.append(raw.substr(i, *length));
      i += *length;
    } else if (raw[i] == '"') {
      if (i + 1 < raw.size() && raw[i + 1] == '"') {
        out.push_back('"');
        i += 2;
      } else {
        ++i;
      }
    } else {
      out.push_back(raw[i++]);
    }
  }
  return out;
}

// `raw` is a view into the parsed text, quotes and block headers included, so its size tells
// ScanItems how far to advance. `decoded` owns its bytes.
struct Value {
  std::string_view raw;
  std::string decoded;
};

// Delimits the raw value at the start of `text` and decodes it.
absl::StatusOr<Value> GetValue(std::string_view text, char separator) {
  LX_VLOG(1) << "Get value from '" << text.substr(0, 100) << "'";
  if (text.empty()) return Value{};
  // A doubled quote flips this twice and so changes nothing. After an unclosed quote separators no
  // longer count, and the value runs to the end of the text.
  bool quoted = false;
  size_t end = 0;
  while (end < text.size()) {
    if (text[end] == '"') {
      quoted = !quoted;
      ++end;
    } else if (StartsWithBinData(text, end)) {
      absl::StatusOr<size_t> length = GetBinDataLength(text.substr(end));
      if (!length.ok()) return length.status();
      // Jumping over the whole block, inside quotes or not, keeps separators and quotes among its
      // bytes from ending the value.
      end += *length;
    } else if (text[end] == separator && !quoted) {
      break;
    } else {
      ++end;
    }
  }
  Value value{text.substr(0, end), {}};
  const std::string_view raw = value.raw;
  // `""` must be caught before Unquote, which would take it for an escaped quote and return one
  // quote character.
  if (raw.empty() || raw == "\"\"") {
    // The empty value.
  } else if (StartsWithBinData(raw, 0)) {
    absl::StatusOr<std::string> data = DecodeBinData(raw);
    if (!data.ok()) return data.status();
    value.decoded = *std::move(data);
  } else if (raw.size() >= 2 && raw.substr(0, 2) == "--") {
    // Text starting with "--" keeps its quotes: `--x="a b"` decodes to itself, where Unquote would
    // give `--x=a b`.
    value.decoded = std::string(raw);
  } else {
    absl::StatusOr<std::string> unquoted = Unquote(raw);
    if (!unquoted.ok()) return unquoted.status();
    value.decoded = *std::move(unquoted);
  }
  LX_VLOG(1) << "Value: " << std::string_view(value.decoded).substr(0, 100);
  return value;
}

// `key` and `raw` are views into the scanned string, which must outlive the item. `raw` is empty
// for both "k" and "k=", so a rewriter that keeps the value puts out "k" for either, while `k=""`
// stays distinct.
struct Item {
  std::string_view key;
  std::string_view raw;
  std::string value;
};

// The item scan shared by the parser and the three rewriters.
absl::StatusOr<std::vector<Item>> ScanItems(std::string_view options, char separator) {
  std::vector<Item> items;
  size_t i = 0;
  while (i < options.size()) {
    LX_VLOG(1) << "str: " << options.substr(i);
    // Whichever comes first decides: "=" starts a value, and a separator ends a key that has none.
    // Separators inside values do not show up here, because GetValue has already passed over them.
    const size_t stop = options.find_first_of(std::string{'=', separator}, i);
    if (stop == std::string_view::npos) {
      items.push_back(Item{options.substr(i), {}, {}});
      break;
    }
    if (options[stop] == separator) {
      // Leading, repeated or trailing separators make no item, so "a::b" gives just a and b.
      if (stop > i) items.push_back(Item{options.substr(i, stop - i), {}, {}});
      i = stop + 1;
      continue;
    }
    const std::string_view key = options.substr(i, stop - i);
    // With this refusal each item has a non-empty key. AppendSeparator depends on that, as it
    // takes a non-empty output to mean that an item was already written.
    if (key.empty()) {
      return Malformed(absl::StrCat("Found empty key in '", AsAbsl(options.substr(i)), "'"));
    }
    absl::StatusOr<Value> value = GetValue(options.substr(stop + 1), separator);
    if (!value.ok()) return value.status();
    items.push_back(Item{key, value->raw, std::move(value->decoded)});
    // Skips "=", the raw value and the separator behind it: for "a=1:b" this gives 1 + 1 + 1 + 1 =
    // 4, the position of b. After a last value `i` lies one past the size, which simply ends the
    // loop.
    i = stop + 1 + value->raw.size() + 1;
  }
  return items;
}

// Writes `value` after "=", wrapped in quotes when NeedsEscaping asks.
void AppendValue(std::string_view value, char separator, std::string* out) {
  // `value` may be raw text that already has its quotes; NeedsEscaping recognises them, so they
  // are not added twice.
  const bool quote = ComponentUtilities::NeedsEscaping(value, separator);
  absl::StrAppend(out, "=", quote ? "\"" : "", AsAbsl(value), quote ? "\"" : "");
}

void AppendSeparator(char separator, std::string* out) {
  if (!out->empty()) out->push_back(separator);
}

// The pieces are views into `text`, which must outlive them. Quotes and blocks have no meaning
// here, unlike in SplitArguments.
std::vector<std::string_view> SplitDroppingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t stop = std::min(text.find(separator, start), text.size());
    if (stop > start) pieces.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return pieces;
}

// The short name for set bookkeeping: after the first "/" of the id part, else the name.
std::string_view LenientShortName(std::string_view spec) {
  // A trailing slash falls back to the name: "Foo/:a=1" gives Foo, where GetComponentShortName
  // reports an error. The result is a view into `spec`.
  const std::string_view id = spec.substr(0, spec.find(':'));
  const size_t slash = id.find('/');
  if (slash == std::string_view::npos || slash + 1 == id.size()) return id.substr(0, slash);
  return id.substr(slash + 1);
}

std::string DumpSet(std::string_view name, const std::set<std::string>& set) {
  return absl::StrCat(AsAbsl(name), " = {", absl::StrJoin(set, ", "), "}");
}

template <typename Container>
std::string JoinViews(const Container& pieces, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const std::string_view piece : pieces) {
    if (!first) out.append(separator);
    out.append(piece);
    first = false;
  }
  return out;
}

bool IsVariableName(std::string_view name) {
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (name.empty() || !alpha(name[0])) return false;
  for (char c : name.substr(1)) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '_' && c != '-') return false;
  }
  return true;
}

}  // namespace

// A repeated key gives one entry per occurrence, in input order, so FindOptionValue finds the
// first.
absl::StatusOr<OptionList> ComponentUtilities::ParseOptions(std::string_view options,
                                                            char separator) {
  absl::StatusOr<std::vector<Item>> items = ScanItems(options, separator);
  if (!items.ok()) return items.status();
  OptionList list;
  list.reserve(items->size());
  for (Item& item : *items) list.emplace_back(std::string(item.key), std::move(item.value));
  if (LX_VLOG_IS_ON(1)) {
    std::string text;
    for (const auto& [key, value] : list) absl::StrAppend(&text, " (", key, ", ", value, ")");
    LX_VLOG(1) << "Options:" << text;
  }
  return list;
}

absl::Status ComponentUtilities::ParseOptionsString(std::string_view options,
                                                    OptionList* output) {
  absl::StatusOr<OptionList> list = ParseOptions(options, ':');
  if (!list.ok()) return list.status();
  *output = *std::move(list);
  return absl::OkStatus();
}

absl::StatusOr<OptionList> ComponentUtilities::ParseOptionsStringWithComma(
    std::string_view options) {
  return ParseOptions(options, ',');
}

// The result refers into `options` or to `default_value`, so it must not be kept beyond the life
// of either; a temporary default is gone after the full expression.
const std::string& ComponentUtilities::FindOptionValue(std::string_view key,
                                                       const OptionList& options,
                                                       const std::string& default_value) {
  for (const auto& [k, value] : options) {
    if (k == key) return value;
  }
  return default_value;
}

absl::StatusOr<std::string> ComponentUtilities::ReduceOptionsString(std::string_view options,
                                                                    char separator,
                                                                    const KeySet& include,
                                                                    const KeySet& exclude) {
  absl::StatusOr<std::vector<Item>> items = ScanItems(options, separator);
  if (!items.ok()) return items.status();
  std::string out;
  for (const Item& item : *items) {
    LX_VLOG(1) << "Include key '" << item.key << "'";
    const std::string key(item.key);
    // `exclude` wins over `include`, and an empty `include` admits every key that is not excluded.
    if (exclude.contains(key) || (!include.empty() && !include.contains(key))) continue;
    AppendSeparator(separator, &out);
    out.append(item.key);
    // Writing the raw text preserves quotes and blocks. Bare text may gain quotes: with ":" as
    // separator, a=x,y becomes a="x,y".
    if (!item.raw.empty()) AppendValue(item.raw, separator, &out);
  }
  return out;
}

absl::StatusOr<std::string> ComponentUtilities::SetValuesInOptionsString(
    std::string_view options, char separator, const ValueMap& values) {
  absl::StatusOr<std::vector<Item>> items = ScanItems(options, separator);
  if (!items.ok()) return items.status();
  std::string out;
  for (const Item& item : *items) {
    AppendSeparator(separator, &out);
    out.append(item.key);
    // Every occurrence of the key gets the new value, and an empty one leaves "key=". Keys of
    // `values` that do not occur are ignored. Other raw values are copied as they stand, without
    // the quotes ReduceOptionsString might add.
    if (const auto it = values.find(std::string(item.key)); it != values.end()) {
      AppendValue(it->second, separator, &out);
    } else if (!item.raw.empty()) {
      absl::StrAppend(&out, "=", AsAbsl(item.raw));
    }
  }
  return out;
}

absl::StatusOr<std::string> ComponentUtilities::ReplaceStringsInValues(
    std::string_view options, char separator, const std::map<std::string, std::string>& map) {
  absl::StatusOr<std::vector<Item>> items = ScanItems(options, separator);
  if (!items.ok()) return items.status();
  // StrReplaceAll makes a single pass and does not search its own replacements, so mapping a to b
  // and b to a swaps the two.
  std::vector<std::pair<absl::string_view, absl::string_view>> replacements;
  for (const auto& [from, to] : map) replacements.emplace_back(from, to);
  std::string out;
  for (const Item& item : *items) {
    AppendSeparator(separator, &out);
    out.append(item.key);
    if (item.raw.empty()) continue;
    // A value with a block anywhere in it is copied whole, because a replacement within the data
    // could contradict the length in the header.
    if (item.raw.find(kBinData) != std::string_view::npos) {
      absl::StrAppend(&out, "=", AsAbsl(item.raw));
    } else {
      // A replacement can bring in a separator, so quoting is decided afterwards: x=V with V
      // replaced by p:q becomes x="p:q".
      AppendValue(absl::StrReplaceAll(AsAbsl(item.raw), replacements), separator, &out);
    }
  }
  return out;
}

absl::StatusOr<std::string> ComponentUtilities::ReplaceStringsInValues(
    std::string_view options, char separator,
    std::initializer_list<std::pair<std::string, std::string>> replacements) {
  return ReplaceStringsInValues(options, separator,
                                std::map<std::string, std::string>(replacements.begin(),
                                                                   replacements.end()));
}

bool ComponentUtilities::NeedsEscaping(std::string_view value, char separator) {
  if (value.empty() || StartsWithBinData(value, 0)) return false;
  // Text that is already wrapped stays as it is. The value[1] test excludes `""a:b""`, where each
  // pair is an escaped quote and the colon lies outside any quotation. Wrapped once more, it
  // decodes to `"a:b"`.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"' && value[1] != '"') {
    return false;
  }
  // The comma counts whatever the separator is, so a spec separated by ":" stays in one piece when
  // SplitArguments cuts the list around it at commas.
  return value.find_first_of(std::string{',', '=', separator}) != std::string_view::npos;
}

std::string ComponentUtilities::GetComponentName(std::string_view spec, char separator) {
  const std::string_view id = spec.substr(0, spec.find(separator));
  return std::string(id.substr(0, id.find('/')));
}

// Without a slash the whole id serves as the short name. Only the first slash divides, so A/b/c
// has the short name b/c.
absl::StatusOr<std::string> ComponentUtilities::GetComponentShortName(std::string_view spec,
                                                                      char separator) {
  const std::string_view id = spec.substr(0, spec.find(separator));
  const size_t slash = id.find('/');
  if (slash == std::string_view::npos) return std::string(id);
  if (slash + 1 == id.size()) {
    return Malformed(absl::StrCat("The separator '/' is not followed by a short name in ",
                                  AsAbsl(spec)));
  }
  return std::string(id.substr(slash + 1));
}

// The id is complete even when the short name was left out: "Foo:a=1" gives Foo/Foo.
absl::StatusOr<std::string> ComponentUtilities::GetComponentId(std::string_view spec,
                                                               char separator) {
  absl::StatusOr<std::string> short_name = GetComponentShortName(spec, separator);
  if (!short_name.ok()) return short_name.status();
  return absl::StrCat(GetComponentName(spec, separator), "/", *short_name);
}

// The text after the first separator is returned unparsed, so errors in it surface only when the
// options are scanned.
std::string ComponentUtilities::GetComponentOptions(std::string_view spec, char separator) {
  const size_t stop = spec.find(separator);
  return stop == std::string_view::npos ? std::string() : std::string(spec.substr(stop + 1));
}

// Quotes and block headers stay in the pieces, so that each can still be parsed as a spec. Empty
// pieces are dropped. The rest are appended to `*output`, keeping what it held, once the whole
// list has been read. An unclosed quote is no error; the remaining text becomes one piece.
absl::Status ComponentUtilities::SplitArguments(std::string_view list, char separator,
                                                std::vector<std::string>* output) {
  std::vector<std::string> pieces;
  std::string piece;
  bool quoted = false;
  size_t i = 0;
  while (i < list.size()) {
    if (StartsWithBinData(list, i)) {
      const size_t colon = list.find(':', i + kBinData.size());
      if (colon == std::string_view::npos) {
        return Malformed(
            absl::StrCat("Found invalid #BINDATA# escape in '", AsAbsl(list), "'"));
      }
      absl::StatusOr<size_t> length =
          ParseBinDataLength(list.substr(i + kBinData.size(), colon - i - kBinData.size()));
      if (!length.ok()) return length.status();
      if (*length > list.size() - colon - 1) {
        return Malformed(
            absl::StrCat("Length encoding exceeds actual string '", AsAbsl(list), "'"));
      }
      const size_t end = colon + 1 + *length;
      // The block goes in as a unit, so a separator or quote among its bytes neither ends the
      // piece nor flips `quoted`.
      piece.append(list.substr(i, end - i));
      i = end;
      continue;
    }
    const char c = list[i++];
    if (c == separator && !quoted) {
      if (!piece.empty()) pieces.push_back(std::move(piece));
      piece.clear();
      quoted = false;
      continue;
    }
    piece.push_back(c);
    if (c == '"') quoted = !quoted;
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  output->insert(output->end(), std::make_move_iterator(pieces.begin()),
                 std::make_move_iterator(pieces.end()));
  return absl::OkStatus();
}

absl::Status ComponentUtilities::GetComponentListFromString(std::string_view list,
                                                            std::vector<std::string>* output) {
  return SplitArguments(list, ',', output);
}

// The set sorts the specs and folds exact duplicates; specs that share a short name but differ in
// their options both stay.
absl::StatusOr<std::set<std::string>> ComponentUtilities::GetComponentSpecs(
    std::string_view list) {
  std::vector<std::string> pieces;
  if (absl::Status status = SplitArguments(list, ',', &pieces); !status.ok()) return status;
  return std::set<std::string>(std::make_move_iterator(pieces.begin()),
                               std::make_move_iterator(pieces.end()));
}

// Empty text appends nothing, even when empty pieces are wanted. Binary blocks get no special
// treatment, unlike in SplitArguments. An unclosed quotation is logged, and the text from there on
// stays in the last piece.
void ComponentUtilities::SplitEscapedStringUsing(std::string_view text,
                                                 std::string_view delimiters,
                                                 std::vector<std::string>* output,
                                                 bool skip_empty, bool unescape_quotes,
                                                 bool strip_quotes) {
  if (text.empty()) return;
  std::vector<std::string> pieces;
  std::string piece;
  bool quoted = false;
  for (const char c : text) {
    if (!quoted && delimiters.find(c) != std::string_view::npos) {
      if (!piece.empty() || !skip_empty) pieces.push_back(std::move(piece));
      piece.clear();
      continue;
    }
    piece.push_back(c);
    if (c == '"') quoted = !quoted;
  }
  if (quoted) LX_LOG(ERROR) << "Unclosed quotation in '" << text << "'";
  if (!piece.empty() || !skip_empty) pieces.push_back(std::move(piece));
  for (std::string& p : pieces) {
    // Unescaping comes before stripping: with both flags `"a""b"` first becomes `"a"b"` and then
    // `a"b`.
    if (unescape_quotes) p = absl::StrReplaceAll(p, {{"\"\"", "\""}});
    if (strip_quotes && p.size() > 2 && p.front() == '"' && p.back() == '"') {
      p = p.substr(1, p.size() - 2);
    }
    if (p.empty() && skip_empty) continue;
    output->push_back(std::move(p));
  }
}

std::vector<std::string> ComponentUtilities::SplitEscapedStringUsing(
    std::string_view text, std::string_view delimiters, bool skip_empty, bool unescape_quotes,
    bool strip_quotes) {
  std::vector<std::string> output;
  SplitEscapedStringUsing(text, delimiters, &output, skip_empty, unescape_quotes, strip_quotes);
  return output;
}

// The same spec may stand in both sets, but different specs under one short name, such as
// Foo/f:a=1 and Foo/f:a=2, are a conflict. The loops continue after one so that later conflicts
// are logged too, and `*output` is then left alone.
bool ComponentUtilities::MergeComponentSets(const std::set<std::string>& set1,
                                            const std::set<std::string>& set2,
                                            std::set<std::string>* output) {
  std::map<std::string_view, std::string_view> by_short_name;
  bool ok = true;
  for (const std::string& spec : set1) {
    const std::string_view short_name = LenientShortName(spec);
    LX_VLOG(1) << short_name << "\t" << spec;
    const auto [it, inserted] = by_short_name.emplace(short_name, spec);
    if (!inserted && it->second != spec) {
      LX_LOG(ERROR) << "Double inclusion of short_name: " << short_name;
      LX_LOG(ERROR) << "Offending component set: " << DumpSet("component_set1", set1);
      ok = false;
    }
  }
  for (const std::string& spec : set2) {
    const std::string_view short_name = LenientShortName(spec);
    const auto [it, inserted] = by_short_name.emplace(short_name, spec);
    if (!inserted && it->second != spec) {
      LX_LOG(ERROR) << "Reused short_name has different spec: " << short_name;
      LX_LOG(ERROR) << "Original spec: " << it->second;
      LX_LOG(ERROR) << "Offending component set: " << DumpSet("component_set2", set2);
      ok = false;
    }
  }
  if (!ok) return false;
  // The map holds views into both inputs. Building a separate set keeps them valid even if
  // `output` is one of these inputs.
  std::set<std::string> merged;
  for (const auto& [short_name, spec] : by_short_name) merged.emplace(spec);
  *output = std::move(merged);
  return true;
}

bool ComponentUtilities::HasValidComponentSpecs(const std::set<std::string>& specs,
                                                std::string_view operations) {
  bool ok = true;
  std::map<std::string_view, std::string_view> by_short_name;
  for (const std::string& spec : specs) {
    const std::string_view id = std::string_view(spec).substr(0, spec.find(':'));
    const size_t slash = id.find('/');
    const std::string_view name = id.substr(0, slash);
    std::string_view short_name = slash == std::string_view::npos ? name : id.substr(slash + 1);
    // A trailing slash counts as no short name, so Foo/ is registered as Foo. An empty name, as in
    // "/f" or ":a=1", is refused below.
    if (short_name.empty()) short_name = name;
    if (name.empty() || short_name.empty()) {
      LX_LOG(WARNING) << "Bad component spec: " << spec;
      ok = false;
      continue;
    }
    const auto [it, inserted] = by_short_name.emplace(short_name, spec);
    if (!inserted && it->second != spec) {
      LX_LOG(WARNING) << "Could not insert: " << spec << "\n"
                      << "List of components: " << DumpSet("component_specs", specs);
      ok = false;
    }
  }
  for (const std::string_view operation : SplitDroppingEmpty(operations, ':')) {
    // Operations are short names: f finds Foo/f:a=1, but Foo does not.
    if (!by_short_name.contains(operation)) {
      LX_LOG(WARNING) << "WARNING: Did not find component spec for operation '" << operation
                      << "'\n"
                      << "List of components: " << DumpSet("component_specs", specs);
      ok = false;
    }
  }
  return ok;
}

// The result follows the order of `list`, not of `operations`: "Foo/f:a=1,Bar/b,Baz/z" with "b:f"
// gives "Foo/f:a=1,Bar/b". The list is split first, so a malformed one fails even when no
// operations are given.
absl::StatusOr<std::string> ComponentUtilities::ReduceComponentList(
    std::string_view list, std::string_view operations) {
  std::vector<std::string> specs;
  if (absl::Status status = SplitArguments(list, ',', &specs); !status.ok()) return status;
  std::set<std::string_view> wanted;
  for (const std::string_view operation : SplitDroppingEmpty(operations, ':')) {
    wanted.insert(operation);
  }
  if (wanted.empty()) return std::string();
  std::string out;
  for (const std::string& spec : specs) {
    // Erasing also ticks the name off, so a second spec with the same short name is passed over,
    // and what remains in `wanted` was not found.
    if (wanted.erase(LenientShortName(spec)) == 0) continue;
    if (!out.empty()) out.push_back(',');
    out.append(spec);
  }
  if (!wanted.empty()) {
    return Malformed(absl::StrCat("Could not find component specs for operations: '",
                                  JoinViews(wanted, ":"), "' while parsing ",
                                  "component specs: ", AsAbsl(list)));
  }
  return out;
}

absl::StatusOr<std::string> ComponentUtilities::GetOverrideTodo(std::string_view operations,
                                                                std::string_view overrides) {
  std::map<std::string_view, std::string_view> replacements;
  for (const std::string_view pair : SplitDroppingEmpty(overrides, ':')) {
    const size_t slash = pair.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == pair.size()) {
      return Malformed(absl::StrCat(
          "Could not parse key-value list. Expected a string of form: "
          "'shortname1/replace1:shortname2/replace2:...' but got ",
          AsAbsl(overrides)));
    }
    // The first replacement given for a name wins.
    replacements.emplace(pair.substr(0, slash), pair.substr(slash + 1));
  }
  std::vector<std::string_view> todo = SplitDroppingEmpty(operations, ':');
  for (std::string_view& operation : todo) {
    // Each operation is looked up once, so replacements do not chain: "a/b:b/c" turns a into b,
    // not c. An override that matches no operation has no effect.
    if (const auto it = replacements.find(operation); it != replacements.end()) {
      operation = it->second;
    }
  }
  return JoinViews(todo, ":");
}

// Shortens each block for display-sized text: "m=#BINDATA#3:abc:x=1" becomes
// "m=#BINDATA#<...>:x=1". The result cannot be parsed again, since "<...>" is not a length.
absl::StatusOr<std::string> ComponentUtilities::BinEscapedSpec(std::string_view spec) {
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t block = spec.find(kBinData, pos);
    if (block == std::string_view::npos) break;
    const size_t data_start = block + kBinData.size();
    const size_t colon = spec.find(':', data_start);
    if (colon == std::string_view::npos) {
      return Malformed(absl::StrCat("Found invalid #BINDATA# escape in '",
                                    AsAbsl(spec.substr(data_start)), "'"));
    }
    absl::StatusOr<size_t> length =
        ParseBinDataLength(spec.substr(data_start, colon - data_start));
    if (!length.ok()) return length.status();
    if (*length > spec.size() - colon - 1) {
      return Malformed(absl::StrCat("Length encoding exceeds actual string '",
                                    AsAbsl(spec.substr(block)), "'"));
    }
    absl::StrAppend(&out, AsAbsl(spec.substr(pos, block - pos)), kBinDataPrefix, "<...>");
    // Resuming after the data keeps a header-like sequence among its bytes from being taken for
    // another block.
    pos = colon + 1 + *length;
  }
  out.append(spec.substr(pos));
  return out;
}

// Searches the decoded values, not the keys, for references of the form ${name}. Names are added
// to what `output` already holds; it may be null and stays unchanged when parsing fails.
absl::StatusOr<std::set<std::string>> ComponentUtilities::GetVariables(
    std::string_view options, std::set<std::string>* output) {
  absl::StatusOr<OptionList> list = ParseOptions(options, ':');
  if (!list.ok()) return list.status();
  std::set<std::string> names;
  for (const auto& [key, value] : *list) {
    size_t pos = 0;
    while (true) {
      const size_t open = value.find("${", pos);
      if (open == std::string::npos) break;
      const size_t close = value.find('}', open + 2);
      if (close == std::string::npos) break;
      const std::string_view name = std::string_view(value).substr(open + 2, close - open - 2);
      if (IsVariableName(name)) names.emplace(name);
      // References do not nest: in "${a${b}" the candidate is "a${b", which is no valid name, and
      // the search resumes at the brace, so b is not found either.
      pos = close;
    }
  }
  if (output != nullptr) output->insert(names.begin(), names.end());
  return names;
}

// Options that cannot be parsed also give false; GetVariables tells the two cases apart.
bool ComponentUtilities::HasVariables(std::string_view options) {
  absl::StatusOr<std::set<std::string>> names = GetVariables(options);
  return names.ok() && !names->empty();
}
