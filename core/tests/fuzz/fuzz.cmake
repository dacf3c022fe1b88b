# fuzz_target(<name> SOURCES <files> LIBS <targets> CORPUS <folder>)
# With PLENKO_LIBFUZZER (a clang build, see tools/fuzz) the target is a libFuzzer program with
# the address and undefined-behaviour checks. Otherwise it is linked with fuzz_main.cpp, and
# ctest runs it over its saved corpus. Either way the target "fuzz_targets" builds every one,
# and fuzz-targets.txt in the build folder lists each with its corpus (a tab between), which
# tools/fuzz reads: a new fuzz_target() needs nothing more.
include_guard(GLOBAL)
option(PLENKO_LIBFUZZER "Build the fuzz targets as libFuzzer programs (clang)" OFF)
set(FUZZ_MAIN ${CMAKE_CURRENT_LIST_DIR}/fuzz_main.cpp)
set_property(GLOBAL PROPERTY PLENKO_FUZZ_MAIN ${FUZZ_MAIN})
file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "")
add_custom_target(fuzz_targets)

function(fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(PLENKO_LIBFUZZER)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    get_property(fuzz_main GLOBAL PROPERTY PLENKO_FUZZ_MAIN)
    add_executable(${name} ${ARG_SOURCES} ${fuzz_main})
    add_test(NAME fuzz.${name} COMMAND ${name} ${ARG_CORPUS})
    set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 300)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  add_dependencies(fuzz_targets ${name})
  file(APPEND ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${name}\t${ARG_CORPUS}\n")
endfunction()
