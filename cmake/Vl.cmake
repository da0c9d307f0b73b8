# Project-wide build helpers.

# Warnings for project code only (not for the SystemC or GoogleTest headers).
add_library(vl_warnings INTERFACE)
target_compile_options(vl_warnings INTERFACE -Wall -Wextra)

# SystemC 2.3 with TLM from Debian (no CMake package is shipped).  Only scx/ and sc_main link it.
find_path(SYSTEMC_INCLUDE_DIR systemc.h PATHS /usr/include)
find_library(SYSTEMC_LIBRARY systemc)
if(SYSTEMC_INCLUDE_DIR AND SYSTEMC_LIBRARY AND NOT TARGET SystemC::systemc)
    add_library(SystemC::systemc UNKNOWN IMPORTED)
    set_target_properties(SystemC::systemc PROPERTIES
        IMPORTED_LOCATION ${SYSTEMC_LIBRARY}
        INTERFACE_INCLUDE_DIRECTORIES ${SYSTEMC_INCLUDE_DIR}
        INTERFACE_LINK_LIBRARIES Threads::Threads)
endif()

# The one Python interpreter of the tests, the checks and the benchmarks' clients (VL_PYTHON), found
# once here.  Debian's comes first: scripts/deps.sh installs it with python3-websockets, which the
# WebSocket checks use (-DPython3_EXECUTABLE= chooses another).  The interpreter's own path is kept,
# not that of a version manager's shim first on PATH, which costs a second per start.
if(NOT DEFINED Python3_EXECUTABLE AND NOT DEFINED Python3_ROOT_DIR)
    set(Python3_ROOT_DIR /usr)
endif()
find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
                OUTPUT_VARIABLE VL_PYTHON OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${VL_PYTHON} -c "import websockets" RESULT_VARIABLE vl_no_websockets
                OUTPUT_QUIET ERROR_QUIET)
if(vl_no_websockets)
    message(WARNING "${VL_PYTHON} has no websockets module: the transport's WebSocket tests are skipped, and "
                    "the platform checks with a WebSocket client (plain_clients_check.py, frame_memory_check.py) fail")
endif()

# vl_write_if_changed(<file> <text>): writes the text unless the file holds it already, so that what
# depends on the file's time is not built again by a configure that changed nothing.
function(vl_write_if_changed path text)
    if(EXISTS "${path}")
        file(READ "${path}" old)
        if(old STREQUAL text)
            return()
        endif()
    endif()
    file(WRITE "${path}" "${text}")
endfunction()

# A test of more cases than this is cut into chunks of this many, each a ctest test.
set(VL_CASES_PER_TEST 6)

# vl_test_program_runs(<target> <case timeout> [<ALONE suites>...]): tells the test program how ctest runs
# its cases, so that it runs them the same way when started by hand for several (tests/support/test_main.cpp):
# each under the time limit, the cases of the ALONE suites each in a process of their own, the others up to
# VL_CASES_PER_TEST of one suite to a process.
function(vl_test_program_runs name timeout)
    list(JOIN ARGN ":" alone)
    set(file "${CMAKE_CURRENT_BINARY_DIR}/${name}_runs.cpp")
    string(CONCAT text
        "// Written by cmake/Vl.cmake: how ctest runs this program's cases.\n"
        "namespace vltest {\nint caseTimeout();\nint casesPerProcess();\nconst char* aloneSuites();\n"
        "int caseTimeout() { return ${timeout}; }\nint casesPerProcess() { return ${VL_CASES_PER_TEST}; }\n"
        "const char* aloneSuites() { return \"${alone}\"; }\n}  // namespace vltest\n")
    vl_write_if_changed("${file}" "${text}")
    # A library of its own, not a source of the program, which would join the program's unity batches.
    add_library(${name}_runs OBJECT "${file}")
    target_link_libraries(${name} PRIVATE ${name}_runs)
endfunction()

