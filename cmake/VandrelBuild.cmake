# Build rules shared by every module.
include(GoogleTest)

# Firmware code: warnings are errors, and nothing that a device build could not link.
function(vandrel_firmware_target target)
    target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
        -Wall -Wextra -Werror -Wno-unused-parameter)
endfunction()

# Host-side code (ports, models, simulator, tools, tests): ordinary C++ with warnings on.
function(vandrel_host_target target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# One GoogleTest executable, registered test by test with CTest.
# vandrel_add_test(NAME name SOURCES a.cpp ... LIBS lib ...)
function(vandrel_add_test)
    cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    vandrel_host_target(${T_NAME})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
