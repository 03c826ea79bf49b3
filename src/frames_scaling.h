// Scaling of the moment values, shared by GetI/GetD and the frame
// processing: the coefficients depend only on RDC and IC, so the frame
// processing takes them once per frame and scales every value with the same
// expressions that GetI and GetD use, bit for bit.
#ifndef FRAMES_SCALING_H
#define FRAMES_SCALING_H

#include "frames.h"
#include "byteorder.h"

struct SCALING {
    int narrow;       // 1: 8-bit values (Privelege 1 to 3); 0: 16-bit
    float CoeffI;     // 120 / full scale, single precision
    double MinSNR_dB; // IC.MinSNR / 100
    float CoeffD;     // (IC.MaxVar / 100) / full scale, single precision
};

SCALING CurrentScaling();

// Raw value of index h of a moment block: one byte, or two bytes
// big-endian. Every raw value is exact in single precision.
static inline float RawValue(const SCALING& s, const BYTE* block, int h)
{
    unsigned raw = s.narrow ? block[h] : get_be16(block + 2 * h);
    return (float)raw;
}

// Intensity of a raw value: MinSNR_dB in double plus raw times CoeffI (a
// float product), rounded once to single precision.
static inline float IntensityOf(const SCALING& s, float raw)
{
    return (float)(s.MinSNR_dB + (double)(raw * s.CoeffI));
}

static inline float VarianceOf(const SCALING& s, float raw)
{
    return raw * s.CoeffD;
}

static inline float ScaleI(const SCALING& s, int h)
{
    return IntensityOf(s, RawValue(s, pbI, h));
}

static inline float ScaleD(const SCALING& s, int h)
{
    return VarianceOf(s, RawValue(s, pbD, h));
}

#endif