# vl_add_library(<name> [DEPS <targets>...] [SOURCES <extra>...])
# One static library per area: every .cpp of the calling directory (tests live under tests/).
function(vl_add_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT sources AND NOT ARG_SOURCES)
        # An area whose code has not arrived yet (or is header-only) still links for its dependents.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
        return()
    endif()
    add_library(${name} STATIC ${sources} ${ARG_SOURCES})
    # The files of a library compile together, up to 16 at a time (a unity build): they share most of
    # their headers, so a cold build costs far less.  The trade: a change to one file recompiles its
    # whole batch, and names with internal linkage must be unique within the library's directory
    # (scripts/unity_names.py checks it).  VL_UNITY_LIBS=OFF compiles file by file for edit cycles.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ${VL_UNITY_LIBS} UNITY_BUILD_BATCH_SIZE 16)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # As in the test programs: a class of one file using an anonymous-namespace type of that file
        # is flagged in a unity unit; true and harmless.
        target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE vl_warnings)
    set_property(GLOBAL APPEND PROPERTY VL_ALL_LIBRARIES ${name})
endfunction()

# vl_add_test_dir(<name> LIBS <targets>... [SOURCES <extra>...] [TIMEOUT <seconds>] [PROPERTIES <name> <value>...]
#                 [ALONE <suites>...])
# One test executable for every *_test.cpp of the calling directory, and one ctest test per test
# suite (or per chunk of a large one).  The case runner (tests/support/case_runner.h) runs the cases
# of a test together in one child process and runs a case that fails there again alone, in a process of
# its own (SystemC elaborates once per process); only that verdict counts.  Each case has a time limit
# (60 s unless TIMEOUT says otherwise) so a hang fails fast instead of stalling the run.  The cases of
# the ALONE suites always run alone (they cannot share a process, so trying costs twice).
function(vl_add_test_dir name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;SOURCES;PROPERTIES;ALONE" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 60)
    endif()
    find_package(GTest REQUIRED)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources} ${ARG_SOURCES})
    # The files of a test program compile together, up to 20 at a time (a unity build): they share
    # most of their headers and the code those headers generate, which costs a quarter of the time
    # of one compiler run per file.  VL_UNITY_TESTS=OFF compiles them one by one.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ${VL_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE 20)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # A fixture in an anonymous namespace is local to its file; in a unity unit gcc warns that the
        # TEST_F classes deriving from it are not, which is true and harmless.
        target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} vl_test_support GTest::gmock vl_test_main vl_warnings)
    # Not position independent: a test program starts once per few cases, and with the sanitizers the
    # dynamic relocations of a position-independent program were a quarter of its start-up.
    target_link_options(${name} PRIVATE -no-pie)
    add_dependencies(${name} vl_case_runner)
    vl_test_program_runs(${name} ${ARG_TIMEOUT} ${ARG_ALONE})

    # The suites are known once the program is linked: it lists them, and ctest reads the list.
    set(base "${CMAKE_CURRENT_BINARY_DIR}/${name}")
    set(props ENVIRONMENT "VL_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${ARG_PROPERTIES})
    # Written only when it changes: the program is linked again when it does (LINK_DEPENDS below), and
    # a configure that changed nothing must not relink every test program.
    string(CONCAT args
        "set(case_timeout ${ARG_TIMEOUT})\nset(work_dir [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
        "set(props [==[${props}]==])\nset(alone [==[${ARG_ALONE}]==])\nset(chunk_size ${VL_CASES_PER_TEST})\n")
    vl_write_if_changed("${base}_suite_args.cmake" "${args}")
    # The list is written again when the way of writing it changes.
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS
                 ${PROJECT_SOURCE_DIR}/cmake/vl_suite_tests.cmake ${base}_suite_args.cmake)
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${name}> -D RUNNER=$<TARGET_FILE:vl_case_runner>
                -D OUT=${base}_suites.cmake
                -D ARGS_FILE=${base}_suite_args.cmake -P ${PROJECT_SOURCE_DIR}/cmake/vl_suite_tests.cmake
        BYPRODUCTS ${base}_suites.cmake
        VERBATIM)
    file(WRITE "${base}_include.cmake"
        "if(EXISTS [==[${base}_suites.cmake]==])\n"
        "    include([==[${base}_suites.cmake]==])\n"
        "else()\n"
        "    add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

# vl_add_benchmarks(): one Google Benchmark program per *_bench.cpp of the calling directory, linked with
# every area library (static linking keeps only what a program uses).
function(vl_add_benchmarks)
    find_package(benchmark REQUIRED)
    get_property(libs GLOBAL PROPERTY VL_ALL_LIBRARIES)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
    foreach(src IN LISTS sources)
        get_filename_component(base ${src} NAME_WE)
        add_executable(${base} ${src})
        target_link_libraries(${base} PRIVATE ${libs} benchmark::benchmark_main vl_warnings)
    endforeach()
endfunction()
