// Fixed-width integer names used throughout the station code.
#ifndef WINTYPE_H
#define WINTYPE_H

#include <cstdint>

typedef uint32_t DWORD; // unsigned 32-bit
typedef uint16_t WORD;  // unsigned 16-bit
typedef uint8_t BYTE;   // unsigned 8-bit
typedef int32_t LONG;   // signed 32-bit, also on hosts whose long is wider

#endif
