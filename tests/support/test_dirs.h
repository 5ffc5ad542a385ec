#pragma once
// The source folder and the build folder the test code was configured for
// (KESTRALON_TEST_SOURCE_DIR, KESTRALON_TEST_BINARY_DIR), as strings a test
// joins with the file it wants: std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/x.rom".
//
// The folders are defined in one generated unit (the kestralon_test_dirs
// library) rather than on every test unit's command line: the test units
// then compile to the same objects in every build folder and checkout, so
// ccache hands them to the next fresh build instead of compiling them again. Included by the tests' precompiled header, or by CMake's
// kestralon_test_dirs() for a target without it.
#ifdef __cplusplus
extern "C" {
#endif
extern const char kestralon_test_source_dir[];
extern const char kestralon_test_binary_dir[];
#ifdef __cplusplus
}
#endif

#define KESTRALON_TEST_SOURCE_DIR kestralon_test_source_dir
#define KESTRALON_TEST_BINARY_DIR kestralon_test_binary_dir
