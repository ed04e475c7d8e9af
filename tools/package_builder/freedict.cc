#include "tools/package_builder/freedict.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <tuple>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "base/file.h"
#include "base/strings.h"

namespace lexora::package_builder {
namespace {

using ::lexora::dict_writer::IsLatin1Encodable;
using ::lexora::dict_writer::WordPair;

// dictd writes offsets and lengths in base 64, most significant digit first.
std::optional<uint64_t> DecodeBase64Number(std::string_view digits) {
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= 'A' && c <= 'Z') {
      d = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      d = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      d = c - '0' + 52;
    } else if (c == '+') {
      d = 62;
    } else if (c == '/') {
      d = 63;
    } else {
      return std::nullopt;
    }
    value = value * 64 + static_cast<uint64_t>(d);
  }
  return value;
}

// The whole body of a gzip (or dictzip) file.
absl::StatusOr<std::string> ReadGzip(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return absl::NotFoundError(absl::StrCat("cannot open ", path));
  // Dictionary text compresses about fourfold: reading into a buffer of that size at once
  // saves copying the body over and over as it grows.
  std::error_code ignored;
  const uintmax_t compressed = std::filesystem::file_size(path, ignored);
  std::string out(compressed == static_cast<uintmax_t>(-1) ? 1 << 20 : compressed * 4 + 4096, '\0');
  size_t used = 0;
  int n;
  while (true) {
    if (used == out.size()) out.resize(out.size() * 2);
    const size_t room = std::min<size_t>(out.size() - used, 1u << 30);
    n = gzread(file, out.data() + used, static_cast<unsigned>(room));
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  out.resize(used);
  // A body cut short ends the reads without an error of their own: ask for it.
  int error = Z_OK;
  const std::string message = gzerror(file, &error);
  gzclose(file);
  if (n < 0 || error != Z_OK) {
    return absl::DataLossError(absl::StrCat(path, " does not decompress: ", message));
  }
  return out;
}

// Whether a piece of text is one plain word: letters (any byte of a non-ASCII character
// counts; the encoding check decides later), with hyphens and apostrophes only inside.
bool IsPlainWord(std::string_view w) {
  if (w.empty() || w.find("\xE2\x80\xA6") != std::string_view::npos) return false;  // "…"
  for (size_t i = 0; i < w.size(); ++i) {
    const auto c = static_cast<unsigned char>(w[i]);
    if (c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c == '-' || c == '\'') && i > 0 && i + 1 < w.size() && w[i + 1] != '-' &&
        w[i + 1] != '\'') {
      continue;
    }
    return false;
  }
  return true;
}

// One or two plain words separated by one space.
bool IsCandidate(std::string_view t) {
  const std::vector<absl::string_view> words = absl::StrSplit(lexora::AsAbsl(t), ' ');
  if (words.size() > 2) return false;
  return std::all_of(words.begin(), words.end(),
                     [](absl::string_view w) { return IsPlainWord(lexora::AsStd(w)); });
}

// Removes every bracketed group of the given kind, nested or not.
std::string WithoutGroups(std::string_view text, char open, char close) {
  std::string out;
  int depth = 0;
  for (char c : text) {
    if (c == open) {
      ++depth;
    } else if (c == close && depth > 0) {
      --depth;
    } else if (depth == 0) {
      out.push_back(c);
    }
  }
  return out;
}

// The translations of one sense line: brackets and grammar marks left out.
Sense SenseOfLine(std::string_view line) {
  Sense sense;
  const std::string plain = WithoutGroups(WithoutGroups(line, '[', ']'), '(', ')');
  for (absl::string_view part : absl::StrSplit(plain, ',')) {
    // "street <n>St" and "road <n>Rd": the grammar mark ends the translation.
    part = part.substr(0, part.find('<'));
    part = absl::StripAsciiWhitespace(part);
    if (part.empty() || part[0] == '/') continue;
    sense.emplace_back(part);
  }
  return sense;
}

// The length of a sense number that opens a line ("2. batería"), or 0.
size_t SenseNumberLength(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == 0 || i + 1 >= line.size() || line[i] != '.' || line[i + 1] != ' ') return 0;
  return i + 2;
}

