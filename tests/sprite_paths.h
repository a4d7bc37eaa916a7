// Sprite tests run once per drawing path: the rules alone, then with the
// fast paths. A suite derives from SpritePaths, its tests are TEST_P, and
// SPRITE_PATHS(Suite) instantiates them as Suite.Test/rules and
// Suite.Test/fast.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sprite/sprite.h"

namespace test {

class SpritePaths : public ::testing::TestWithParam<spritedemo::SpritePath> {
protected:
    void SetUp() override { spritedemo::set_sprite_switch({GetParam()}); }
    void TearDown() override { spritedemo::set_sprite_switch({}); }
};

inline std::string path_name(const ::testing::TestParamInfo<spritedemo::SpritePath>& info) {
    return info.param == spritedemo::SpritePath::rules ? "rules" : "fast";
}

}  // namespace test

#define SPRITE_PATHS(suite)                                                                                           \
    INSTANTIATE_TEST_SUITE_P(, suite, ::testing::Values(spritedemo::SpritePath::rules, spritedemo::SpritePath::fast), \
                             test::path_name)
