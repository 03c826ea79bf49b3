// beacon-lit: switches the warning signal on, driving both analog outputs of
// the LabJack U12 to 5.0 V; what it prints and when is BeaconMain's.

#include "beacon.h"

int main(int argc, char** argv)
{
    return BeaconMain(argc, argv, Beacon{"beacon-lit", 5.0f, "on"});
}
