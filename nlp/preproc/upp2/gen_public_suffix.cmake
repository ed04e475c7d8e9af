# Writes the ICANN section of the Public Suffix List as a C++ constant: one rule per line,
# comments and blank lines dropped, each rule cut at its first white space. The text
# begins with an empty line, so that the set built from it holds the empty label, and
# ends with a line break.
#   cmake -DINPUT=<public_suffix_list.dat> -DOUTPUT=<file.cc> -P gen_public_suffix.cmake
file(STRINGS ${INPUT} lines ENCODING UTF-8)
set(in_section FALSE)
set(body "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "===BEGIN ICANN DOMAINS===")
    set(in_section TRUE)
    continue()
  endif()
  if(line MATCHES "===END ICANN DOMAINS===")
    set(in_section FALSE)
    break()
  endif()
  if(NOT in_section OR line MATCHES "^//")
    continue()
  endif()
  string(REGEX REPLACE "[ \t\r].*$" "" rule "${line}")
  if(rule STREQUAL "")
    continue()
  endif()
  string(REPLACE "\\" "\\\\" rule "${rule}")
  string(REPLACE "\"" "\\\"" rule "${rule}")
  string(APPEND body "    \"${rule}\\n\"\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no ICANN section in ${INPUT}")
endif()
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT} by gen_public_suffix.cmake; do not edit.\n"
  "#include \"nlp/preproc/upp2/public_suffix_data.h\"\n\n"
  "namespace nlp::universal_preprocessor {\n\n"
  "const char kIcannSuffixData[] =\n"
  "    \"\\n\"\n"
  "${body}"
  "    ;\n"
  "const size_t kIcannSuffixDataSize = sizeof(kIcannSuffixData) - 1;\n"
  "const int kIcannSuffixRuleCount = ${count};\n\n"
  "}  // namespace nlp::universal_preprocessor\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
