/* A stand-in for the vendor's LabJack U12 driver, for the checks of a
 * station build where no device is: the vendor's two calls with its C long
 * integers, each failing with result code 2, no device. It carries no
 * marker of the simulated driver, so the build takes it for a real one.
 * scripts/package-test.sh --stand-in-driver and scripts/station-rig.sh
 * build it with: cc -shared -fPIC -o liblabjack.so u12-stand-in-driver.c */
long EAnalogIn(long *id, long demo, long channel, long gain, long *over, float *volts)
{
    (void)id; (void)demo; (void)channel; (void)gain; (void)over; (void)volts;
    return 2;
}

long EAnalogOut(long *id, long demo, float ao0, float ao1)
{
    (void)id; (void)demo; (void)ao0; (void)ao1;
    return 2;
}
