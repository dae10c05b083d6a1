# Project target helpers: modules (shared libraries), GoogleTest suites, benchmarks.
include(GoogleTest OPTIONAL)

# Module edges are kept as NEEDED entries even while a module uses nothing of another yet
# (the toolchain links --as-needed), so the library graph is the product's from the start.
set(CMAKE_LINK_LIBRARY_USING_qv_keep "LINKER:--push-state,--no-as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_qv_keep_SUPPORTED TRUE)

function(qv_project_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  # g++ 12 at -O3 reports std::string concatenations as overlapping copies (GCC bug 105329);
  # the warning is false there, so it must not fail Release builds.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_features(${target} PRIVATE cxx_std_20)
endfunction()

# qv_add_module(name [MODULES other ...] [LIBS imported-target ...])
# A module is every .cpp in src/<name>/, built as libqv_<name>.so. MODULES are other project
# modules it links directly (each is one NEEDED edge); LIBS are outside libraries.
function(qv_add_module name)
  cmake_parse_arguments(M "" "" "MODULES;LIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    # An empty module still builds, so the library set and its graph exist from the start.
    set(_stub ${CMAKE_CURRENT_BINARY_DIR}/qv_${name}_empty.cpp)
    file(CONFIGURE OUTPUT ${_stub} CONTENT "namespace qv::${name} { int module_present() { return 1; } }\n")
    set(_srcs ${_stub})
  endif()
  add_library(qv_${name} SHARED ${_srcs})
  qv_project_flags(qv_${name})
  target_include_directories(qv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  set(_mods)
  foreach(m IN LISTS M_MODULES)
    list(APPEND _mods qv_${m})
  endforeach()
  # Module edges stay PRIVATE: a consumer gets no NEEDED entry for its dependency's dependencies.
  if(_mods)
    target_link_libraries(qv_${name} PRIVATE "$<LINK_LIBRARY:qv_keep,${_mods}>")
  endif()
  target_link_libraries(qv_${name} PUBLIC ${M_LIBS} Threads::Threads)
  # Sanitizer runtimes come with the program, so a module leaves their symbols open.
  if(QV_SANITIZE STREQUAL "" AND NOT QV_FUZZ)
    target_link_options(qv_${name} PRIVATE -Wl,-z,defs)
  endif()
endfunction()

# qv_add_gtest(target SOURCES ... [LINKS ...] LABELS label... [RESOURCE_LOCK lock...] [OWN_MAIN])
# OWN_MAIN: the sources bring main() (gtest_main is not linked).
function(qv_add_gtest target)
  cmake_parse_arguments(T "OWN_MAIN" "" "SOURCES;LINKS;LABELS;RESOURCE_LOCK" ${ARGN})
  if(NOT T_LABELS)
    message(FATAL_ERROR "qv_add_gtest(${target}): LABELS is required")
  endif()
  add_executable(${target} ${T_SOURCES})
  qv_project_flags(${target})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(_main GTest::gtest_main)
  if(T_OWN_MAIN)
    set(_main)
  endif()
  target_link_libraries(${target} PRIVATE ${T_LINKS} qv_test_support GTest::gtest GTest::gmock ${_main})
  set(_props LABELS "${T_LABELS}" SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  if(T_RESOURCE_LOCK)
    # gtest_discover_tests writes the properties out unquoted, so a list of locks would split
    # into separate property names: each program takes exactly one lock.
    list(LENGTH T_RESOURCE_LOCK _nlocks)
    if(_nlocks GREATER 1)
      message(FATAL_ERROR "qv_add_gtest(${target}): one RESOURCE_LOCK only (got ${T_RESOURCE_LOCK})")
    endif()
    list(APPEND _props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       TEST_PREFIX "${target}." PROPERTIES ${_props})
endfunction()

# qv_add_bench(target SOURCES ... [LINKS ...])
function(qv_add_bench target)
  cmake_parse_arguments(B "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${target} ${B_SOURCES})
  qv_project_flags(${target})
  target_link_libraries(${target} PRIVATE ${B_LINKS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY QV_BENCH_TARGETS ${target})
endfunction()

# qv_add_gtest_folder(prefix LINKS ... [SUPPORT ...] [E2E_MAIN source] [LOCK label:lock ...]): every *_test.cpp of
# the calling folder, one program per service label, chosen by the file name: *_x11_test.cpp, *_x11wm_test.cpp,
# *_audio_test.cpp, *_keyring_test.cpp, *_web_test.cpp, *_e2e_test.cpp; the rest are unit. Locks: see below.
# The e2e program (whole-client flows, run one at a time by scripts/test) has its own main, E2E_MAIN.
function(qv_add_gtest_folder prefix)
  cmake_parse_arguments(F "" "E2E_MAIN" "LINKS;SUPPORT;LOCK" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(_support ${F_SUPPORT})
  foreach(label e2e x11wm x11 audio keyring web unit)
    set(_mine)
    foreach(f IN LISTS _all)
      get_filename_component(_n ${f} NAME)
      if(label STREQUAL "unit")
        if(NOT _n MATCHES "_(e2e|x11wm|x11|audio|keyring|web)_test\\.cpp$")
          list(APPEND _mine ${f})
        endif()
      elseif(_n MATCHES "_${label}_test\\.cpp$")
        list(APPEND _mine ${f})
      endif()
    endforeach()
    if(NOT _mine)
      continue()
    endif()
    # One lock per program. "desktop": the X display's focus and the sound server's sinks, for
    # x11, web and audio tests (an audio test may also press keys in a window); "keyring": the
    # shared test keyring. LOCK label:lock replaces a label's lock (a process test that needs the
    # keyring but has a display of its own).
    set(_lock)
    if(label STREQUAL "x11" OR label STREQUAL "web" OR label STREQUAL "audio")
      set(_lock RESOURCE_LOCK desktop)
    elseif(label STREQUAL "keyring")
      set(_lock RESOURCE_LOCK keyring)
    endif()
    foreach(pair IN LISTS F_LOCK)
      string(REPLACE ":" ";" _pl "${pair}")
      list(GET _pl 0 _pl_label)
      list(GET _pl 1 _pl_lock)
      if(_pl_label STREQUAL label)
        set(_lock RESOURCE_LOCK ${_pl_lock})
      endif()
    endforeach()
    set(_target ${prefix}_tests)
    if(NOT label STREQUAL "unit")
      set(_target ${prefix}_${label}_tests)
    endif()
    if(label STREQUAL "e2e")
      if(NOT F_E2E_MAIN)
        message(FATAL_ERROR "qv_add_gtest_folder(${prefix}): *_e2e_test.cpp needs E2E_MAIN")
      endif()
      # No lock: scripts/test runs this label alone, one test at a time.
      qv_add_gtest(${_target} SOURCES ${_mine} ${_support} ${F_E2E_MAIN} LINKS ${F_LINKS} LABELS e2e OWN_MAIN)
      continue()
    endif()
    qv_add_gtest(${_target} SOURCES ${_mine} ${_support} LINKS ${F_LINKS} LABELS ${label} ${_lock})
  endforeach()
endfunction()
