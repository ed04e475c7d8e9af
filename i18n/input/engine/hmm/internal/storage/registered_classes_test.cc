// Every name the input engine registers, created through its own registry: the class it
// gives, the aliases that reach it, and the names that must reach nothing.
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/corrector/correction_model.h"
#include "i18n/input/engine/hmm/internal/corrector/korean_correction_model.h"
#include "i18n/input/engine/hmm/internal/corrector/latin_correction_model.h"
#include "i18n/input/engine/hmm/internal/corrector/pinyin_correction_model.h"
#include "i18n/input/engine/hmm/internal/decoder/bfs_token_decoder.h"
#include "i18n/input/engine/hmm/internal/decoder/korean_sm_bfs_token_decoder.h"
#include "i18n/input/engine/hmm/internal/decoder/korean_sm_token_dictionary.h"
#include "i18n/input/engine/hmm/internal/decoder/token_decoder.h"
#include "i18n/input/engine/hmm/internal/storage/annotation_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/array_bigram_model_reader.h"
#include "i18n/input/engine/hmm/internal/storage/bigram_model_reader.h"
#include "i18n/input/engine/hmm/internal/storage/bloom_filter_blacklist.h"
#include "i18n/input/engine/hmm/internal/storage/class_ngram_model_reader.h"
#include "i18n/input/engine/hmm/internal/storage/composed_ngram_model_reader.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/dictionary_builder.h"
#include "i18n/input/engine/hmm/internal/storage/direct_token_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/double_level_language_model_reader.h"
#include "i18n/input/engine/hmm/internal/storage/encoded_single_trie_static_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/forward_token_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/generic_data_model_creator.h"
#include "i18n/input/engine/hmm/internal/storage/input_normalizer_interface.h"
#include "i18n/input/engine/hmm/internal/storage/korean_pronunciation_generator.h"
#include "i18n/input/engine/hmm/internal/storage/korean_token_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/louds_ngram_model_reader.h"
#include "i18n/input/engine/hmm/internal/storage/louds_reverse_ngram_model_reader.h"
#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/mutable_dictionary_builder.h"
#include "i18n/input/engine/hmm/internal/storage/polyphone_word_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/registerer_model_factory.h"
#include "i18n/input/engine/hmm/internal/storage/simple_mapping_token_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/single_trie_mutable_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/single_trie_static_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/single_trie_static_dictionary_builder.h"
#include "i18n/input/engine/hmm/internal/storage/static_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/static_dictionary_builder.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/token_encoding.h"
#include "i18n/input/engine/hmm/internal/storage/token_expander.h"
#include "i18n/input/engine/hmm/internal/storage/user_dictionary.h"
#include "i18n/input/engine/hmm/internal/storage/word_id_table.h"
#include "i18n/input/engine/lib/mmap.h"

