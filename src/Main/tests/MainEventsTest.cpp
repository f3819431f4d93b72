/*
 * Builds a command event and a status message event and checks that each gives back its payload
 * unchanged and carries its own fixed type number.
 */
#include "Main/MainEvents.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusEvents, CarryTheirTypesAndPayloads) {
    CommandEvent command(JString("Run /force x.cir"), true);
    EXPECT_EQ(int(command.type()), 1003);
    EXPECT_STREQ(command.commandLine().c_str(), "Run /force x.cir");
    EXPECT_TRUE(command.guiAction());
    StatusMessageEvent message(QStringLiteral("hello"));
    EXPECT_EQ(int(message.type()), 1005);
    EXPECT_EQ(message.text(), QStringLiteral("hello"));
}

}  // namespace
