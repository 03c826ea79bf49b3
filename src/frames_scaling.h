// Scaling of the moment values, shared by GetI/GetD and the frame
// processing: the coefficients depend only on RDC and IC, so the frame
// processing takes them once per frame and scales every value with the same
// expressions that GetI and GetD use, bit for bit.
#ifndef FRAMES_SCALING_H
#define FRAMES_SCALING_H

#include "attnwatch.h"
#include "byteorder.h"

struct SCALING {
    int narrow;       // 1: 8-bit values (Privelege 1 to 3); 0: 16-bit
    float CoeffI;     // 120 / full scale, single precision
    double MinSNR_dB; // IC.MinSNR / 100
    float CoeffD;     // (IC.MaxVar / 100) / full scale, single precision
};

SCALING CurrentScaling();

// Intensity: MinSNR_dB in double plus raw times CoeffI (a float product),
// rounded once to single precision.
static inline float ScaleI(const SCALING& s, int h)
{
    unsigned raw = s.narrow ? pbI[h] : get_be16(pbI + 2 * h);
    return (float)(s.MinSNR_dB + (float)raw * s.CoeffI);
}

static inline float ScaleD(const SCALING& s, int h)
{
    unsigned raw = s.narrow ? pbD[h] : get_be16(pbD + 2 * h);
    return (float)raw * s.CoeffD;
}

#endif