namespace z18a_vuvir::engine::hmm {
namespace {

// std::type_index has no default constructor, so an entry can't be made without naming its class.
struct Name {
  std::string name;
  std::type_index type;  // the exact class the name creates
};

// The class is checked by the compiler and the name only at run time: a class that is renamed
// breaks the build, while a changed registration breaks a test.
template <typename T>
Name Of(std::string name) {
  return {std::move(name), std::type_index(typeid(T))};
}

// The class of a created object, or of nothing (void) when the registry made none.
template <typename Interface>
std::type_index TypeOf(const std::unique_ptr<Interface>& object) {
  // For a polymorphic object typeid gives the dynamic class, so a subclass of the expected class
  // does not match. The null test has to come first, since typeid on a dereferenced null pointer
  // of such a type throws std::bad_typeid. No created object can have the type void, so that
  // result can't be mistaken for a class.
  return object == nullptr ? std::type_index(typeid(void)) : std::type_index(typeid(*object));
}

// Keys first, then aliases.
const std::vector<Name>& DataModelNames() {
  // Built on the first call and never deleted, so the references handed out stay valid until the
  // process ends. The order carries meaning: the position of an entry decides whether it is
  // treated as a key or an alias.
  static const auto* names = new std::vector<Name>{
      Of<BasePolyphoneWordDictionary>("BasePolyphoneWordDictionary"),
      Of<BloomFilterBlacklist>("BloomFilterBlacklist"),
      Of<WordIDTable>("WordIDTable"),
      Of<AnnotationDictionary>("AnnotationDictionary"),
      Of<KoreanSMTokenDictionary>("KoreanSMTokenDictionary"),
      Of<DirectMappingTokenExpander>("DirectMappingTokenExpander"),
      Of<InMemoryTokenExpander>("InMemoryTokenExpander"),
      Of<DoubleTrieUserDictionary>("DoubleTrieUserDictionary"),
      Of<SingleTrieUserDictionary>("SingleTrieUserDictionary"),
      Of<DirectTokenDictionary>("DirectTokenDictionary"),
      Of<ForwardTokenDictionary>("ForwardTokenDictionary"),
      Of<KoreanTokenDictionary>("KoreanTokenDictionary"),
      Of<SimpleMappingTokenDictionary>("SimpleMappingTokenDictionary"),
      Of<TokenDictionary>("TokenDictionary"),
      Of<EncodedSingleTrieStaticDictionary>("EncodedSingleTrieStaticDictionary"),
      Of<MutableDictionary>("MutableDictionary"),
      Of<SingleTrieMutableDictionary>("SingleTrieMutableDictionary"),
      Of<SingleTrieStaticDictionary>("SingleTrieStaticDictionary"),
      Of<StaticDictionary>("StaticDictionary"),
      Of<ArrayBigramModelReader>("ArrayBigramModelReader"),
      Of<DoubleLevelLanguageModelReader>("DoubleLevelLanguageModelReader"),
      Of<Louds8NgramModelReader>("Louds8NgramModelReader"),
      Of<Louds16NgramModelReader>("Louds16NgramModelReader"),
      Of<CompactLoudsNgramModelReader>("CompactLoudsNgramModelReader"),
      Of<LoudsReverse8NgramModelReader>("LoudsReverse8NgramModelReader"),
      Of<LoudsReverse16NgramModelReader>("LoudsReverse16NgramModelReader"),
      Of<CompactLoudsReverseNgramModelReader>("CompactLoudsReverseNgramModelReader"),
      Of<ComposedNGramModelReader>("ComposedNGramModelReader"),
      Of<ClassNGramModelReader>("ClassNGramModelReader"),
      Of<BigramModelReader>("BigramModelReader"),
      Of<ClassBigramModelReader>("ClassBigramModelReader"),
      // Aliases.
      Of<BloomFilterBlacklist>("PostprocesseTable"),
      Of<TokenDictionary>("TrieTokenDictionary"),
      Of<ArrayBigramModelReader>("ArrayBigramModel"),
      Of<DoubleLevelLanguageModelReader>("DoubleLevelLanguageModel"),
      Of<Louds8NgramModelReader>("Louds8NgramModel"),
      Of<Louds16NgramModelReader>("Louds16NgramModel"),
      Of<CompactLoudsNgramModelReader>("CompactLoudsNgramModel"),
      Of<LoudsReverse8NgramModelReader>("LoudsReverse8NgramModel"),
      Of<LoudsReverse16NgramModelReader>("LoudsReverse16NgramModel"),
      Of<CompactLoudsReverseNgramModelReader>("CompactLoudsReverseNgramModel"),
      Of<ClassNGramModelReader>("ClassNGramModel"),
      Of<BigramModelReader>("BigramModel"),
      Of<BigramModelReader>("SimpleBigramModel"),
      Of<ClassBigramModelReader>("ClassBigramModel"),
  };
  return *names;
}

// The number of entries before the aliases, indexes 0 to 30. A new key goes above the aliases and
// raises this by one. If it stayed at 31 after such an insertion, ClassBigramModelReader would
// slide to index 31, count as an alias and be missing from the expected keys, and the comparison
// would fail.
constexpr size_t kDataModelKeys = 31;

// Each name, key or alias, must pass the factory's validity check and also create its exact class,
// which keeps the two lookups in agreement.
TEST(RegisteredClassesTest, DataModelNamesCreateTheirClasses) {
  const DataModelInterfaceRegisterer& registry = DataModelInterfaceRegisterer::Global();
  std::set<std::string> keys;
  for (size_t i = 0; i < DataModelNames().size(); ++i) {
    const Name& entry = DataModelNames()[i];
    // The trace adds the name to a failure inside the loop, where the line number alone would not
    // tell which entry failed.
    SCOPED_TRACE(entry.name);
    EXPECT_TRUE(storage_utils::DataModelFactory::IsValidTypeName(entry.name));
    // The created object is a temporary that dies at the end of this statement; only its type is
    // compared.
    EXPECT_EQ(TypeOf(registry.Create(entry.name)), entry.type);
    // Aliases create objects but are not expected in Keys(), so they stay out of the set.
    if (i < kDataModelKeys) keys.insert(entry.name);
  }
  // Nothing else is a data model: no LSTM model, no character id table.
  const std::vector<std::string> registered = registry.Keys();
  // Comparing as sets ignores the order of the keys and works in both directions: a listed key
  // that is not registered fails, and so does a registered key that is not listed.
  EXPECT_EQ(std::set<std::string>(registered.begin(), registered.end()), keys);
}

// The names fall into groups: classes that belong to other registries, such as TokenDecoder; near
// misses of the alias PostprocesseTable, which show that the lookup is exact and case-sensitive;
// models with no class here; and ComposedNGramModel, because ComposedNGramModelReader has no short
// alias, unlike ClassNGramModelReader.
TEST(RegisteredClassesTest, NamesThatCreateNoDataModel) {
  for (const char* name :
       {"KoreanCorrectionModel", "TokenDecoder", "KoreanPronunciationGenerator",
        "StaticDictionaryBuilder", "MutableDictionaryBuilder", "GenericDataModelCreator",
        "UnicodeBlockEncoding", "PostprocessTable", "PostprocesseTables", "postprocessetable",
        "CharIDTable", "LstmModel", "PredictionLstmModel", "RerankLstmModel",
        "ComposedNGramModel", ""}) {
    SCOPED_TRACE(name);
    // Validity check and creation must both refuse the name. A name that passed the first but
    // created nothing would hand its caller a null pointer.
    EXPECT_FALSE(storage_utils::DataModelFactory::IsValidTypeName(name));
    EXPECT_EQ(DataModelInterfaceRegisterer::Global().Create(name), nullptr);
  }
  // The data types whose fixed type names have no class here.
  for (const auto& [type, name] : GenericDataModelCreator::TypeIdNameMap()) {
    // Picks the five data types whose mapped names must be invalid. Names of other types in the
    // map are passed over without any expectation, so adding a type to the map does not affect
    // this loop unless it is listed here.
    const bool lstm_or_char_ids =
        type == proto::LSTM_MODEL_DATA || type == proto::LSTM_LANGUAGE_MODEL_DATA ||
        type == proto::LSTM_LANGUAGE_MODEL_DATA_PIE ||
        type == proto::LSTM_LANGUAGE_MODEL_DATA_TFLITE || type == proto::CHAR_ID_TABLE_DATA;
    if (lstm_or_char_ids) {
      // The name is streamed into the message because this loop sets no trace.
      EXPECT_FALSE(storage_utils::DataModelFactory::IsValidTypeName(name)) << name;
    }
  }
  // The installer registry exists but holds no keys, so registering an installer means changing
  // this line too.
  EXPECT_TRUE(DataInstallerInterfaceRegisterer::Global().Keys().empty());
}

// The same string can mean different things in two registries: StaticDictionary creates a
// StaticDictionary among the data models and a StaticDictionaryBuilder here.
TEST(RegisteredClassesTest, BuilderNamesAreTheirOwn) {
  const DictionaryBuilderInterfaceRegisterer& registry =
      DictionaryBuilderInterfaceRegisterer::Global();
  // The first four entries are the keys and the last four their aliases; the index test in the
  // loop below relies on this split.
  const std::vector<Name> names = {
      Of<MutableDictionaryBuilder>("MutableDictionaryBuilder"),
      Of<SingleTrieMutableDictionaryBuilder>("SingleTrieMutableDictionaryBuilder"),
      Of<SingleTrieStaticDictionaryBuilder>("SingleTrieStaticDictionaryBuilder"),
      Of<StaticDictionaryBuilder>("StaticDictionaryBuilder"),
      // The dictionary names, aliases here and keys of the data-model registry.
      Of<MutableDictionaryBuilder>("MutableDictionary"),
      Of<SingleTrieMutableDictionaryBuilder>("SingleTrieMutableDictionary"),
      Of<SingleTrieStaticDictionaryBuilder>("SingleTrieStaticDictionary"),
      Of<StaticDictionaryBuilder>("StaticDictionary"),
  };
  std::set<std::string> keys;
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i].name);
    EXPECT_EQ(TypeOf(registry.Create(names[i].name)), names[i].type);
    // The 4 is the number of keys at the front of names, and must change together with that list.
    if (i < 4) keys.insert(names[i].name);
  }
  const std::vector<std::string> registered = registry.Keys();
  // As with the data models, the dictionary names used as aliases must not appear among the
  // registered keys.
  EXPECT_EQ(std::set<std::string>(registered.begin(), registered.end()), keys);
  // The factory takes the name of a dictionary, not of a builder, and must arrive at the same
  // class as the registry's alias.
  EXPECT_EQ(TypeOf(DictionaryBuilderFactory::CreateBuilderByDictionaryName("StaticDictionary")),
            std::type_index(typeid(StaticDictionaryBuilder)));
  // A name that is valid for data models does not imply a builder. This one is a data-model key,
  // and the next is a data-model alias of TokenDictionary; neither creates anything here.
  EXPECT_EQ(registry.Create("EncodedSingleTrieStaticDictionary"), nullptr);
  EXPECT_EQ(registry.Create("TrieTokenDictionary"), nullptr);
}

