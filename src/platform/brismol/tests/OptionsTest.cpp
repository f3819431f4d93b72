/*
 * Checks the option registry, in which named, typed options are registered by static objects and
 * then read, set, given new defaults and reset through free functions. The registry is shared by
 * the whole process, so each test that changes a value or default puts it back before it ends. A
 * value that was set hides the default until it is reset. Names match without regard to case, and
 * text that does not convert to the option's type is refused.
 */
#include "platform/brismol/Options.h"

#include <gtest/gtest.h>

// Registered at static initialisation, as the engine's options are; the
// registry must already be usable here whatever the link order.
static MakeOption gTestTextOption("BrismolTestText", "%TEMPPATH%/Data", false, true, false);
static MakeOption gTestBoolOption("BrismolTestBool", true, false, true);
static MakeOption gTestRealOption("BrismolTestReal", 0.2, true);
static MakeOption gTestIntOption("BrismolTestInt", 5, true);
// Names differ only in case, so this counts as the same option: the value stays 5 and 99 is
// dropped.
static MakeOption gTestDuplicate("brismoltestint", 99);  // same name: the first registration stays
// Objects in one source file are initialised in the order they are written, so this line must stay
// below the registration it reads.
static const bool gReadDuringStaticInit = sp_GetBoolOption("BrismolTestBool");

TEST(OptionsTest, DefaultsReadByNameWithoutCase) {
    EXPECT_TRUE(gReadDuringStaticInit);
    EXPECT_EQ(sp_GetStringOption("brismoltesttext"), "%TEMPPATH%/Data");
    EXPECT_TRUE(sp_GetBoolOption("BRISMOLTESTBOOL"));
    EXPECT_DOUBLE_EQ(sp_GetDoubleOption("BrismolTestReal"), 0.2);
    EXPECT_EQ(sp_GetIntOption("BrismolTestInt"), 5);
    EXPECT_EQ(sp_GetOptionType("BrismolTestReal"), OptionReal);
}

// Getters return the zero value of their type for an unknown name, which looks like a real false,
// 0 or "". Code that must tell them apart has to ask sp_OptionExists.
TEST(OptionsTest, UnknownNamesGiveEmptyValues) {
    EXPECT_FALSE(sp_OptionExists("NoSuchOption"));
    EXPECT_FALSE(sp_GetBoolOption("NoSuchOption"));
    EXPECT_EQ(sp_GetIntOption("NoSuchOption"), 0);
    EXPECT_EQ(sp_GetDoubleOption("NoSuchOption"), 0.0);
    EXPECT_EQ(sp_GetStringOption("NoSuchOption"), "");
    EXPECT_FALSE(sp_SetOption("NoSuchOption", "1"));
    EXPECT_FALSE(sp_ChangeOptionDefaultValue("NoSuchOption", "1"));
}

TEST(OptionsTest, SetConvertsAndRefusesBadValues) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
    };
    // Order matters: for the first three options a good value is followed by a bad one, so the
    // checks below can show that the refusal did not disturb it.
    const Case cases[] = {
        {"BrismolTestReal", "2.5k", true},
        {"BrismolTestReal", "abc", false},
        {"BrismolTestInt", "12", true},
        {"BrismolTestInt", "1.2.3", false},
        {"BrismolTestBool", "no", true},
        {"BrismolTestBool", "maybe", false},
        {"BrismolTestText", "anything at all", true},
    };
    for (const Case& c : cases) EXPECT_EQ(sp_SetOption(c.name, c.text), c.ok) << c.name << "=" << c.text;
    // Refused values left the earlier ones in place.
    EXPECT_DOUBLE_EQ(sp_GetDoubleOption("BrismolTestReal"), 2500.0);
    // The text is kept as it was set beside its converted number: the same option reads as "2.5k"
    // and as 2500.
    EXPECT_EQ(sp_GetStringOption("BrismolTestReal"), "2.5k");
    EXPECT_EQ(sp_GetIntOption("BrismolTestInt"), 12);
    EXPECT_FALSE(sp_GetBoolOption("BrismolTestBool"));
    EXPECT_EQ(sp_GetStringOption("BrismolTestText"), "anything at all");

    // Without this reset the tests that expect registered defaults would depend on the order of
    // running.
    for (const char* n : {"BrismolTestReal", "BrismolTestInt", "BrismolTestBool", "BrismolTestText"}) sp_ResetOption(n);
    EXPECT_EQ(sp_GetIntOption("BrismolTestInt"), 5);
    EXPECT_TRUE(sp_GetBoolOption("BrismolTestBool"));
}

TEST(OptionsTest, ChangedDefaultAppliesUntilAValueIsSet) {
    ASSERT_TRUE(sp_ChangeOptionDefaultValue("BrismolTestText", "%TEMPPATH%/AcmeTempData"));
    EXPECT_EQ(sp_GetStringOption("BrismolTestText"), "%TEMPPATH%/AcmeTempData");
    sp_SetOption("BrismolTestText", "mine");
    // The new default is accepted while a value is set, but it shows only after the reset below.
    ASSERT_TRUE(sp_ChangeOptionDefaultValue("BrismolTestText", "other"));
    EXPECT_EQ(sp_GetStringOption("BrismolTestText"), "mine");
    sp_ResetOption("BrismolTestText");
    EXPECT_EQ(sp_GetStringOption("BrismolTestText"), "other");
    // A reset returns to the current default, not the registered one, so the first text has to be
    // put back by hand.
    sp_ChangeOptionDefaultValue("BrismolTestText", "%TEMPPATH%/Data");

    // A default must convert to the option's type as well; "fast" is no number, so 0.2 stays.
    EXPECT_FALSE(sp_ChangeOptionDefaultValue("BrismolTestReal", "fast"));
    EXPECT_DOUBLE_EQ(sp_GetDoubleOption("BrismolTestReal"), 0.2);

    bool listed = false;
    // The option was registered with false, true, false after its text, hence the first flag clear
    // and the second set.
    for (const OptionInfo& o : sp_ListOptions())
        if (o.name == "BrismolTestText") listed = o.flags[1] && !o.flags[0];
    EXPECT_TRUE(listed);
}
