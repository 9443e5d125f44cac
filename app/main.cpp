#include "Startup.h"

#include <QCoreApplication>

#include <cstring>

int main(int argc, char** argv)
{
    QCoreApplication::addLibraryPath(QStringLiteral("./"));

    // A single argument is a hand-over from the outside-login URL handler,
    // or nothing this program answers.
    if (argc != 2)
        return runApplication(argc, argv);
    if (std::strncmp(argv[1], "data=", 5) != 0)
        return -1;
    return handOverLoginData(argv[1]);
}
