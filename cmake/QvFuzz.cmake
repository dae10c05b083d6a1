# QV_FUZZ builds the modules and the libFuzzer targets of tests/fuzz with clang: the code under
# test carries the fuzzer's coverage hooks and ASan/UBSan, the targets link libFuzzer's main.
# Nothing else (programs, suites, benchmarks) is built in such a folder.
if(NOT QV_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "QV_FUZZ needs clang (configure with CMAKE_CXX_COMPILER=clang++-14)")
endif()
if(NOT QV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QV_FUZZ brings its own sanitizers; leave QV_SANITIZE empty")
endif()
set(QV_FUZZ_COMPILE_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer -g -O1)
add_compile_options(${QV_FUZZ_COMPILE_FLAGS})
add_link_options(-fsanitize=address,undefined)
