# Run after a test program is linked: lists its cases and writes one ctest test per test suite, or per
# chunk of a large suite.  A test of one case is the program run for that case; a test of several is
# the case runner (tests/support/case_runner.h) given the program and the cases.
#   EXE        the test program
#   RUNNER     the case runner
#   OUT        the file of add_test() lines to write
#   ARGS_FILE  sets case_timeout, work_dir, props (property name/value pairs), alone (suites whose
#              cases each need a process of their own) and chunk_size (cases of a suite to a test)
cmake_minimum_required(VERSION 3.25)
include(${ARGS_FILE})
execute_process(COMMAND ${EXE} --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${listing}${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
        set(suite "${CMAKE_MATCH_1}")
        set(cases_${suite} "")
        # A suite named ...Child runs only as the child process of another case, which starts it.
        if(NOT suite MATCHES "^DISABLED_" AND NOT suite MATCHES "/DISABLED_" AND NOT suite MATCHES "Child$")
            list(APPEND suites "${suite}")
        endif()
    elseif(line MATCHES "^  ([^ ]+)" AND suite)
        set(case "${CMAKE_MATCH_1}")
        if(NOT case MATCHES "^DISABLED_")
            list(APPEND cases_${suite} "${case}")
        endif()
    endif()
endforeach()

set(pairs "")
list(LENGTH props nprops)
if(nprops GREATER 0)
    math(EXPR last "${nprops} - 1")
    foreach(i RANGE 0 ${last} 2)
        math(EXPR j "${i} + 1")
        list(GET props ${i} key)
        list(GET props ${j} value)
        string(APPEND pairs " ${key} [==[${value}]==]")
    endforeach()
endif()

# A large suite is cut into chunks of chunk_size (from ARGS_FILE) so that ctest can spread it over the
# cores.
# A test none of whose cases failed but some skipped exits with this status, which ctest shows as a
# skip (SKIP_RETURN_CODE); the output names the skipped cases and their reasons.
set(skipped_status 77)
set(text "")
foreach(suite IN LISTS suites)
    list(LENGTH cases_${suite} n)
    if(n EQUAL 0)
        continue()
    endif()
    set(flags --vl_case_timeout=${case_timeout} --vl_skipped_status=${skipped_status})
    if(suite IN_LIST alone)
        list(APPEND flags --vl_alone)
    endif()
    list(JOIN flags " " flags)
    math(EXPR chunks "(${n} + ${chunk_size} - 1) / ${chunk_size}")
    math(EXPR last_chunk "${chunks} - 1")
    foreach(chunk RANGE 0 ${last_chunk})
        if(chunks EQUAL 1)
            set(name "${suite}")
        else()
            math(EXPR number "${chunk} + 1")
            set(name "${suite}#${number}")
        endif()
        math(EXPR first "${chunk} * ${chunk_size}")
        list(SUBLIST cases_${suite} ${first} ${chunk_size} picked)
        list(LENGTH picked count)
        list(TRANSFORM picked PREPEND "${suite}.")
        if(count EQUAL 1)
            set(command "[==[${EXE}]==] [==[--gtest_filter=${picked}]==] --vl_skipped_status=${skipped_status}")
        else()
            list(TRANSFORM picked REPLACE "(.+)" "[==[\\1]==]")
            list(JOIN picked " " quoted)
            set(command "[==[${RUNNER}]==] ${flags} [==[${EXE}]==] ${quoted}")
        endif()
        # One case runs in the program's own process, under ctest's limit; of several, each runs
        # under the runner's limit, at worst twice (with the others, then alone), so ctest's limit
        # is only a backstop.
        if(count EQUAL 1 OR case_timeout EQUAL 0)
            set(limit ${case_timeout})
        else()
            math(EXPR limit "${case_timeout} * ${count} * 2 + 30")
        endif()
        # With no timings from an earlier run, ctest starts the larger chunks first.
        string(APPEND text
            "add_test([==[${name}]==] ${command})\n"
            "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${work_dir}]==] TIMEOUT ${limit} COST ${count} SKIP_RETURN_CODE ${skipped_status}${pairs})\n")
    endforeach()
endforeach()
file(WRITE ${OUT} "${text}")
