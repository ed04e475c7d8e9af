// Maps operator codes of a model to kernel registrations.
#ifndef LEXORA_TFLITE_OP_RESOLVER_H_
#define LEXORA_TFLITE_OP_RESOLVER_H_

#include <map>
#include <string>
#include <utility>

#include "tflite/common.h"
#include "tflite/schema/schema_generated.h"

namespace tflite {

// Finds the registration of a builtin or custom operator at a version. Implementations
// must be safe for concurrent lookups; returned registrations live as long as the resolver.
class OpResolver {
 public:
  virtual ~OpResolver() = default;
  virtual const TfLiteRegistration* FindOp(BuiltinOperator op, int version) const = 0;
  virtual const TfLiteRegistration* FindOp(const char* op, int version) const = 0;
};

// An OpResolver filled by registration. Registrations are copied in; adding is not safe
// concurrently with lookups.
class MutableOpResolver : public OpResolver {
 public:
  const TfLiteRegistration* FindOp(BuiltinOperator op, int version) const override;
  const TfLiteRegistration* FindOp(const char* op, int version) const override;

  void AddBuiltin(BuiltinOperator op, const TfLiteRegistration* registration, int version = 1);
  void AddBuiltin(BuiltinOperator op, const TfLiteRegistration* registration, int min_version,
                  int max_version);
  void AddCustom(const char* name, const TfLiteRegistration* registration, int version = 1);
  void AddCustom(const char* name, const TfLiteRegistration* registration, int min_version,
                 int max_version);
  // Adds every registration of other, replacing ones with the same code and version.
  void AddAll(const MutableOpResolver& other);

 private:
  // std::map keeps element addresses stable, so returned pointers survive later additions.
  std::map<std::pair<int, int>, TfLiteRegistration> builtins_;
  std::map<std::pair<std::string, int>, TfLiteRegistration> customs_;
};

}  // namespace tflite

#endif  // LEXORA_TFLITE_OP_RESOLVER_H_
