// Registration of the tensor-inference driver that the neural translator's models run on.
#ifndef LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_QNMTV2_TFLITE_DRIVER_REGISTER_H_
#define LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_QNMTV2_TFLITE_DRIVER_REGISTER_H_

namespace translating::offline::translator::qnmtv2 {

// Registers the "tflite" driver once per process; later calls return at once whatever
// thread count they pass.
void RegisterTfliteDriver(int tflite_kernel_threads);

}  // namespace translating::offline::translator::qnmtv2

#endif  // LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_QNMTV2_TFLITE_DRIVER_REGISTER_H_
