// Explicit byte-order conversion over byte images.
//
// Protocol records and 16-bit moment values travel big-endian; the status
// block at the end of a frame body is little-endian and may start at any
// offset. Every field is assembled from single bytes, so the result does not
// depend on the host's byte order or on the alignment of the image.
#ifndef BYTEORDER_H
#define BYTEORDER_H

#include <cstring>

#include "wintype.h"

static inline DWORD get_be32(const BYTE* p)
{
    return ((DWORD)p[0] << 24) | ((DWORD)p[1] << 16) | ((DWORD)p[2] << 8) | (DWORD)p[3];
}

static inline void put_be32(BYTE* p, DWORD v)
{
    p[0] = (BYTE)(v >> 24);
    p[1] = (BYTE)(v >> 16);
    p[2] = (BYTE)(v >> 8);
    p[3] = (BYTE)v;
}

static inline WORD get_be16(const BYTE* p)
{
    return (WORD)(((unsigned)p[0] << 8) | (unsigned)p[1]);
}

static inline void put_be16(BYTE* p, WORD v)
{
    p[0] = (BYTE)(v >> 8);
    p[1] = (BYTE)v;
}

static inline DWORD get_le32(const BYTE* p)
{
    return ((DWORD)p[3] << 24) | ((DWORD)p[2] << 16) | ((DWORD)p[1] << 8) | (DWORD)p[0];
}

static inline void put_le32(BYTE* p, DWORD v)
{
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
    p[2] = (BYTE)(v >> 16);
    p[3] = (BYTE)(v >> 24);
}

// Signed 32-bit fields keep their two's-complement pattern on the wire.
static inline int32_t get_be32s(const BYTE* p)
{
    DWORD u = get_be32(p);
    int32_t s;
    memcpy(&s, &u, sizeof s);
    return s;
}

static inline void put_be32s(BYTE* p, int32_t v)
{
    DWORD u;
    memcpy(&u, &v, sizeof u);
    put_be32(p, u);
}

static inline int32_t get_le32s(const BYTE* p)
{
    DWORD u = get_le32(p);
    int32_t s;
    memcpy(&s, &u, sizeof s);
    return s;
}

static inline void put_le32s(BYTE* p, int32_t v)
{
    DWORD u;
    memcpy(&u, &v, sizeof u);
    put_le32(p, u);
}

// IEEE 754 single precision, least significant byte first.
static inline float get_le_float(const BYTE* p)
{
    DWORD u = get_le32(p);
    float f;
    memcpy(&f, &u, sizeof f);
    return f;
}

static inline void put_le_float(BYTE* p, float f)
{
    DWORD u;
    memcpy(&u, &f, sizeof u);
    put_le32(p, u);
}

static_assert(sizeof(float) == 4, "single precision must be 32 bits");

#endif
