// attnwatch: the gain-control client of the radar station.
#include "attnwatch.h"

int main(int argc, char** argv)
{
    return AttnwatchMain(argc, argv);
}
