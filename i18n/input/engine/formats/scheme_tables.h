// Constant tables that tie the schemes' enumerations to the rest of the engine:
// - the model type name under which the generic data-model creator makes the model of each
//   data type of a data scheme;
// - the setting type that each sub-message field of a setting scheme is stored under
//   (setting type = field number + 18), in the order in which the setting manager splits a
//   scheme.
//
// Thread safety: the tables are constant; every function may be called from any thread.
#ifndef LEXORA_I18N_INPUT_ENGINE_FORMATS_SCHEME_TABLES_H_
#define LEXORA_I18N_INPUT_ENGINE_FORMATS_SCHEME_TABLES_H_

#include <span>
#include <string_view>

#include "google/protobuf/message_lite.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/formats/setting_scheme.pb.h"

namespace z18a_vuvir::engine::hmm {

// Where the model type name of a data type comes from.
enum class ModelTypeNameSource {
  // No model is made for the type (unknown, deprecated, or not a valid number).
  kNone,
  // The fixed name of the table.
  kFixed,
  // The type-name header at the start of the model's bytes.
  kTypeNameHeader,
  // The entry's `type_name` field.
  kTypeNameField,
};

struct ModelTypeName {
  ModelTypeNameSource source = ModelTypeNameSource::kNone;
  // Set only when `source` is kFixed.
  std::string_view name;
};

// The model type name of a data type; kNone for a number that is not a `DataType`.
ModelTypeName ModelTypeNameOfDataType(int data_type);

// The model type name of one data-scheme entry: the fixed name of its type, or its
// `type_name` for SPECIFIED_TYPE_NAME. Empty when the name comes from the model's bytes or
// when the type makes no model; `ModelTypeNameOfDataType` tells these apart. The result
// views the table or `info`.
std::string_view ModelTypeNameOf(const proto::DataInfo& info);

// One setting type and the setting-scheme field that carries it.
struct SchemeSetting {
  proto::SettingType type;
  int field_number;
  // The field's sub-message when the scheme holds it, else null.
  const google::protobuf::MessageLite* (*find)(const proto::SettingScheme& scheme);
};

// The 27 setting types of a scheme in the order in which a scheme is split: 20, 21, 22, 34,
// 45, 23, 24, 35, 44, 25, 26, 27, 28, 29, 46, 43, 30, 31, 32, 33, 37, 38, 36, 39, 40, 41, 42.
std::span<const SchemeSetting> SettingWalkOrder();

// The entry of a setting type; null for a type that no scheme field carries (0 or invalid).
const SchemeSetting* FindSchemeSetting(int setting_type);

// The setting type of a setting-scheme field; UNKNOWN_SETTING_TYPE for field 1 (the engine
// id) and for numbers that are not fields of the scheme.
proto::SettingType SettingTypeOfSchemeField(int field_number);

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_FORMATS_SCHEME_TABLES_H_
