/*
 * Replaces a punctuation character by the ASCII text listed beside it, through an exact lookup on
 * its UTF-8 bytes. The constant table is the source; Map copies it into a hash map on first use,
 * and MapPunctuation queries that map and passes unlisted input through. Many keys share one
 * value, so the original character cannot be recovered from the result. The keys start with bytes
 * outside ASCII, so an ASCII replacement is not itself a key and mapping a result a second time
 * changes nothing.
 */
#include "translate/lib/sentence_splitter/punctuation_mapper.h"

#include <string>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "base/logging.h"
#include "base/strings.h"

namespace translate::sentence_splitter {

namespace {

// The final map: each key once.
constexpr std::pair<const char*, const char*> kPunctuationMap[] = {
    // "!"
    {"\xC7\x83", "!"}, {"\xE2\x80\xBC", "!"}, {"\xC2\xA1", "!"}, {"\xEF\xB9\x97", "!"},
    {"\xEF\xBC\x81", "!"},
    // double quote
    {"\xE2\x80\x9C", "\""}, {"\xE2\x80\x9D", "\""}, {"\xE2\x80\x9E", "\""},
    {"\xE2\x80\xB3", "\""}, {"\xE2\x9D\x9D", "\""}, {"\xE2\x9D\x9E", "\""}, {"\xCA\xBA", "\""},
    {"\xE3\x80\x9D", "\""}, {"\xE3\x80\x9E", "\""}, {"\xE3\x80\x9F", "\""}, {"\xCC\x8E", "\""},
    {"\xEF\xBC\x82", "\""}, {"\xEF\xBD\xA2", "\""}, {"\xEF\xBD\xA3", "\""},
    // "'"
    {"\xE2\x80\x98", "'"}, {"\xE2\x80\x99", "'"}, {"\xE2\x80\x9A", "'"}, {"\xE2\x80\xB2", "'"},
    {"\xE2\x9D\x9B", "'"}, {"\xE2\x9D\x9C", "'"}, {"\xC2\xB4", "'"}, {"\xCA\xB9", "'"},
    {"\xCA\xBB", "'"}, {"\xCA\xBC", "'"}, {"\xCB\x88", "'"}, {"\xCB\x99", "'"},
    {"\xEF\xBC\x87", "'"},
    // "`"
    {"\xE2\x80\xB5", "`"}, {"\xE1\xBF\xAF", "`"}, {"\xCB\x8B", "`"}, {"\xCC\x80", "`"},
    {"\xEF\xBD\x80", "`"},
    // "#"
    {"\xEF\xB9\x9F", "#"}, {"\xEF\xBC\x83", "#"},
    // "$"
    {"\xEF\xB9\xA9", "$"}, {"\xEF\xBC\x84", "$"},
    // "%"
    {"\xE2\x80\xB0", "%"}, {"\xD9\xAA", "%"}, {"\xEF\xB9\xAA", "%"}, {"\xEF\xBC\x85", "%"},
    // "&"
    {"\xEF\xB9\xA0", "&"}, {"\xEF\xBC\x86", "&"},
    // "("
    {"\xE2\x81\xBD", "("}, {"\xE2\x82\x8D", "("}, {"\xE2\x8C\xA0", "("}, {"\xEF\xB8\xB5", "("},
    {"\xEF\xB9\x99", "("}, {"\xEF\xBC\x88", "("},
    // ")"
    {"\xE2\x81\xBE", ")"}, {"\xE2\x82\x8E", ")"}, {"\xE2\x8C\xA1", ")"}, {"\xEF\xB8\xB6", ")"},
    {"\xEF\xB9\x9A", ")"}, {"\xEF\xBC\x89", ")"},
    // "*"
    {"\xE2\x88\x97", "*"}, {"\xEF\xB9\xA1", "*"}, {"\xEF\xBC\x8A", "*"},
    // "+"
    {"\xE2\x81\xBA", "+"}, {"\xE2\x82\x8A", "+"}, {"\xE2\x94\x90", "+"}, {"\xE2\x94\x94", "+"},
    {"\xE2\x94\x9C", "+"}, {"\xE2\x94\xA4", "+"}, {"\xE2\x94\xBC", "+"}, {"\xE2\x95\x93", "+"},
    {"\xE2\x95\x95", "+"}, {"\xE2\x95\x96", "+"}, {"\xE2\x95\x97", "+"}, {"\xE2\x95\x98", "+"},
    {"\xE2\x95\x99", "+"}, {"\xE2\x95\x9A", "+"}, {"\xE2\x95\xAA", "+"}, {"\xE2\x95\xAB", "+"},
    {"\xE2\x95\xAC", "+"}, {"\xE2\x99\x80", "+"}, {"\xC2\xB1", "+"}, {"\xEF\xAC\xA9", "+"},
    {"\xEF\xB9\xA2", "+"}, {"\xEF\xBC\x8B", "+"},
    // ","
    {"\xEF\xB9\x90", ","}, {"\xEF\xBC\x8C", ","}, {"\xEF\xBD\xA4", ","},
    // "-"
    {"\xE2\x94\x8C", "-"}, {"\xE2\x94\x98", "-"}, {"\xE2\x94\xB4", "-"}, {"\xE2\x95\x92", "-"},
    {"\xE2\x95\x94", "-"}, {"\xE2\x95\x9B", "-"}, {"\xE2\x95\x9C", "-"}, {"\xE2\x95\x9D", "-"},
    {"\xE2\x80\x90", "-"}, {"\xE2\x80\x91", "-"}, {"\xE2\x80\x93", "-"}, {"\xE2\x80\x94", "-"},
    {"\xE2\x86\x94", "-"}, {"\xE2\x88\x92", "-"}, {"\xE2\x88\x93", "-"}, {"\xE2\x94\x80", "-"},
    {"\xE2\x94\x82", "-"}, {"\xE2\x94\xAC", "-"}, {"\xE2\x95\xA4", "-"}, {"\xE2\x95\xA5", "-"},
    {"\xE2\x95\xA6", "-"}, {"\xE2\x95\xA7", "-"}, {"\xE2\x95\xA8", "-"}, {"\xE2\x95\xA9", "-"},
    {"\xE2\x96\x80", "-"}, {"\xE2\x96\x88", "-"}, {"\xE2\x96\x91", "-"}, {"\xE2\x96\x92", "-"},
    {"\xE2\x96\x93", "-"}, {"\xE2\x96\xAC", "-"}, {"\xC2\xAD", "-"}, {"\xEF\xB9\xA3", "-"},
    {"\xEF\xBC\x8D", "-"}, {"\xC2\xB7", "-"},
    // "."
    {"\xE2\x80\xA4", "."}, {"\xEF\xB9\x92", "."}, {"\xEF\xBC\x8E", "."}, {"\xE3\x80\x82", "."},
    {"\xEF\xBD\xA1", "."}, {"\xE0\xA5\xA4", "."}, {"\xE0\xA5\xA5", "."},
    // "/"
    {"\xE2\x81\x84", "/"}, {"\xE2\x88\x95", "/"}, {"\xEF\xBC\x8F", "/"},
    // ":"
    {"\xE2\x80\xA6", ":"}, {"\xE2\x88\xB6", ":"}, {"\xD6\x89", ":"}, {"\xEF\xB9\x95", ":"},
    {"\xEF\xBC\x9A", ":"},
    // ";"
    {"\xCD\xBE", ";"}, {"\xEF\xB9\x94", ";"}, {"\xEF\xBC\x9B", ";"},
    // "<"
    {"\xE2\x80\xB9", "<"}, {"\xE2\x86\x90", "<"}, {"\xE2\x8C\xA9", "<"}, {"\xE2\x97\x84", "<"},
    {"\xE3\x80\x88", "<"}, {"\xE3\x80\x8A", "<"}, {"\xC2\xAB", "<"}, {"\xEF\xB9\xA4", "<"},
    {"\xEF\xBC\x9C", "<"},
    // "="
    {"\xE2\x95\x90", "="}, {"\xE2\x80\x97", "="}, {"\xE2\x81\xBC", "="}, {"\xE2\x82\x8C", "="},
    {"\xE2\x89\xA1", "="}, {"\xE2\x89\xA4", "="}, {"\xE2\x89\xA5", "="}, {"\xEF\xB9\xA6", "="},
    {"\xEF\xBC\x9D", "="},
    // ">"
    {"\xE2\x80\xBA", ">"}, {"\xE2\x86\x92", ">"}, {"\xE2\x8C\xAA", ">"}, {"\xE2\x96\xBA", ">"},
    {"\xE2\x99\x82", ">"}, {"\xE3\x80\x89", ">"}, {"\xE3\x80\x8B", ">"}, {"\xC2\xBB", ">"},
    {"\xEF\xB9\xA5", ">"}, {"\xEF\xBC\x9E", ">"},
    // "?"
    {"\xC2\xBF", "?"}, {"\xE2\x80\xBD", "?"}, {"\xEF\xB9\x96", "?"}, {"\xEF\xBC\x9F", "?"},
    // "@"
    {"\xEF\xB9\xAB", "@"}, {"\xEF\xBC\xA0", "@"},
    // "["
    {"\xE3\x80\x9A", "["}, {"\xEF\xBC\xBB", "["},
    // backslash
    {"\xE2\x88\x96", "\\"}, {"\xEF\xB9\xA8", "\\"}, {"\xEF\xBC\xBC", "\\"},
    // "]"
    {"\xE3\x80\x9B", "]"}, {"\xEF\xBC\xBD", "]"},
    // "^"
    {"\xE2\x86\x91", "^"}, {"\xE2\x8C\x83", "^"}, {"\xE2\x96\xB2", "^"}, {"\xCB\x84", "^"},
    {"\xCB\x86", "^"}, {"\xCB\x87", "^"}, {"\xCB\x98", "^"}, {"\xCC\x82", "^"},
    {"\xEF\xBC\xBE", "^"},
    // "_"
    {"\xE2\x96\x84", "_"}, {"\xCB\x8D", "_"}, {"\xE3\x83\xBC", "_"}, {"\xCC\xB1", "_"},
    {"\xCC\xB2", "_"}, {"\xEF\xB8\xB3", "_"}, {"\xEF\xB8\xB4", "_"}, {"\xEF\xB9\x8D", "_"},
    {"\xEF\xB9\x8E", "_"}, {"\xEF\xB9\x8F", "_"}, {"\xEF\xBC\xBF", "_"},
    // "{"
    {"\xEF\xB8\xB7", "{"}, {"\xEF\xB9\x9B", "{"}, {"\xEF\xBD\x9B", "{"},
    // "|"
    {"\xC7\x80", "|"}, {"\xE2\x86\x95", "|"}, {"\xE2\x86\xA8", "|"}, {"\xE2\x88\xA3", "|"},
    {"\xE2\x9D\x98", "|"}, {"\xC2\xA6", "|"}, {"\xEF\xBD\x9C", "|"},
    // "}"
    {"\xEF\xB8\xB8", "}"}, {"\xEF\xB9\x9C", "}"}, {"\xEF\xBD\x9D", "}"},
    // "~"
    {"\xE2\x80\xBE", "~"}, {"\xE2\x88\xBC", "~"}, {"\xCB\x9C", "~"}, {"\xCC\x83", "~"},
    {"\xEF\xBD\x9E", "~"},
    // ""
    {"\xEF\xBB\xBF", ""},
    // two byte-order marks read as bytes
    {"\xFF\xFE", ""}, {"\xFE\xFF", ""},
};

// Gives access to the one map of the process. It is allocated on the heap and not deleted, so
// views of its values stay valid until the process ends, even while other static objects are being
// destroyed.
const absl::flat_hash_map<std::string, std::string>& Map() {
  // The language runs this initialiser once, even when several threads arrive together; the others
  // wait until the map is complete and so cannot see it half filled.
  static const auto* map = [] {
    auto* m = new absl::flat_hash_map<std::string, std::string>();
    // With each key listed once the order of the table has no effect. Should a key be listed
    // twice, the later row would win without notice. Keys and values are read as C strings, so a
    // zero byte inside one would cut it short.
    for (const auto& [key, value] : kPunctuationMap) m->insert_or_assign(key, value);
    // Stands inside the initialiser, so it is logged when the map is built and not on each lookup.
    LX_LOG(INFO) << "Initialized punctuation mapper";
    return m;
  }();
  // Returned as const and not changed after it is built, which lets threads look things up at the
  // same time without a lock.
  return *map;
}

}  // namespace

// The result points either into the caller's buffer or into the shared map. Callers must therefore
// keep the buffer behind s alive as long as they use the result, because they cannot tell which of
// the two they got. The bytes C7 83 come back as "!", while the letter "a" comes back as the very
// view passed in.
std::string_view PunctuationMapper::MapPunctuation(std::string_view s) {
  const auto& map = Map();
  // Looks up by view, so no temporary string is made per character. The whole argument has to
  // equal a key: a listed character followed by anything else is not found, so callers pass one
  // character at a time.
  auto it = map.find(lexora::AsAbsl(s));
  if (it == map.end()) return s;
  return it->second;
}

}  // namespace translate::sentence_splitter
