// The driver's own arithmetic: the cosine table and the angle each
// animation frame turns the ship by, rounded as the float rules say.
#include "demo/demo.h"

#include <gtest/gtest.h>

namespace {

TEST(Driver, CosineTableAndAnglesFollowTheFloatRules) {
    float table[256];
    spritedemo::build_cos_table(table);
    EXPECT_EQ(table[0], 1.0f);
    EXPECT_EQ(table[128], -1.0f);
    EXPECT_NEAR(table[64], 6.1e-17, 0.1e-17);
    EXPECT_GT(table[64], 0.0f) << "cos(pi/2) in double is not 0";
    EXPECT_NEAR(table[192], -1.8e-16, 0.1e-16);
    EXPECT_EQ(spritedemo::frame_angle(table[0]), 6.2831855f);
    EXPECT_EQ(spritedemo::frame_angle(table[128]), -6.2831855f);
    EXPECT_NEAR(spritedemo::frame_angle(table[64]), 3.8e-16, 0.1e-16);
}

}  // namespace
