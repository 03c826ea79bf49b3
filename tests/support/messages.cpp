/*
 * Builds the byte strings a test server sends by joining text tags to record images. Grant,
 * StationParams and StatusBlock return plain field structs that a test can alter before it hands
 * them to Answer, ParamMessage, Body16 or Body8; DataMessage then wraps a finished body.
 */
#include "messages.h"

namespace ts {

RegisterDcFields Grant(uint32_t pivdr)
{
    RegisterDcFields r;
    r.Name = "atten";
    r.Pass = "atten";
    r.PIVDR = pivdr;
    return r;
}

std::string Answer(const std::string& text, const RegisterDcFields& echo)
{
    // The NUL is added as a one-character string because a "\0" literal would append nothing.
    return text + std::string(1, '\0') + RegisterDcBytes(echo);
}

InitDcFields StationParams(uint32_t htotal, bool dual, int att)
{
    InitDcFields ic;
    ic.HTotal = htotal;
    ic.G_min = 10;
    ic.G_bin = 150;
    ic.SizeFFT = 256;
    ic.MaxVel = 1000;
    // Stored in hundredths: 6553500 is 65535 m/s, as MinSNR's -1000 is -10 dB.
    ic.MaxVar = 6553500;
    ic.NAvrg = 32;
    ic.DTime = 1500000;
    ic.MinSNR = -1000;
    ic.dBZconst = 2550;
    ic.Flags = dual ? 1 : 0;
    ic.strRealTime = "2001-09-09 01:46:40";
    // The field is 8 bits wide, so att has to lie within -128 to 127 to keep its value.
    ic.att_val = (int8_t)att;
    return ic;
}

std::string ParamMessage(const InitDcFields& ic, const RegisterDcFields& echo)
{
    return "PARAM..." + InitDcBytes(ic) + RegisterDcBytes(echo);
}

SrvinetFields StatusBlock(int32_t tm, float tpow, float npw1)
{
    SrvinetFields si;
    si.Tm = tm;
    si.TPow = tpow;
    si.NPw1 = npw1;
    si.NPw2 = 2.0f;
    si.CPw1 = 1.5f;
    si.CPw2 = 2.5f;
    si.dwSTAT = 0x00ABCDEFu;
    si.dwGRST = 0x11111111u;
    return si;
}

std::string Body16(const std::vector<uint16_t>& I, const std::vector<uint16_t>& D, const SrvinetFields& si)
{
    // Nothing marks where one block ends, so the order here is the layout, and an empty vector
    // moves the later blocks forward.
    return Moments16(I) + Moments16(D) + SrvinetBytes(si);
}

std::string Body8(const std::vector<uint8_t>& I, const std::vector<uint8_t>& V, const std::vector<uint8_t>& D,
                  const SrvinetFields& si)
{
    return Moments8(I) + Moments8(V) + Moments8(D) + SrvinetBytes(si);
}

std::string DataMessage(const std::string& body, uint32_t count, uint32_t utime)
{
    return "RDATA..." + HeaderBytes(count, utime) + body;
}

} // namespace ts
