// The radar data server's messages as a test server sends them, assembled
// from the record images of records.h: the answer to a registration, the
// parameter block, and data frames with their bodies. One set for every
// test that plays the server or loads a frame into the client.
#ifndef TESTSUPPORT_MESSAGES_H
#define TESTSUPPORT_MESSAGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "records.h"

namespace ts {

// The echo of a registration as the test server grants it: name and
// password "atten", the moments of pivdr.
RegisterDcFields Grant(uint32_t pivdr = PIV_INT | PIV_VAR);

// The server's answer text with its NUL, then the echo.
std::string Answer(const std::string& text, const RegisterDcFields& echo = Grant());

// A parameter block of a working station: MinSNR -10 dB, MaxVar 65535 m/s
// (a 16-bit raw variance v is v m/s), dwell 1.5 s, the given heights,
// polarization and attenuation.
InitDcFields StationParams(uint32_t htotal, bool dual, int att);

// "PARAM..." with the parameter block and the echo.
std::string ParamMessage(const InitDcFields& ic, const RegisterDcFields& echo = Grant());

// A status block with the time, transmit power and channel 1 power given;
// the rest fixed: NPw2 2, CPw1 1.5, CPw2 2.5, dwSTAT 00ABCDEF, and dwGRST
// 11111111 (never the printed word).
SrvinetFields StatusBlock(int32_t tm, float tpow, float npw1);

// Frame bodies: the intensity block, the velocity block (8-bit form only),
// the variance block, then the status block. Each block holds channel 1,
// then channel 2, height 0 first; an empty one is a block not granted.
std::string Body16(const std::vector<uint16_t>& I, const std::vector<uint16_t>& D, const SrvinetFields& si);
std::string Body8(const std::vector<uint8_t>& I, const std::vector<uint8_t>& V, const std::vector<uint8_t>& D,
                  const SrvinetFields& si);

// "RDATA...", the frame's header and its body.
std::string DataMessage(const std::string& body, uint32_t count = 1, uint32_t utime = 0);

} // namespace ts

#endif
