// What the whole-road fuzzer of written schemes and its seeds share: the small schemes
// it starts from, and the road a package's scheme takes through a content provider.
#ifndef LEXORA_TOOLS_INPUT_SCHEME_WRITER_INPUT_SCHEME_FUZZING_H_
#define LEXORA_TOOLS_INPUT_SCHEME_WRITER_INPUT_SCHEME_FUZZING_H_

#include <string>
#include <utility>
#include <vector>

namespace lexora::tools::input_scheme_writer::fuzzing {

struct Scheme {
  std::string source;  // "ko" or "zh"
  // (file name, bytes): the data scheme, the setting scheme, the token dictionary and the
  // word dictionary, in that order.
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> words;  // what is romanised
};

// The scheme the writer makes from a few words, written once per process.
const Scheme& SmallScheme(bool chinese);

// The best answers for the scheme's words, with file `replaced` holding `bytes`; none when
// the load fails.
std::vector<std::string> RomaniseThroughProvider(const Scheme& scheme, size_t replaced,
                                                 std::string bytes);

}  // namespace lexora::tools::input_scheme_writer::fuzzing

#endif  // LEXORA_TOOLS_INPUT_SCHEME_WRITER_INPUT_SCHEME_FUZZING_H_
