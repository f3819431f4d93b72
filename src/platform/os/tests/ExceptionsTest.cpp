/*
 * Checks that the exception types keep their kind and text, cut over-long text to the buffer, and
 * can be caught through the base class.
 */
#include "platform/os/Exceptions.h"

#include <gtest/gtest.h>

#include <string>

TEST(OrvaneException, KeepsKindAndText) {
    OrvaneException e(2, "Step failed");
    EXPECT_EQ(e.kind, 2);
    EXPECT_STREQ(e.what(), "Step failed");
}

TEST(OrvaneException, LongTextIsCutToTheFixedBuffer) {
    std::string longText(5000, 'x');
    OrvaneException e(1, longText.c_str());
    EXPECT_EQ(std::string(e.what()).size(), size_t(OrvaneException::TextSize - 1));
}

TEST(OsException, IsCaughtAsOrvaneException) {
    try {
        OsException os(11, nullptr);
        os.kind = OsException::AccessViolation;
        os.setText("An access violation occurred");
        throw os;
    } catch (const OrvaneException& e) {
        EXPECT_EQ(e.kind, 0);
        // AccessViolation is 0, which is also the default kind, so only this cast shows that the
        // derived object arrived unsliced.
        EXPECT_NE(dynamic_cast<const OsException*>(&e), nullptr);
    }
}
