#include <QCoreApplication>

#include <gtest/gtest.h>

// The update client's threads report by queued signals: the tests run an
// application object whose events they process while they wait.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
