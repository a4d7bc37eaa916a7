// The main of a test executable whose needs are missing here: its tests are
// listed as usual, so each keeps its name (the build adds why it is skipped),
// and each one asked to run is reported as skipped, saying why.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    std::printf("[  SKIPPED ] %s: %s\n", GTEST_FLAG_GET(filter).c_str(), SPRITEDEMO_SKIPPED_BECAUSE);
    return 0;
}
