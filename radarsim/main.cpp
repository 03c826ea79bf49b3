// radarsim: a simulated radar data server for attnwatch.
#include "radarsim.h"
#include "stdfds.h"

int main(int argc, char** argv)
{
    OpenStandardDescriptors();
    SIM_OPTIONS opt;
    int rc = ParseOptions(argc, argv, &opt);
    if (rc > 0)
        return 0;
    if (rc < 0)
        return 2;
    return RunServer(&opt);
}
