// radarsim: a simulated radar data server for attnwatch.
#include "radarsim.h"

int main(int argc, char** argv)
{
    SIM_OPTIONS opt;
    int rc = ParseOptions(argc, argv, &opt);
    if (rc > 0)
        return 0;
    if (rc < 0)
        return 2;
    return RunServer(&opt);
}
