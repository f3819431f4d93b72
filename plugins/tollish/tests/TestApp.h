// One offscreen widget application for the whole test executable.
#pragma once

#include <QApplication>
#include <QString>

#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

inline QApplication& testApp() {
    static int argc = 1;
    static char name[] = "tollish_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Base of fixtures whose members are widgets: the application comes first.
#include <gtest/gtest.h>

struct QtFixture : ::testing::Test {
    QtFixture() { testApp(); }
};
