// Types shared by the protocol records and their users.
#ifndef COMMON_H
#define COMMON_H

#include "wintype.h"

// The 32 single bits of a DWORD, b0 being the bit of value 1.
typedef struct DWORD_BITS_tag {
    DWORD b0 : 1;
    DWORD b1 : 1;
    DWORD b2 : 1;
    DWORD b3 : 1;
    DWORD b4 : 1;
    DWORD b5 : 1;
    DWORD b6 : 1;
    DWORD b7 : 1;
    DWORD b8 : 1;
    DWORD b9 : 1;
    DWORD b10 : 1;
    DWORD b11 : 1;
    DWORD b12 : 1;
    DWORD b13 : 1;
    DWORD b14 : 1;
    DWORD b15 : 1;
    DWORD b16 : 1;
    DWORD b17 : 1;
    DWORD b18 : 1;
    DWORD b19 : 1;
    DWORD b20 : 1;
    DWORD b21 : 1;
    DWORD b22 : 1;
    DWORD b23 : 1;
    DWORD b24 : 1;
    DWORD b25 : 1;
    DWORD b26 : 1;
    DWORD b27 : 1;
    DWORD b28 : 1;
    DWORD b29 : 1;
    DWORD b30 : 1;
    DWORD b31 : 1;
} DWORD_BITS;

// One 32-bit word, seen whole or bit by bit. The bit view relies on the
// compiler allocating bit-fields from the least significant bit, as GCC and
// clang do on little-endian hosts; code that must be exact on every host
// tests dw with a mask instead.
typedef union DWORD_UNION_tag {
    DWORD dw;
    DWORD_BITS bit;
} DWORD_UNION;

static_assert(sizeof(DWORD_UNION) == 4, "DWORD_UNION must be one 32-bit word");

#endif
