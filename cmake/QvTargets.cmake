# Project target helpers: modules (shared libraries), GoogleTest suites, benchmarks.
include(GoogleTest OPTIONAL)

# Module edges are kept as NEEDED entries even while a module uses nothing of another yet
# (the toolchain links --as-needed), so the library graph is the product's from the start.
set(CMAKE_LINK_LIBRARY_USING_qv_keep "LINKER:--push-state,--no-as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_qv_keep_SUPPORTED TRUE)

function(qv_project_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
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
  if(QV_SANITIZE STREQUAL "")
    target_link_options(qv_${name} PRIVATE -Wl,-z,defs)
  endif()
endfunction()

# qv_add_gtest(target SOURCES ... [LINKS ...] LABELS label... [RESOURCE_LOCK lock...])
function(qv_add_gtest target)
  cmake_parse_arguments(T "" "" "SOURCES;LINKS;LABELS;RESOURCE_LOCK" ${ARGN})
  if(NOT T_LABELS)
    message(FATAL_ERROR "qv_add_gtest(${target}): LABELS is required")
  endif()
  add_executable(${target} ${T_SOURCES})
  qv_project_flags(${target})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${T_LINKS} qv_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  set(_props LABELS "${T_LABELS}" SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  if(T_RESOURCE_LOCK)
    list(APPEND _props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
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