// An entry: "Headword /ipa/ (abbr.) <grammar>\n [domain] one <n>, two <n> [note]\n…", or
// with numbered senses, "Headword /ipa/\n1. one\n2. two, three\n": each numbered line is a
// sense of its own, and without them the line after the headword is the one sense.
void ParseEntry(std::string_view entry, std::string* headword, std::vector<Sense>* senses) {
  const size_t first_end = entry.find('\n');
  std::string_view head = entry.substr(0, first_end);
  size_t cut = head.size();
  for (std::string_view mark : {" /", " <", " (", " ["}) cut = std::min(cut, head.find(mark));
  *headword = std::string(absl::StripAsciiWhitespace(lexora::AsAbsl(head.substr(0, cut))));
  senses->clear();
  if (first_end == std::string_view::npos) return;
  std::string_view rest = entry.substr(first_end + 1);
  for (absl::string_view line : absl::StrSplit(lexora::AsAbsl(rest), '\n')) {
    const size_t number = SenseNumberLength(lexora::AsStd(line));
    if (number > 0) senses->push_back(SenseOfLine(lexora::AsStd(line.substr(number))));
  }
  if (senses->empty()) senses->push_back(SenseOfLine(rest.substr(0, rest.find('\n'))));
}

// Counts the words of a text: runs of letters (ASCII or any non-ASCII byte) and inner
// apostrophes, ASCII letters folded to lower case.
void CountWords(std::string_view text, absl::flat_hash_map<std::string, int>* counts) {
  std::string word;
  const auto flush = [&] {
    while (!word.empty() && word.back() == '\'') word.pop_back();
    if (!word.empty()) ++(*counts)[word];
    word.clear();
  };
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') {
      word.push_back(static_cast<char>(c + 32));
    } else if (c >= 0x80 || (c >= 'a' && c <= 'z') || (c == '\'' && !word.empty())) {
      word.push_back(ch);
    } else {
      flush();
    }
  }
  flush();
}

std::string AsciiLower(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

}  // namespace

absl::StatusOr<DictdDictionary> DictdDictionary::FromTexts(std::string_view index,
                                                           std::string_view body,
                                                           std::string_view name) {
  DictdDictionary dict;
  size_t line_number = 0;
  for (absl::string_view line : absl::StrSplit(lexora::AsAbsl(index), '\n')) {
    ++line_number;
    if (line.empty()) continue;
    const std::vector<absl::string_view> fields = absl::StrSplit(line, '\t');
    const std::optional<uint64_t> offset =
        fields.size() == 3 ? DecodeBase64Number(lexora::AsStd(fields[1])) : std::nullopt;
    const std::optional<uint64_t> length =
        fields.size() == 3 ? DecodeBase64Number(lexora::AsStd(fields[2])) : std::nullopt;
    if (!offset || !length || *offset > body.size() || *length > body.size() - *offset) {
      return absl::DataLossError(absl::StrCat(lexora::AsAbsl(name), " line ", line_number,
                                              ": not an index line of this dictionary"));
    }
    // The dictionary's own description is filed under headwords beginning "00".
    if (absl::StartsWith(fields[0], "00")) continue;
    std::string headword;
    std::vector<Sense> senses;
    ParseEntry(body.substr(*offset, *length), &headword, &senses);
    if (headword.empty()) continue;
    auto [it, added] = dict.senses_.try_emplace(headword);
    if (added) dict.headwords_.push_back(headword);
    for (Sense& sense : senses) it->second.push_back(std::move(sense));
  }
  CountWords(body, &dict.frequency_);
  return dict;
}

int DictdDictionary::frequency(std::string_view word) const {
  const auto it = frequency_.find(AsciiLower(word));
  return it == frequency_.end() ? 0 : it->second;
}

absl::StatusOr<DictdDictionary> DictdDictionary::Read(const std::string& prefix) {
  const std::string index_path = prefix + ".index";
  absl::StatusOr<std::string> index = lexora::file::GetContents(index_path);
  if (!index.ok()) return absl::NotFoundError(absl::StrCat("cannot read ", index_path));
  absl::StatusOr<std::string> body = lexora::file::Exists(prefix + ".dict.dz")
                                         ? ReadGzip(prefix + ".dict.dz")
                                         : lexora::file::GetContents(prefix + ".dict");
  if (!body.ok()) {
    return absl::Status(body.status().code(),
                        absl::StrCat("cannot read the body of ", prefix, ": ",
                                     body.status().message()));
  }
  return FromTexts(*index, *body, index_path);
}

