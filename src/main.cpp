// attnwatch: the gain-control client of the radar station.
#include <cstring>

#include "attnwatch.h"
#include "cmdline.h"
#include "journal.h"
#include "stdfds.h"
#include "version.h"

int main(int argc, char** argv)
{
    // Before anything opens a descriptor: with 1 or 2 closed at start the
    // connection would take that number, and the reports would go to the
    // radar server.
    OpenStandardDescriptors();
    SetOperatorTag(ATTNWATCH_TAG);
    // "--version" was never a port, so no station's command line changes.
    if (argc >= 2 && strcmp(argv[1], "--version") == 0) {
        PrintVersion("attnwatch", nullptr);
        return 0;
    }
    // Nor was "--check": the settings and arguments checked, no connection.
    if (argc >= 2 && strcmp(argv[1], "--check") == 0)
        return AttnwatchCheck(argc - 1, argv + 1);
    return AttnwatchMain(argc, argv);
}
