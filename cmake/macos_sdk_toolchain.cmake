# Cross-compiles the Apple build with clang against a macOS SDK tree laid out like the
# repository hexops/xcode-frameworks (Frameworks/, include/ with Apple's libc, include/c++/v1
# with libc++, lib/*.tbd), for checking on a machine that is no Mac: scripts/check_macos_sdk.py
# configures with it once per architecture. Objects only: the tree has no libSystem or libc++
# stubs to link with.
#
#   -DKIVO_MACOS_SDK=<tree>            required
#   -DCMAKE_OSX_ARCHITECTURES=arm64    one architecture: arm64 or x86_64
#   -DKIVO_CHECK_DEPENDENCIES=<prefix> optional: headers and package files of the test and
#                                      benchmark libraries, exposed instead of the host's
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
# Nothing can be linked, so the compiler checks build static libraries.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KIVO_MACOS_SDK KIVO_CHECK_DEPENDENCIES)
set(CMAKE_AR llvm-ar CACHE FILEPATH "Mach-O archiver")
set(CMAKE_RANLIB llvm-ranlib CACHE FILEPATH "Mach-O archive indexer")
# Nothing can be linked: an executable is a stand-in file, so that what depends on one (the
# process tests on the helper) can still be compiled, and tests are listed only when run.
set(CMAKE_C_LINK_EXECUTABLE "<CMAKE_COMMAND> -E touch <TARGET>")
set(CMAKE_CXX_LINK_EXECUTABLE "<CMAKE_COMMAND> -E touch <TARGET>")
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
# Wanted by CMake's Apple platform files; never run.
set(CMAKE_INSTALL_NAME_TOOL true CACHE FILEPATH "Not used: nothing is linked")

if(NOT KIVO_MACOS_SDK OR NOT IS_DIRECTORY "${KIVO_MACOS_SDK}/Frameworks")
  message(FATAL_ERROR "KIVO_MACOS_SDK must name a macOS SDK tree with Frameworks/ and include/")
endif()
if(NOT CMAKE_OSX_ARCHITECTURES MATCHES "^(arm64|x86_64)$")
  message(FATAL_ERROR "CMAKE_OSX_ARCHITECTURES must be one architecture: arm64 or x86_64")
endif()
set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_OSX_ARCHITECTURES})
set(CMAKE_C_COMPILER_TARGET ${CMAKE_OSX_ARCHITECTURES}-apple-macos)
set(CMAKE_CXX_COMPILER_TARGET ${CMAKE_OSX_ARCHITECTURES}-apple-macos)

# Only the SDK's headers, never the host's: libc++ first, then clang's own (stddef.h and the
# intrinsics), then Apple's libc, then the frameworks.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir
                OUTPUT_VARIABLE kivo_clang_resources OUTPUT_STRIP_TRAILING_WHITESPACE)
set(kivo_sdk_flags
    "-nostdinc -isystem ${kivo_clang_resources}/include -isystem ${KIVO_MACOS_SDK}/include \
-iframework ${KIVO_MACOS_SDK}/Frameworks")
set(CMAKE_C_FLAGS_INIT "${kivo_sdk_flags}")
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${KIVO_MACOS_SDK}/include/c++/v1 ${kivo_sdk_flags}")

# Packages and headers are looked for in the SDK and the dependency prefix alone.
set(CMAKE_FIND_ROOT_PATH ${KIVO_MACOS_SDK} ${KIVO_CHECK_DEPENDENCIES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
