/*
 * Lookups here are answered from two constant tables, and compile-time checks guard their sizes
 * and the numbering of the second. A data type number indexes the first table, which yields either
 * a fixed model type name or the place to read one from; for a whole entry, that result is then
 * resolved to the table's text or the entry's own. The second table has one row per sub-message
 * field of a setting scheme, each with a function that fetches the field. Callers walk it in
 * order, search it by setting type, or turn a field number into a type by arithmetic that skips
 * the table. Nothing is built at run time, so the functions can be called in any order.
 */
#include "i18n/input/engine/formats/scheme_tables.h"

#include <array>
#include <cstddef>
#include <iterator>

namespace z18a_vuvir::engine::hmm {
namespace {

using google::protobuf::MessageLite;
using proto::SettingScheme;
using Source = ModelTypeNameSource;

// Keeps only a view of the text, so the argument must have static storage. The rows below pass
// string literals or the shared constants, which satisfy this.
constexpr ModelTypeName Fixed(std::string_view name) { return {Source::kFixed, name}; }
// This and the next two values leave the name empty. ModelTypeNameOf relies on that: it returns
// the empty name as it is for types without a model and for types named by their bytes.
constexpr ModelTypeName kNoModel{Source::kNone, {}};
// Used for types 4, 5, 34 and 41. The table cannot name their models, because the name differs
// with the data that is loaded.
constexpr ModelTypeName kFromHeader{Source::kTypeNameHeader, {}};
// Used for type 35 alone, the one case in which ModelTypeNameOf reads the entry's own text instead
// of the table.
constexpr ModelTypeName kFromField{Source::kTypeNameField, {}};

// Names shared by more than one data type.
constexpr std::string_view kStaticDictionary = "StaticDictionary";
// Types 2 and 3 both give this name, so a name cannot be mapped back to a single data type.
constexpr std::string_view kDoubleTrieUserDictionary = "DoubleTrieUserDictionary";
// Shared by types 23 and 24, the user and the optional dictionary, in the same way as the
// double-trie name above.
constexpr std::string_view kSingleTrieUserDictionary = "SingleTrieUserDictionary";

// Indexed by data type.
constexpr ModelTypeName kModelTypeNames[] = {
    kNoModel,                                    // UNKNOWN_DATA_TYPE
    Fixed(kStaticDictionary),                    // STATIC_DICTIONARY_DATA
    Fixed(kDoubleTrieUserDictionary),            // USER_DICTIONARY_DATA
    Fixed(kDoubleTrieUserDictionary),            // OPTIONAL_DICTIONARY_DATA
    kFromHeader,                                 // TOKEN_DICTIONARY_DATA
    kFromHeader,                                 // TOKEN_EXPANDER_DICTIONARY_DATA
    kNoModel,                                    // DEPRECATED_BINARY_SEARCH_BIGRAM_...
    Fixed("TrigramModel"),                       // FIXTABLE_TRIGRAM_MODEL_DATA
    Fixed("FixtableNgramModel"),                 // FIXTABLE_NGRAM_MODEL_DATA
    Fixed("ComposedNGramModelReader"),           // COMPOSED_NGRAM_MODEL_DATA
    Fixed("rail"),                               // RAIL_TWIDDLER_DATA
    Fixed("LSAModel"),                           // LSA_MODEL_DATA
    Fixed("LDAModel"),                           // LDA_MODEL_DATA
    Fixed("TNGModel"),                           // TNG_MODEL_DATA
    Fixed("Context"),                            // CONTEXT_DATA
    Fixed(kStaticDictionary),                    // CONTEXT_ID_DICTIONARY_DATA
    Fixed("LetterNgramModel"),                   // LETTER_NGRAM_MODEL_DATA
    Fixed("PhoneticMappings"),                   // PHONETIC_MAPPINGS_DATA
    Fixed("DoubleLevelLanguageModel"),           // DOUBLE_LEVEL_LANGUAGE_MODEL
    Fixed("ConstFstNgramModel"),                 // CONST_FST_NGRAM_MODEL
    Fixed("ConstFst32NgramModel"),               // CONST_FST_32_NGRAM_MODEL
    Fixed("VectorFstNgramModel"),                // VECTOR_FST_NGRAM_MODEL
    Fixed("SingleTrieStaticDictionary"),         // SINGLE_TRIE_STATIC_DICTIONARY_DATA
    Fixed(kSingleTrieUserDictionary),            // SINGLE_TRIE_USER_DICTIONARY_DATA
    Fixed(kSingleTrieUserDictionary),            // SINGLE_TRIE_OPTIONAL_DICTIONARY_DATA
    Fixed("EncodedSingleTrieStaticDictionary"),  // ENCODED_SINGLE_TRIE_STATIC_...
    Fixed("ArrayBigramModel"),                   // ARRAY_BIGRAM_MODEL_DATA
    Fixed("ClassNGramModel"),                    // CLASS_NGRAM_MODEL
    Fixed("WordIDTable"),                        // WORD_ID_TABLE_DATA
    Fixed("SimpleBigramModel"),                  // SIMPLE_BINARY_SEARCH_BIGRAM_MODEL_DATA
    Fixed("Louds8NgramModel"),                   // LOUDS_8_NGRAM_MODEL_DATA
    Fixed("Louds16NgramModel"),                  // LOUDS_16_NGRAM_MODEL_DATA
    Fixed("CompactLoudsNgramModel"),             // COMPACT_LOUDS_NGRAM_MODEL_DATA
    Fixed("TensorFlowLstmModel"),                // LSTM_MODEL_DATA
    kFromHeader,                                 // AUTOMATIC_DATA_TYPE
    kFromField,                                  // SPECIFIED_TYPE_NAME
    Fixed("TensorFlowLstmLM"),                   // LSTM_LANGUAGE_MODEL_DATA
    Fixed("TFPieLstmLM"),                        // LSTM_LANGUAGE_MODEL_DATA_PIE
    Fixed("LoudsReverse8NgramModel"),            // LOUDS_REVERSE_8_NGRAM_MODEL_DATA
    Fixed("LoudsReverse16NgramModel"),           // LOUDS_REVERSE_16_NGRAM_MODEL_DATA
    Fixed("CompactLoudsReverseNgramModel"),      // COMPACT_LOUDS_REVERSE_NGRAM_MODEL_DATA
    kFromHeader,                                 // POLYPHONE_DICTIONARY_DATA
    Fixed("TFLiteLstmLM"),                       // LSTM_LANGUAGE_MODEL_DATA_TFLITE
    Fixed("CharIDTable"),                        // CHAR_ID_TABLE_DATA
};
// Stops the build when the enum's highest value moves and the table does not follow, which would
// shift the end of valid indexes past the last row. Only the length is checked: two swapped rows
// would still compile, so a new row must go at the index equal to its enum value.
static_assert(std::size(kModelTypeNames) == proto::DataType_ARRAYSIZE);

// Finds the sub-message of one scheme field through its generated accessors.
template <bool (SettingScheme::*kHas)() const, auto kGet>
const MessageLite* Find(const SettingScheme& scheme) {
  // The presence test is what makes null mean "absent": a protobuf getter for an unset sub-message
  // returns a default instance, whose address is never null. The pointer refers into the scheme
  // without a copy, so it is valid only while the scheme lives and the field is not cleared or
  // replaced.
  return (scheme.*kHas)() ? &(scheme.*kGet)() : nullptr;
}

// The row order is part of the contract, since SettingWalkOrder hands it out unchanged, and it is
// not the field order: type 34 (field 16) comes right after type 22 (field 4). Each row states
// type and field number separately, which lets the check below compare them. The has and get
// accessors of a row must belong to the field it names; the compile-time check does not look at
// them.
constexpr SchemeSetting kWalkOrder[] = {
    {proto::TOKEN_DICTIONARY_DATA_SETTING, SettingScheme::kTokenDictionaryDataSettingFieldNumber,
     &Find<&SettingScheme::has_token_dictionary_data_setting,
           &SettingScheme::token_dictionary_data_setting>},
    {proto::TOKEN_EXPANDER_DATA_SETTING, SettingScheme::kTokenExpanderDataSettingFieldNumber,
     &Find<&SettingScheme::has_token_expander_data_setting,
           &SettingScheme::token_expander_data_setting>},
    {proto::DECODING_DICTIONARY_DATA_SETTING,
     SettingScheme::kDecodingDictionaryDataSettingFieldNumber,
     &Find<&SettingScheme::has_decoding_dictionary_data_setting,
           &SettingScheme::decoding_dictionary_data_setting>},
    {proto::EMOJI_DICTIONARY_DATA_SETTING, SettingScheme::kEmojiDictionaryDataSettingFieldNumber,
     &Find<&SettingScheme::has_emoji_dictionary_data_setting,
           &SettingScheme::emoji_dictionary_data_setting>},
    {proto::ANNOTATION_DICTIONARY_DATA_SETTING,
     SettingScheme::kAnnotationDictionaryDataSettingFieldNumber,
     &Find<&SettingScheme::has_annotation_dictionary_data_setting,
           &SettingScheme::annotation_dictionary_data_setting>},
    {proto::PREDICTION_DICTIONARY_DATA_SETTING,
     SettingScheme::kPredictionDictionaryDataSettingFieldNumber,
     &Find<&SettingScheme::has_prediction_dictionary_data_setting,
           &SettingScheme::prediction_dictionary_data_setting>},
    {proto::LANGUAGE_MODEL_DATA_SETTING, SettingScheme::kLanguageModelDataSettingFieldNumber,
     &Find<&SettingScheme::has_language_model_data_setting,
           &SettingScheme::language_model_data_setting>},
    {proto::PREDICTION_LSTM_MODEL_DATA_SETTING,
     SettingScheme::kPredictionLstmModelDataSettingFieldNumber,
     &Find<&SettingScheme::has_prediction_lstm_model_data_setting,
           &SettingScheme::prediction_lstm_model_data_setting>},
    {proto::RERANK_LSTM_MODEL_DATA_SETTING, SettingScheme::kRerankLstmModelDataSettingFieldNumber,
     &Find<&SettingScheme::has_rerank_lstm_model_data_setting,
           &SettingScheme::rerank_lstm_model_data_setting>},
    {proto::CONTEXT_MODEL_SETTING, SettingScheme::kContextModelSettingFieldNumber,
     &Find<&SettingScheme::has_context_model_setting, &SettingScheme::context_model_setting>},
    {proto::TWIDDLER_DATA_SETTING, SettingScheme::kTwiddlerDataSettingFieldNumber,
     &Find<&SettingScheme::has_twiddler_data_setting, &SettingScheme::twiddler_data_setting>},
    {proto::PHONETIC_MAPPINGS_SETTING, SettingScheme::kPhoneticMappingsSettingFieldNumber,
     &Find<&SettingScheme::has_phonetic_mappings_setting,
           &SettingScheme::phonetic_mappings_setting>},
    {proto::DECODER_SETTING, SettingScheme::kDecoderSettingFieldNumber,
     &Find<&SettingScheme::has_decoder_setting, &SettingScheme::decoder_setting>},
    {proto::PREDICTION_LANGUAGE_MODEL_DATA_SETTING,
     SettingScheme::kPredictionLanguageModelDataSettingFieldNumber,
     &Find<&SettingScheme::has_prediction_language_model_data_setting,
           &SettingScheme::prediction_language_model_data_setting>},
    {proto::PREDICTION_NGRAM_MODEL_DATA_SETTING,
     SettingScheme::kPredictionNgramModelDataSettingFieldNumber,
     &Find<&SettingScheme::has_prediction_ngram_model_data_setting,
           &SettingScheme::prediction_ngram_model_data_setting>},
    {proto::TOKEN_LANGUAGE_MODEL_DATA_SETTING,
     SettingScheme::kTokenLanguageModelDataSettingFieldNumber,
     &Find<&SettingScheme::has_token_language_model_data_setting,
           &SettingScheme::token_language_model_data_setting>},
    {proto::GENERATION_MODEL_SETTING, SettingScheme::kGenerationModelSettingFieldNumber,
     &Find<&SettingScheme::has_generation_model_setting, &SettingScheme::generation_model_setting>},
    {proto::MUTABLE_DICTIONARY_ACCESSOR_SETTING,
     SettingScheme::kMutableDictionaryAccessorSettingFieldNumber,
     &Find<&SettingScheme::has_mutable_dictionary_accessor_setting,
           &SettingScheme::mutable_dictionary_accessor_setting>},
    {proto::FORWARD_TOKEN_DICTIONARY_DATA_SETTING,
     SettingScheme::kForwardTokenDictionaryDataSettingFieldNumber,
     &Find<&SettingScheme::has_forward_token_dictionary_data_setting,
           &SettingScheme::forward_token_dictionary_data_setting>},
    {proto::GESTURE_DECODER_SETTING, SettingScheme::kGestureDecoderSettingFieldNumber,
     &Find<&SettingScheme::has_gesture_decoder_setting, &SettingScheme::gesture_decoder_setting>},
    {proto::KEYBOARD_LAYOUT_SETTING, SettingScheme::kKeyboardLayoutSettingFieldNumber,
     &Find<&SettingScheme::has_keyboard_layout_setting, &SettingScheme::keyboard_layout_setting>},
    {proto::TOUCH_SPATIAL_DECODER_SETTING, SettingScheme::kTouchSpatialDecoderSettingFieldNumber,
     &Find<&SettingScheme::has_touch_spatial_decoder_setting,
           &SettingScheme::touch_spatial_decoder_setting>},
    {proto::GESTURE_LSTM_MODEL_DATA_SETTING, SettingScheme::kGestureLstmModelDataSettingFieldNumber,
     &Find<&SettingScheme::has_gesture_lstm_model_data_setting,
           &SettingScheme::gesture_lstm_model_data_setting>},
    {proto::STRING_INPUT_LSTM_MODEL_DATA_SETTING,
     SettingScheme::kStringInputLstmModelDataSettingFieldNumber,
     &Find<&SettingScheme::has_string_input_lstm_model_data_setting,
           &SettingScheme::string_input_lstm_model_data_setting>},
    {proto::SEQ2SEQ_INPUT_DECODER_SETTING, SettingScheme::kSeq2SeqInputDecoderSettingFieldNumber,
     &Find<&SettingScheme::has_seq2seq_input_decoder_setting,
           &SettingScheme::seq2seq_input_decoder_setting>},
    {proto::BLACKLIST_DATA_SETTING, SettingScheme::kBlacklistDataSettingFieldNumber,
     &Find<&SettingScheme::has_blacklist_data_setting, &SettingScheme::blacklist_data_setting>},
    {proto::VERSION_SETTING, SettingScheme::kVersionSettingFieldNumber,
     &Find<&SettingScheme::has_version_setting, &SettingScheme::version_setting>},
};

// Every sub-message field of the scheme is walked once, under the type its number gives.
constexpr int kSettingTypeOffset = 18;
// Field 1 holds the engine id, which is not a sub-message and has no setting type, so the range
// starts at 2. Fields 2 to 28 give types 20 to 46.
constexpr int kFirstSettingField = 2;
// Adding a sub-message field means raising this bound and adding a row together; changing only one
// of them fails the check below.
constexpr int kLastSettingField = 28;

// Proves at compile time that the rows and the field range match one to one. FindSchemeSetting
// depends on it for unique types, and SettingTypeOfSchemeField for the fixed offset.
constexpr bool WalkOrderIsComplete() {
  // Indexed directly by field number, hence the extra element; slots 0 and 1 stay unused.
  std::array<bool, kLastSettingField + 1> seen{};
  for (const SchemeSetting& setting : kWalkOrder) {
    const int field = setting.field_number;
    // The range tests must come before the lookup in `seen`, because short-circuiting is what
    // keeps a bad field number from indexing outside the array. A field listed twice is rejected
    // here as well.
    if (field < kFirstSettingField || field > kLastSettingField || seen[field]) return false;
    // For example, field 27 must be paired with type 45, since 27 + 18 = 45.
    if (setting.type != field + kSettingTypeOffset) return false;
    seen[field] = true;
  }
  // The rows are known to be distinct and in range by now, so a matching count means that no field
  // is left out: 28 - 2 + 1 = 27 rows for 27 fields.
  return std::size(kWalkOrder) == kLastSettingField - kFirstSettingField + 1;
}
static_assert(WalkOrderIsComplete());

}  // namespace

ModelTypeName ModelTypeNameOfDataType(int data_type) {
  // This must run before the cast below, which would turn -1 into a huge index. Numbers past the
  // end, such as 44, also stop here and get the same answer as a type without a model.
  if (!proto::DataType_IsValid(data_type)) return kNoModel;
  return kModelTypeNames[static_cast<size_t>(data_type)];
}

// Goes through the data type first, so a `type_name` set on an entry of another type is ignored.
// Type 27 gives "ClassNGramModel" whatever the field holds.
std::string_view ModelTypeNameOf(const proto::DataInfo& info) {
  const ModelTypeName name = ModelTypeNameOfDataType(info.data_type());
  // This view points into `info`, so the caller must keep the entry alive and unchanged while
  // using it. Passing a temporary leaves the result dangling after the full expression.
  if (name.source == Source::kTypeNameField) return info.type_name();
  // Returning from the local `name` is fine, because its view refers to a string literal rather
  // than to the local itself.
  return name.name;
}

// The span covers static storage, so it and the addresses of its rows stay valid for the whole
// run.
std::span<const SchemeSetting> SettingWalkOrder() { return kWalkOrder; }

// A linear scan is used because the rows are in walk order, not sorted by type. The result points
// into the constant table and is not owned by the caller.
const SchemeSetting* FindSchemeSetting(int setting_type) {
  for (const SchemeSetting& setting : kWalkOrder) {
    // The first match is the only one: field numbers are distinct and each type is its field
    // number plus 18.
    if (setting.type == setting_type) return &setting;
  }
  // Type 19 ends up here although 19 - 18 = 1 is a field of the scheme, because the engine id has
  // no row.
  return nullptr;
}

proto::SettingType SettingTypeOfSchemeField(int field_number) {
  // Without this test the addition would make up types for other numbers, for instance 19 for
  // field 1 or 47 for field 29.
  if (field_number < kFirstSettingField || field_number > kLastSettingField) {
    return proto::UNKNOWN_SETTING_TYPE;
  }
  // The cast yields a real enumerator: within the range, the sum is the type of some row, as the
  // compile-time check has shown. Field 16 gives 34.
  return static_cast<proto::SettingType>(field_number + kSettingTypeOffset);
}

}  // namespace z18a_vuvir::engine::hmm
