#include "records.h"

#include <cstring>

namespace ts {

std::string Be16(uint16_t v)
{
    std::string s(2, '\0');
    s[0] = (char)(v >> 8);
    s[1] = (char)v;
    return s;
}

std::string Be32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
        s[i] = (char)(v >> (24 - 8 * i));
    return s;
}

std::string Le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
        s[i] = (char)(v >> (8 * i));
    return s;
}

std::string LeFloat(float v)
{
    uint32_t u;
    memcpy(&u, &v, 4);
    return Le32(u);
}

std::string TextField(const std::string& text, size_t width)
{
    std::string s = text.substr(0, width);
    s.resize(width, '\0');
    return s;
}

std::string HeaderBytes(uint32_t CntCadr, uint32_t UTime, uint32_t size)
{
    return Be32(size) + Be32(CntCadr) + Be32(UTime);
}

std::string InitDcBytes(const InitDcFields& f)
{
    std::string s = Be32(f.size);                          // 0
    s += Be32(f.HTotal);                                   // 4
    s += Be32(f.G_min);                                    // 8
    s += Be32(f.G_bin);                                    // 12
    s += Be32(f.SizeFFT);                                  // 16
    s += Be32(f.MaxVel);                                   // 20
    s += Be32(f.MaxVar);                                   // 24
    s += Be32(f.NAvrg);                                    // 28
    s += Be32(f.DTime);                                    // 32
    s += Be32((uint32_t)f.MinSNR);                         // 36
    s += Be32((uint32_t)f.dBZconst);                       // 40
    s += Be32(f.Flags);                                    // 44
    s += TextField(f.strRealTime, 63);                     // 48
    s += std::string(1, (char)(uint8_t)f.att_val);         // 111
    return s;
}

std::string RegisterDcBytes(const RegisterDcFields& f)
{
    return Be32(f.size) + TextField(f.Name, 64) + TextField(f.Pass, 32) + Be32(f.PIVDR) + Be32(f.HRaw);
}

std::string SrvinetBytes(const SrvinetFields& f)
{
    std::string s = Le32(f.frm);          // 0
    s += Le32((uint32_t)f.Tm);            // 4
    s += LeFloat(f.TPow);                 // 8
    s += LeFloat(f.NPw1);                 // 12
    s += LeFloat(f.NPw2);                 // 16
    s += LeFloat(f.CPw1);                 // 20
    s += LeFloat(f.CPw2);                 // 24
    s += Le32(f.PS_Err);                  // 28
    s += Le32(f.RC_Err);                  // 32
    s += Le32(f.TR_Err);                  // 36
    s += Le32(f.dwSTAT);                  // 40
    s += Le32(f.dwGRST);                  // 44
    s += LeFloat(f.AzmPos);               // 48
    s += LeFloat(f.AzmVel);               // 52
    s += LeFloat(f.ElvPos);               // 56
    s += LeFloat(f.ElvVel);               // 60
    s += LeFloat(f.NorthP);               // 64
    return s;
}

std::string Moments16(const std::vector<uint16_t>& values)
{
    std::string s;
    for (uint16_t v : values)
        s += Be16(v);
    return s;
}

std::string Moments8(const std::vector<uint8_t>& values)
{
    std::string s;
    for (uint8_t v : values)
        s += (char)v;
    return s;
}

std::string ClientRequest(const std::string& name, const std::string& pass)
{
    RegisterDcFields r;
    r.Name = name;
    r.Pass = pass;
    return "CLIENT.." + RegisterDcBytes(r);
}

} // namespace ts
