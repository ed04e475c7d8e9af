# Run by lexora_proto_encode: protoc reads the text form on standard input and writes the
# wire form on standard output.
execute_process(
  COMMAND ${PROTOC} --encode=${MESSAGE} -I ${ROOT} ${PROTO}
  INPUT_FILE ${SOURCE}
  OUTPUT_FILE ${OUTPUT}.tmp
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "protoc --encode=${MESSAGE} failed on ${SOURCE}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
