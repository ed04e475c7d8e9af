// libFuzzer target: key strings and token-dictionary settings from outside must never make
// the token dictionary manager, its merged iterators or the coding utilities read outside
// their data or return a partial token list. The first byte picks what the rest is: a key
// string decoded through the manager and through each dictionary, a serialised setting the
// manager reloads from, or tokens ('\n'-separated) pushed through both merged iterators.
// Build with -DLEXORA_BUILD_FUZZERS=ON and clang.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/input/engine/formats/dictionary_setting.pb.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"
#include "i18n/input/engine/hmm/internal/storage/token_coding_utils.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_manager.h"
#include "tools/input_model_writer/input_model_writer.h"

namespace {

namespace hmm = ::z18a_vuvir::engine::hmm;
namespace proto = ::z18a_vuvir::engine::hmm::proto;
namespace writer = ::lexora::tools::input_model_writer;

// The manager is built with this pair and UseSetting enrols under it; the two must agree for a
// setting to reach the manager.
constexpr char kEngine[] = "zh-en";
constexpr char kUser[] = "default_user";

// Member order matters: the manager keeps pointers to data and settings, so both are declared
// before it, and images comes first because the enrolled chunks point into its strings.
struct Fixture {
  // A deque keeps its elements in place as it grows; a vector would move the strings and leave
  // earlier chunks pointing at old bytes.
  std::deque<std::string> images;
  hmm::DataManager data;
  hmm::SettingManager settings;
  hmm::TokenDictionaryManager manager{&data, &settings, kEngine, kUser, false};
  std::string default_setting;
};

void Enroll(Fixture* f, const std::string& id, const hmm::TokenDictionaryInterface& dictionary) {
  // The fixture keeps the bytes the chunk points into.
  const std::string& bytes =
      f->images.emplace_back(writer::NameHeadedDictionaryImage(dictionary));
  const ::z18a_vuvir::engine::MemoryChunk chunk(
      new hmm::PointerWrapperMMap(bytes.data(), bytes.size()));
  // The fixture's own data must load, so a refusal here is an error in the target's setup, not a
  // finding about the input.
  if (!f->data.EnrollData(id, hmm::DataInfo(proto::TOKEN_DICTIONARY_DATA, chunk))) {
    std::abort();
  }
}

Fixture& Data() {
  // Built once and never deleted, so the last input's setting is still loaded when the next one
  // starts; that is why each branch begins with UseSetting.
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    Enroll(f, "syllables",
           *writer::BuildTrieTokenDictionary({{"gnohz", 1}, {"oug", 2}, {"a", 3}}, 1, 26, true));
    // Shares the source "oug" with the first trie under another category, language and code, so
    // one push can match in two dictionaries.
    Enroll(f, "half", *writer::BuildTrieTokenDictionary({{"oug", 7}}, 2, 16, true));
    Enroll(f, "hanzi", *writer::BuildDirectTokenDictionary({1, 16, 1, 1}, {{0x4E00, 0x5200}}));
    proto::TokenDictionaryDataSetting setting;
    for (const char* id : {"syllables", "half", "hanzi"}) setting.add_token_dictionary_id(id);
    // Options for one dictionary out of three take GetBFSIterator through both of its calls, with
    // options and without.
    proto::DictionaryIteratorOptions* options = setting.add_iterator_options();
    options->set_data_id("hanzi");
    options->set_field_2(true);
    f->default_setting = setting.SerializeAsString();
    return f;
  }();
  return *fixture;
}

void UseSetting(Fixture& f, const std::string& setting) {
  f.settings.EnrollSetting(kEngine, kUser, proto::TOKEN_DICTIONARY_DATA_SETTING, setting);
  // Text that does not parse leaves the manager empty, and its iterators are then null, which Walk
  // allows for.
  f.manager.RefreshData();
}