// These registries pass constructor arguments on, so each gets a small lambda that supplies them
// and reduces the result to its type. The objects are only created and destroyed, never run.
TEST(RegisteredClassesTest, NamesOfTheOtherInterfaces) {
  // These locals are declared ahead of the lambda that captures them by reference and outlive each
  // decoder it creates.
  InputLattice input;
  SeparatorManager separators;
  LatticeBestPathToEndRecorder first(8);
  LatticeBestPathToEndRecorder second(8);
  const proto::TokenDecoderSetting decoder_setting;
  const auto token_decoder = [&](const std::string& name) {
    return TypeOf(TokenDecoderBaseRegisterer::Global().Create(name, input, separators, &first,
                                                              &second, decoder_setting));
  };
  const auto correction_model = [](const std::string& name) {
    // The setting is a temporary that lives to the end of the full expression, so it is still
    // there while TypeOf inspects the model.
    return TypeOf(CorrectionModelRegisterer::Global().Create(name, proto::CorrectionModelSetting()));
  };
  const auto normalizer = [](const std::string& name) {
    return TypeOf(InputNormalizerInterfaceRegisterer::Global().Create(name));
  };
  const auto encoding = [](const std::string& name) {
    return TypeOf(TokenEncodingInterfaceRegisterer::Global().Create(name));
  };
  const auto creator = [](const std::string& name) {
    // The null second argument is enough here, because the creator is not asked to create any
    // data.
    return TypeOf(DataModelCreatorInterfaceRegisterer::Global().Create(name, nullptr));
  };
  // Unlike Name, a case carries the type already obtained, because the registries take different
  // arguments and can't share one creation call.
  struct Case {
    std::string name;
    std::type_index created;
    std::type_index actual;
  };
  // The same type that TypeOf returns for a null pointer, so the unknown decoder name is checked
  // like the other cases.
  const std::type_index none(typeid(void));
  // The objects are created while this list is being built, before the loop compares anything.
  // Each name appears twice, as the label and as the lambda's argument, and the two must match for
  // a failure message to be right.
  const std::vector<Case> cases = {
      {"TokenDecoder", typeid(TokenDecoder), token_decoder("TokenDecoder")},
      {"BFSTokenDecoder", typeid(BFSTokenDecoder), token_decoder("BFSTokenDecoder")},
      {"KoreanSMBFSTokenDecoder", typeid(KoreanSMBFSTokenDecoder),
       token_decoder("KoreanSMBFSTokenDecoder")},
      {"NoSuchDecoder", none, token_decoder("NoSuchDecoder")},
      {"KoreanCorrectionModel", typeid(KoreanCorrectionModel),
       correction_model("KoreanCorrectionModel")},
      {"LatinCorrectionModel", typeid(LatinCorrectionModel),
       correction_model("LatinCorrectionModel")},
      {"PinyinCorrectionModel", typeid(PinyinCorrectionModel),
       correction_model("PinyinCorrectionModel")},
      {"KoreanPronunciationGenerator", typeid(KoreanPronunciationGenerator),
       normalizer("KoreanPronunciationGenerator")},
      {"UnicodeBlockEncoding", typeid(UnicodeBlockEncoding), encoding("UnicodeBlockEncoding")},
      {"UnicodeBlock256Encoding", typeid(UnicodeBlock256Encoding),
       encoding("UnicodeBlock256Encoding")},
      {"GenericDataModelCreator", typeid(GenericDataModelCreator),
       creator("GenericDataModelCreator")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.created) << c.name;
  // Here the keys are compared as vectors, so their order and number count as well. The decoder
  // names below are expected in alphabetical order, not in the order of the cases above.
  const std::vector<std::string> normalizers = InputNormalizerInterfaceRegisterer::Global().Keys();
  EXPECT_EQ(normalizers, std::vector<std::string>{"KoreanPronunciationGenerator"});
  EXPECT_EQ(TokenDecoderBaseRegisterer::Global().Keys(),
            (std::vector<std::string>{"BFSTokenDecoder", "KoreanSMBFSTokenDecoder", "TokenDecoder"}));
}

TEST(RegisteredClassesTest, Constants) {
  // The two chunk sizes are pinned as literal numbers, so a change to either constant has to be
  // made here as well.
  EXPECT_EQ(WordIDTable::kSpecialWordIdChunkSize, 32u);
  EXPECT_EQ(WordIDTable::kSpecialWordIdChunkSizeWithNoClassIds, 24u);
  // kPageSize is checked against the page size that the running system reports, so the result
  // depends on the machine: a constant of 4096 would fail on a system with 16384-byte pages.
  EXPECT_EQ(kPageSize, ::sysconf(_SC_PAGESIZE));
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
