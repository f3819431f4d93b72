/*
 * Checks how command-line switches and plain words share one argv. Each ArgSwitch looks up its
 * name, takes its values and nulls the entries it used; a WordArray built afterwards collects what
 * is left. The order of construction therefore matters.
 */
#include "platform/brismol/ArgSwitch.h"

#include <gtest/gtest.h>

TEST(ArgSwitchTest, TakesValuesAndNullsConsumedEntries) {
    const char* argv[] = {"Run", "/FORCE", "/home/u/amp.cir", "/gui", "2", "out.dat", nullptr};
    const int argc = 6;
    // The name is given without the slash and in another letter case than the "/FORCE" it matches.
    ArgSwitch force(argc, argv, "force", 0, true, false);
    ArgSwitch gui(argc, argv, "Gui", 1, true, false);
    ArgSwitch missing(argc, argv, "config", 1);
    EXPECT_TRUE(force.isPresent());
    EXPECT_EQ(force.getValueCount(), 0);
    ASSERT_TRUE(gui.isPresent());
    EXPECT_EQ(gui.getValue(0), "2");
    EXPECT_EQ(gui.getValue(1), "");
    EXPECT_FALSE(missing.isPresent());
    EXPECT_EQ(missing.getValue(), "");

    EXPECT_EQ(argv[0], std::string("Run"));
    EXPECT_EQ(argv[1], nullptr);
    EXPECT_EQ(argv[3], nullptr);
    EXPECT_EQ(argv[4], nullptr);

    // A path that begins with "/" but names no switch is a word.
    WordArray words(argc, argv);
    // Entry 0, the command name, is not counted although it is still in argv.
    ASSERT_EQ(words.count(), 2);
    EXPECT_EQ(words[0], "/home/u/amp.cir");
    EXPECT_EQ(words[1], "out.dat");
    EXPECT_EQ(words[2], "");
    EXPECT_EQ(words[-1], "");
}

TEST(ArgSwitchTest, MissingValuesMakeTheCountNegative) {
    const char* argv[] = {"_SetConfigLocation", "x", "/config"};
    ArgSwitch config(3, argv, "config", 1);
    EXPECT_TRUE(config.isPresent());
    EXPECT_TRUE(config.lacksValues());
    EXPECT_EQ(config.getValue(0), "");
    WordArray words(3, argv);
    // The unmet value of "/config" shows up as a negative word count, yet the word before it stays
    // readable.
    EXPECT_LT(words.count(), 0);
    EXPECT_EQ(words.getWord(0), "x");

    // A value already taken by an earlier switch is not taken twice.
    const char* argv2[] = {"cmd", "/a", "/b", "v"};
    ArgSwitch b(4, argv2, "b", 1);
    // "/b" and "v" are already null when this switch looks for a value after "/a", so it finds
    // none.
    ArgSwitch a(4, argv2, "a", 1);
    EXPECT_EQ(b.getValue(), "v");
    EXPECT_TRUE(a.lacksValues());
}

TEST(ArgSwitchTest, NoWordsAndMutableArgv) {
    char name[] = "cmd";
    char sw[] = "/k";
    char* argv[] = {name, sw};
    ArgSwitch k(2, argv, "k", 0);
    EXPECT_TRUE(k.isPresent());
    WordArray words(2, argv);
    EXPECT_EQ(words.count(), 0);
    EXPECT_EQ(words.getWord(0), "");
    WordArray none(0, static_cast<const char**>(nullptr));
    EXPECT_EQ(none.count(), 0);
}