void Decode(const hmm::TokenDictionaryInterface* dictionary, std::string_view key) {
  std::vector<std::string> tokens;
  std::vector<int> languages;
  if (!hmm::token_coding_utils::DecodeTokensFromKeyString(dictionary, key, true, &tokens,
                                                          &languages)) {
    // A failed decode must leave both lists empty, and a successful one must give one language per
    // token.
    if (!tokens.empty() || !languages.empty()) std::abort();
  } else if (tokens.size() != languages.size()) {
    std::abort();
  }
}

void Walk(const hmm::TokenDictionaryManager& manager, const std::vector<std::string>& tokens) {
  if (hmm::TokenDictionaryIterator* it = manager.GetIterator()) {
    for (size_t i = 0; i < tokens.size(); ++i) {
      // Even turns push a source for any category, odd ones a target: turns 1, 3 and 5 use
      // categories 1, 0 and 2.
      const bool pushed = i % 2 == 0 ? it->PushSource(-1, 26, tokens[i])
                                     : it->PushTarget(i % 3, 26, tokens[i]);
      for (; pushed && !it->Done(); it->Next()) {
        hmm::TokenValue value;
        it->GetTokenValue(&value);
        it->GetScore();
        std::string text;
        manager.GetToken(value, &text);
      }
      // Pops and separators come at different intervals and their results are ignored, so the
      // levels drift out of step with the pushes.
      if (i % 4 == 3) it->Pop();
      if (i % 5 == 4) it->PushSeparator();
    }
    it->Destroy();
  }
  if (hmm::TokenDictionaryBFSIterator* it = manager.GetBFSIterator()) {
    std::vector<hmm::TokenValue> values;
    hmm::token_coding_utils::GetReversedTokenValuesFromTargetString(
        it, tokens.empty() ? "" : tokens[0], &values);
    for (size_t i = 0; i < tokens.size(); ++i) {
      hmm::TokenDictionaryBFSIterator::TokenDictBFSIteratorInput input;
      // Token i spans i to i + 1, so the inputs form a chain and PrepareEntries(i + 1) asks for
      // the entries ending where this token ends.
      input.from = static_cast<int32_t>(i);
      input.to = static_cast<int32_t>(i + 1);
      input.text = tokens[i];
      input.input_type = i % 3 == 0 ? hmm::TokenDictionaryBFSIterator::kTargetInput : 0;
      it->Add(input);
      it->PrepareEntries(static_cast<int>(i + 1));
      for (; !it->Done(); it->Next()) {
        uint64_t status = 0;
        ::z18a_vuvir::engine::lib::lattice::Range range;
        if (it->GetStatusId(&status)) it->GetPathRange(status, &range);
        // An id whose top bits name no sub-iterator.
        it->GetPathRange(status ^ (uint64_t{1} << 50), &range);
      }
    }
    it->Destroy();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first byte there is no branch to pick, and size - 1 would wrap around.
  if (size == 0) return 0;
  Fixture& f = Data();
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      UseSetting(f, f.default_setting);
      Decode(&f.manager, rest);
      for (const char* id : {"syllables", "half", "hanzi"}) {
        hmm::DataModelHandle handle(f.data.RefAndGetDataModel(id));
        // Asks the dictionary directly, without the manager's category filter and repeated passes.
        Decode(dynamic_cast<const hmm::TokenDictionaryInterface*>(handle->get()), rest);
      }
      break;
    case 1:
      UseSetting(f, rest);
      Walk(f.manager, {"gnohz", "中", "oug"});
      break;
    default: {
      UseSetting(f, f.default_setting);
      std::vector<std::string> tokens;
      size_t start = 0;
      // Runs one step past the end so that the last token needs no newline; an empty rest gives
      // one empty token.
      for (size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || rest[i] == '\n') {
          tokens.push_back(rest.substr(start, i - start));
          start = i + 1;
        }
      }
      Walk(f.manager, tokens);
      break;
    }
  }
  return 0;
}
