// Hooks through which the interpreter reports the start and end of each operator.
#ifndef LEXORA_TFLITE_PROFILER_H_
#define LEXORA_TFLITE_PROFILER_H_

#include <cstdint>

namespace tflite {

class Profiler {
 public:
  enum class EventType {
    DEFAULT = 1,
    OPERATOR_INVOKE_EVENT = 2,
    DELEGATE_OPERATOR_INVOKE_EVENT = 4,
    GENERAL_RUNTIME_INSTRUMENTATION_EVENT = 8,
    TELEMETRY_EVENT = 16,
  };

  virtual ~Profiler() = default;

  // Called before an event; the returned handle is passed to EndEvent. For operator
  // events, metadata1 is the node index and metadata2 the subgraph index.
  virtual uint32_t BeginEvent(const char* tag, EventType event_type, int64_t event_metadata1,
                              int64_t event_metadata2) = 0;
  virtual void EndEvent(uint32_t event_handle) = 0;
};

namespace profiling {

// A profiler that records nothing.
class NoopProfiler : public Profiler {
 public:
  uint32_t BeginEvent(const char*, EventType, int64_t, int64_t) override { return 0; }
  void EndEvent(uint32_t) override {}
};

}  // namespace profiling
}  // namespace tflite

#endif  // LEXORA_TFLITE_PROFILER_H_
