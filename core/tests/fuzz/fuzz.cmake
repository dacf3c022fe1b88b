# fuzz_target(<name> SOURCES <files> LIBS <targets> CORPUS <folder>)
# With PLENKO_LIBFUZZER (a clang build, see tools/fuzz) the target is a libFuzzer program with
# the address and undefined-behaviour checks. Otherwise it is linked with fuzz_main.cpp, and
# ctest runs it over its saved corpus.
option(PLENKO_LIBFUZZER "Build the fuzz targets as libFuzzer programs (clang)" OFF)
set(FUZZ_MAIN ${CMAKE_CURRENT_LIST_DIR}/fuzz_main.cpp)

function(fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(PLENKO_LIBFUZZER)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    add_executable(${name} ${ARG_SOURCES} ${FUZZ_MAIN})
    add_test(NAME fuzz.${name} COMMAND ${name} ${ARG_CORPUS})
    set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 300)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()
