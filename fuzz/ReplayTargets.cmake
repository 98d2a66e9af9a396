# The fuzz target as a plain replay program (no libFuzzer) and the seed corpus
# writer. Both the fuzz build and the test suite use them; whichever folder is
# configured first defines them.
include_guard(GLOBAL)

set(_fuzz_dir ${PROJECT_SOURCE_DIR}/fuzz)
set(_tests_dir ${PROJECT_SOURCE_DIR}/tests)

add_executable(gif_fuzz_replay ${_fuzz_dir}/GifFuzzTarget.cpp ${_fuzz_dir}/ReplayMain.cpp)
target_link_libraries(gif_fuzz_replay PRIVATE CaldricImage)
add_dependencies(gif_fuzz_replay gifReader)

# Built from the test writer's sources, so it needs neither GoogleTest nor
# giflib and builds in the fuzz build, which has no test suite.
add_executable(make_gif_seeds
  ${_fuzz_dir}/MakeSeeds.cpp
  ${_tests_dir}/robustness/Fixtures.cpp
  ${_tests_dir}/support/GifWriter.cpp
  ${_tests_dir}/support/RandomGif.cpp
)
target_include_directories(make_gif_seeds PRIVATE ${_tests_dir})
