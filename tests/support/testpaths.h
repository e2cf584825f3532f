// The folders of the tree and of the build, for the test programs' own code. The build
// includes this header ahead of every source of a test program (cmake/Tavro.cmake). The
// folders themselves are known only when the program runs: they are compiled into one small
// source that the build writes into its own folder (tavro_testpaths), so the test sources'
// compile commands hold no absolute path and the compiler cache gives a clone of the tree in
// another folder the objects of a build of the same sources.
#ifndef TAVRO_TESTPATHS_H
#define TAVRO_TESTPATHS_H

#ifdef __cplusplus
#include <string>

namespace tavro_testpaths {
// The root of the tree and the root of the build folder: absolute, without a closing slash.
extern const char kSourceDir[];
extern const char kBuildDir[];
// The absolute path of a file or folder given relative to the build folder, kept for the
// life of the process (so that it can stand where a C string is expected).
const char *InBuild(const char *relative);
}  // namespace tavro_testpaths

#define TAVRO_SOURCE_DIR (::tavro_testpaths::kSourceDir)
// The stage: the program folder the build assembles (the programs, plugins/, lang/, data/).
#define TAVRO_STAGE_DIR (::tavro_testpaths::InBuild("stage"))
// A file of the stage, for instance TAVRO_STAGE_FILE("plugins/libZK58.so").
#define TAVRO_STAGE_FILE(relative) (::tavro_testpaths::InBuild("stage/" relative))
// A file the build made, by its path relative to the build folder (tavro_test_file_paths).
#define TAVRO_BUILD_FILE(relative) (::tavro_testpaths::InBuild(relative))
// The folder of the test program's own CMakeLists.txt: the build gives its path in the tree.
#ifdef TAVRO_TEST_DIR_IN_TREE
#define TAVRO_TEST_DIR (std::string(TAVRO_SOURCE_DIR) + "/" TAVRO_TEST_DIR_IN_TREE)
#endif
#endif

#endif
