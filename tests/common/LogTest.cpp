/*
 * Checks that Log::Initialize keeps the four settings it is given and that a second call replaces
 * them, reading them back through LogTestAccess.
 */
#include "Log.h"

#include <gtest/gtest.h>

struct LogTestAccess {
    static std::string logName() { return Log::logName(); }
    static std::string fileName() { return Log::fileName(); }
    static unsigned int maxFileSize() { return Log::maxFileSize(); }
    static unsigned int maxFileCount() { return Log::maxFileCount(); }
    // Returns a reference and not a copy, so the test can pass Initialize the very string it is
    // about to assign.
    static const std::string& nameMember() { return Log::_logName; }
};

// The settings are static and outlive the test, so the first four checks hold only if nothing in
// the process called Initialize earlier.
TEST(Log, KeepsOnlyTheSettings)
{
    // Before any Initialize every setting is empty or zero.
    EXPECT_EQ(LogTestAccess::logName(), "");
    EXPECT_EQ(LogTestAccess::fileName(), "");
    EXPECT_EQ(LogTestAccess::maxFileSize(), 0u);
    EXPECT_EQ(LogTestAccess::maxFileCount(), 0u);

    Log::Initialize("castrel", "castrel.log", 1024, 3);
    EXPECT_EQ(LogTestAccess::logName(), "castrel");
    EXPECT_EQ(LogTestAccess::fileName(), "castrel.log");
    EXPECT_EQ(LogTestAccess::maxFileSize(), 1024u);
    EXPECT_EQ(LogTestAccess::maxFileCount(), 3u);

    // The member passed as its own argument stays; the rest is replaced.
    Log::Initialize(LogTestAccess::nameMember(), "other.log", 7, 9);
    EXPECT_EQ(LogTestAccess::logName(), "castrel");
    EXPECT_EQ(LogTestAccess::fileName(), "other.log");
    EXPECT_EQ(LogTestAccess::maxFileSize(), 7u);
    EXPECT_EQ(LogTestAccess::maxFileCount(), 9u);
}
