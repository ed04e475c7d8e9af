# Writes PCH.sum, a checksum of what a clang precompiled header was made from, for the
# compiler cache to hash in place of the header itself (its pch_external_checksum setting).
# The header's own bytes name the build tree it was made in, so every clone's header differs
# and no test unit would come from a cache shared by several clones; what it was made from
# (the compiler's options recorded in it, and the contents of every file it read) is the
# same in every clone.
#
#   cmake -DCOMPILER=clang++ -DPCH=path/to/header.pch -DBUILD_DIR=... -P pch_checksum.cmake
foreach(var COMPILER PCH BUILD_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "pch_checksum.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND ${COMPILER} -cc1 -module-file-info ${PCH}
                OUTPUT_VARIABLE info ERROR_VARIABLE info RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot read ${PCH}: ${info}")
endif()

string(REGEX MATCHALL "Input file: [^\n]*" inputs "${info}")
if(NOT inputs)
  # Without the list of files the checksum would not change with them; no sum file makes
  # the cache hash the header itself, which is only slower.
  file(REMOVE ${PCH}.sum)
  message(WARNING "${PCH} lists no input files: the compiler cache hashes the header itself")
  return()
endif()

# The first line names the header by the path it was given; everything else is the same in
# every clone once the build tree's path is taken out.
string(REGEX REPLACE "^[^\n]*\n" "" info "${info}")
string(REPLACE "${BUILD_DIR}" "<build>" canonical "${info}")
foreach(line IN LISTS inputs)
  string(REGEX REPLACE "^Input file: (.*[^ ])( \\[[A-Za-z]+\\])?$" "\\1" path "${line}")
  if(EXISTS "${path}")
    file(SHA256 "${path}" sum)
  else()
    set(sum missing)
  endif()
  string(APPEND canonical "${sum}\n")
endforeach()

string(SHA256 total "${canonical}")
file(WRITE ${PCH}.sum "${total}\n")
