/*
 * Scans XML text tag by tag, without building a tree, and pairs the strings of two such scans.
 * ParseRegistry keeps one stack of open elements to check nesting and one of node and property
 * names, which joined with "/" gives a value its key. Attribute reads those names and Decoded
 * turns the value's raw text into characters. RegistryPackages then joins the maps of two
 * languages on component and path, so only strings found under the same keys on both sides meet.
 */
#include "tools/corpus/registry.h"

#include <cstdint>
#include <optional>

#include "absl/status/status.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/strings.h"
#include "unicode/utf8.h"

namespace lexora::corpus {
namespace {

// The value of attribute `name` in the text of a start tag, or nullopt.
std::optional<std::string_view> Attribute(std::string_view tag, std::string_view name) {
  // The leading space stops a match in the tail of a longer attribute name. For the tag value
  // xml:lang="de" the key has 11 characters and is found at 5, so the result runs from 16 up to
  // the quote at 18. The result is a view into `tag`, with entities left undecoded.
  const std::string key = absl::StrCat(" ", AsAbsl(name), "=\"");
  const size_t at = tag.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t start = at + key.size();
  const size_t end = tag.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return tag.substr(start, end - start);
}

// Text with its entities and character references decoded; nullopt for a reference that
// names no character.
std::optional<std::string> Decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const size_t end = text.find(';', i);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view name = text.substr(i + 1, end - i - 1);
    // The loop's ++i then steps past the semicolon.
    i = end;
    if (name == "amp") {
      out += '&';
    } else if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else if (name.size() > 1 && name[0] == '#') {
      uint32_t cp = 0;
      const bool hex = name[1] == 'x' || name[1] == 'X';
      // "&#x41;" gives the name "#x41" and parses "41" as hex, while "&#65;" parses "65" as
      // decimal; both yield "A".
      const bool ok = hex ? absl::SimpleHexAtoi(AsAbsl(name.substr(2)), &cp)
                          : absl::SimpleAtoi(AsAbsl(name.substr(1)), &cp);
      // U8_APPEND_UNSAFE checks nothing, so zero, surrogates and values past 0x10FFFF must be
      // refused before it. What passes needs at most the four bytes of the buffer.
      if (!ok || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
      char bytes[4];
      size_t length = 0;
      U8_APPEND_UNSAFE(bytes, length, cp);
      out.append(bytes, length);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

absl::StatusOr<RegistryStrings> ParseRegistry(std::string_view xml, std::string_view language) {
  RegistryStrings strings;
  std::string component;
  std::vector<std::string> path;  // node names, then the property's
  std::vector<std::string> open;  // element names, outermost first
  size_t at = 0;
  while ((at = xml.find('<', at)) != std::string_view::npos) {
    // Comments are skipped whole, since they may hold "<" and ">" that would otherwise be read as
    // tags.
    if (xml.substr(at, 4) == "<!--") {
      const size_t end = xml.find("-->", at);
      if (end == std::string_view::npos) return absl::InvalidArgumentError("unended comment");
      at = end + 3;
      continue;
    }
    const size_t end = xml.find('>', at);
    if (end == std::string_view::npos) return absl::InvalidArgumentError("unended tag");
    const std::string_view tag = xml.substr(at + 1, end - at - 1);
    at = end + 1;
    if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;
    if (tag[0] == '/') {
      const std::string_view name = tag.substr(1);
      if (open.empty() || open.back() != name) {
        return absl::InvalidArgumentError(absl::StrCat("</", AsAbsl(name), "> closes nothing"));
      }
      open.pop_back();
      // Only these two elements push a path step, so only they pop one.
      if ((name == "node" || name == "prop") && !path.empty()) path.pop_back();
      continue;
    }
    const bool empty = tag.back() == '/';
    const std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n/"));
    if (name == "oor:component-data") {
      component = absl::StrCat(AsAbsl(Attribute(tag, "oor:package").value_or("")), ".",
                               AsAbsl(Attribute(tag, "oor:name").value_or("")));
    } else if (name == "value" && !empty && Attribute(tag, "xml:lang") == language) {
      // A matching value is consumed here through its closing tag (8 characters) and so never
      // enters `open`. Values in other languages take the ordinary route below and are closed like
      // other elements.
      const size_t close = xml.find("</value>", at);
      if (close == std::string_view::npos) return absl::InvalidArgumentError("unended value");
      // Text that does not decode is left out without failing the file. A repeated path keeps the
      // last text.
      if (std::optional<std::string> text = Decoded(xml.substr(at, close - at))) {
        strings[component][absl::StrJoin(path, "/")] = *std::move(text);
      }
      at = close + 8;
      continue;
    }
    // A self-closing element has no closing tag to pop it, so it must not be pushed.
    if (empty) continue;
    open.emplace_back(name);
    if (name == "node" || name == "prop") {
      // A missing name still pushes an empty step, which keeps the pop at the closing tag
      // balanced.
      path.emplace_back(Attribute(tag, "oor:name").value_or(""));
    }
  }
  if (!open.empty()) {
    return absl::InvalidArgumentError(absl::StrCat("<", open.back(), "> unclosed"));
  }
  return strings;
}

std::vector<Package> RegistryPackages(const std::string& name, const RegistryStrings& x,
                                      const RegistryStrings& y,
                                      size_t dropped[kDropReasons]) {
  std::vector<Package> packages;
  for (const auto& [component, x_values] : x) {
    const auto other = y.find(component);
    // A component or path found on one side only is passed over and not counted in `dropped`.
    if (other == y.end()) continue;
    Package package{absl::StrCat(name, "/", component), {}};
    for (const auto& [path, x_text] : x_values) {
      const auto y_text = other->second.find(path);
      if (y_text == other->second.end()) continue;
      Drop why = Drop::kEmpty;
      std::optional<std::string> source, target;
      // The y side is tried only once the x side has passed, so a failing pair is counted once.
      if ((source = PlainText(x_text, &why)).has_value() &&
          (target = PlainText(y_text->second, &why)).has_value()) {
        package.pairs.push_back({*std::move(source), *std::move(target), name});
      } else {
        ++dropped[static_cast<size_t>(why)];
      }
    }
    if (!package.pairs.empty()) packages.push_back(std::move(package));
  }
  return packages;
}

}  // namespace lexora::corpus