const std::vector<Sense>& DictdDictionary::senses(std::string_view headword) const {
  static const std::vector<Sense>* const kNone = new std::vector<Sense>();
  const auto it = senses_.find(lexora::AsAbsl(headword));
  return it == senses_.end() ? *kNone : it->second;
}

std::vector<WordPair> PickTranslations(const DictdDictionary& forward,
                                       const DictdDictionary* reverse, PickCounts* counts) {
  PickCounts local;
  PickCounts& n = counts != nullptr ? *counts : local;
  std::vector<WordPair> pairs;
  for (const std::string& headword : forward.headwords()) {
    ++n.headwords;
    if (!IsPlainWord(headword)) {
      ++n.not_a_word;
      continue;
    }
    // Larger is better: (first-or-any reverse translation, reverse votes, frequency,
    // reverse senses, forward votes, -sense, -place, -words).
    using Rank = std::tuple<int, int, int, int, int, int, int, int>;
    std::optional<std::pair<Rank, std::string>> best;
    bool unencodable = false;
    absl::flat_hash_map<std::string, int> votes;
    const std::vector<Sense>& senses = forward.senses(headword);
    for (const Sense& sense : senses) {
      for (const std::string& t : sense) ++votes[t];
    }
    for (size_t s = 0; s < senses.size(); ++s) {
      for (size_t p = 0; p < senses[s].size(); ++p) {
        const std::string& t = senses[s][p];
        if (!IsCandidate(t)) continue;
        if (!IsLatin1Encodable(t) || !IsLatin1Encodable(headword)) {
          unencodable = true;
          continue;
        }
        int reverse_votes = 0, reverse_senses = 0, frequency = 0;
        if (reverse != nullptr) {
          const std::vector<Sense>& back = reverse->senses(t);
          reverse_senses = static_cast<int>(back.size());
          for (const Sense& b : back) {
            const auto at = std::find(b.begin(), b.end(), headword);
            if (at != b.end()) reverse_votes += at == b.begin() ? 3 : 1;
          }
          frequency = std::numeric_limits<int>::max();
          for (absl::string_view w : absl::StrSplit(t, ' ')) {
            frequency = std::min(frequency, reverse->frequency(lexora::AsStd(w)));
          }
        }
        const int back_first = reverse_votes >= 3 ? 2 : reverse_votes > 0 ? 1 : 0;
        const int words = static_cast<int>(std::count(t.begin(), t.end(), ' ')) + 1;
        const Rank rank{back_first, reverse_votes,        frequency,             reverse_senses,
                        votes[t],   -static_cast<int>(s), -static_cast<int>(p), -words};
        if (!best || rank > best->first) best.emplace(rank, t);
      }
    }
    if (!best) {
      ++(unencodable ? n.unencodable : n.no_candidate);
      continue;
    }
    pairs.push_back(WordPair{headword, best->second});
    ++n.kept;
  }
  return pairs;
}

absl::Status ApplyOverrides(std::string_view tsv, std::vector<WordPair>* pairs) {
  absl::flat_hash_map<std::string, size_t> at;
  for (size_t i = 0; i < pairs->size(); ++i) at[(*pairs)[i].source] = i;
  size_t line_number = 0;
  for (absl::string_view line : absl::StrSplit(lexora::AsAbsl(tsv), '\n')) {
    ++line_number;
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = absl::StrSplit(line, '\t');
    if (fields.size() != 2 || !IsLatin1Encodable(fields[0]) || !IsLatin1Encodable(fields[1])) {
      return absl::InvalidArgumentError(
          absl::StrCat("override line ", line_number, ": not \"source<TAB>target\" in Latin-1"));
    }
    const auto [it, added] = at.try_emplace(fields[0], pairs->size());
    if (added) {
      pairs->push_back(WordPair{fields[0], fields[1]});
    } else {
      (*pairs)[it->second].target = fields[1];
    }
  }
  return absl::OkStatus();
}

}  // namespace lexora::package_builder
