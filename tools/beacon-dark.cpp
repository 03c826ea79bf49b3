// beacon-dark: switches the warning signal off, driving both analog outputs of
// the LabJack U12 to 0.0 V; what it prints and when is BeaconMain's.

#include "beacon.h"

int main(int argc, char** argv)
{
    return BeaconMain(argc, argv, Beacon{"beacon-dark", 0.0f, "off"});
}
