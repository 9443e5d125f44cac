# The fuzz build: only the fuzz targets of tests/fuzz/ and the readers they
# take, compiled by clang with libFuzzer's coverage, AddressSanitizer and
# UndefinedBehaviorSanitizer, in a build folder of its own:
#
#     CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQUORVEL_FUZZ=ON
#     cmake --build build-fuzz --target fuzz
#
# scripts/fuzz does both and runs the targets.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUORVEL_FUZZ needs clang's libFuzzer: configure a new build folder "
                        "with CC=clang CXX=clang++ (scripts/fuzz does)")
endif()

# Every undefined behaviour ends the run like a crash, so that libFuzzer
# keeps the input that caused it.
set(QUORVEL_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_compile_options(-fsanitize=fuzzer-no-link ${QUORVEL_SANITIZERS})
add_link_options(${QUORVEL_SANITIZERS})

find_package(Threads REQUIRED)
find_package(Qt5 5.15 REQUIRED COMPONENTS Core)
find_package(Protobuf REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(libobs REQUIRED)

# Filled by quorvel_add_fuzz_target: the targets scripts/fuzz runs.
set(QUORVEL_FUZZ_TARGET_LIST "${CMAKE_BINARY_DIR}/fuzz-targets.txt")
file(WRITE "${QUORVEL_FUZZ_TARGET_LIST}" "")
add_custom_target(fuzz)

# The platform's message classes, as the program builds them.
add_subdirectory(protos)
add_subdirectory(tests/fuzz)
