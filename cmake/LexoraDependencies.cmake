# Every third-party library the project links, found once, as imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(absl REQUIRED CONFIG)
find_package(Protobuf REQUIRED)
find_package(FlatBuffers REQUIRED CONFIG)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED CONFIG)
# Benchmarks and the generators' own libraries come with their install groups
# (scripts/install-deps.sh bench, generators): without them, their programs are left out.
find_package(benchmark CONFIG)
pkg_check_modules(OPENCC IMPORTED_TARGET opencc)

pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# RE2's pkg-config file asks for -pthread when compiling, which defines _REENTRANT and
# keeps every test that includes RE2 from using the tests' precompiled header. Linking
# keeps -pthread.
set_property(TARGET PkgConfig::RE2 PROPERTY INTERFACE_COMPILE_OPTIONS "")
pkg_check_modules(MARISA REQUIRED IMPORTED_TARGET marisa)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)

# OpenFst has neither a CMake package nor a pkg-config file.
find_path(OPENFST_INCLUDE_DIR fst/fst.h REQUIRED)
find_library(OPENFST_LIBRARY fst REQUIRED)
add_library(lexora_openfst INTERFACE)
target_include_directories(lexora_openfst SYSTEM INTERFACE ${OPENFST_INCLUDE_DIR})
target_link_libraries(lexora_openfst INTERFACE ${OPENFST_LIBRARY} ${CMAKE_DL_LIBS})
add_library(OpenFst::fst ALIAS lexora_openfst)

find_program(FLATC_EXECUTABLE flatc REQUIRED)

# SentencePiece: linked only into the shared modules of nlp/spm/ and the benchmark
# that calls it directly (its own protobuf runtime would clash with the system one).
find_library(LEXORA_SENTENCEPIECE_LIB sentencepiece REQUIRED)
find_library(LEXORA_SENTENCEPIECE_TRAIN_LIB sentencepiece_train REQUIRED)

# Word lists of installed data packages that the input engine's and the romanisers' tests
# and benchmarks read in place, never copied (-NOTFOUND without their package): the hanja
# readings (libhangul-data), the luna word table (rime-data-luna-pinyin) and the Unihan
# readings (unicode-data). The real-size Korean and Chinese romanisation schemes are written
# from all three.
find_file(LEXORA_HANJA_TXT hanja.txt PATHS /usr/share/libhangul/hanja NO_DEFAULT_PATH)
find_file(LEXORA_LUNA_PINYIN_TABLE luna_pinyin.table.txt PATHS /usr/share/rime-data/build
          NO_DEFAULT_PATH)
find_file(LEXORA_UNIHAN_READINGS Unihan_Readings.txt.bz2 PATHS /usr/share/unicode NO_DEFAULT_PATH)
find_package(BZip2 QUIET)
if(LEXORA_HANJA_TXT AND LEXORA_LUNA_PINYIN_TABLE AND LEXORA_UNIHAN_READINGS AND BZIP2_FOUND)
  set(LEXORA_ROMANISER_WORD_LISTS ON)
else()
  set(LEXORA_ROMANISER_WORD_LISTS OFF)
endif()

# Static archives that lexora_link_statically() links in place of the shared libraries above,
# for an executable whose start-up counts: each shared library costs every start its mapping
# and a search of its symbol table for each symbol the others ask for, and the command line
# once spent four fifths of `lexora --version` there. Every other target keeps the shared
# libraries, which link in half the time and a fraction of the disk. Left empty (and the
# shared libraries linked everywhere) when Debian's archive of one of them is missing.
set(LEXORA_STATIC_ARCHIVES)
set(LEXORA_STATIC_REPLACED
    protobuf::libprotobuf-lite ICU::i18n ICU::uc ICU::data PkgConfig::RE2 PkgConfig::MARISA
    PkgConfig::MINIZIP OpenSSL::Crypto ZLIB::ZLIB)
get_target_property(lexora_absl_base absl::base IMPORTED_LOCATION_NONE)
get_filename_component(lexora_absl_dir "${lexora_absl_base}" DIRECTORY)
file(GLOB lexora_absl_archives ${lexora_absl_dir}/libabsl_*.a)
set(lexora_static_complete ON)
if(NOT lexora_absl_archives)
  set(lexora_static_complete OFF)
endif()
foreach(name protobuf-lite icui18n icuuc icudata re2 marisa minizip crypto z)
  find_library(LEXORA_STATIC_${name} NAMES lib${name}.a)
  if(NOT LEXORA_STATIC_${name})
    set(lexora_static_complete OFF)
  endif()
  list(APPEND lexora_static_named ${LEXORA_STATIC_${name}})
endforeach()
if(lexora_static_complete)
  set(LEXORA_STATIC_ARCHIVES ${lexora_absl_archives} ${lexora_static_named})
endif()
