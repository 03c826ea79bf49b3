/*
 * Turns field values into the bytes of records, status blocks and moment blocks, held in strings
 * that may contain zero bytes. The integer encoders fix the byte order by shifting, so the result
 * does not depend on the host, and the record builders place the encoded fields at offsets from
 * StructMsg-offsets.h. A size that a record announces is a field like the others: it does not
 * change the length of the image, so the two can differ.
 */
#include "records.h"

#include <cstring>

#include "StructMsg-offsets.h"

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

// The bits are copied unchanged and then ordered: 1.0f is 0x3F800000 and gives 00 00 80 3F.
std::string LeFloat(float v)
{
    uint32_t u;
    memcpy(&u, &v, 4);
    return Le32(u);
}

std::string TextField(const std::string& text, size_t width)
{
    // Text that fills the width gets no closing zero: at width 4, "abcdef" is cut to "abcd", while
    // "ab" gains two zero bytes.
    std::string s = text.substr(0, width);
    s.resize(width, '\0');
    return s;
}

namespace {

// Writes field into image at offset. Every builder below starts from a
// zero-filled image of the record's size and places each field at its
// named offset.
void Place(std::string& image, size_t offset, const std::string& field)
{
    // Replacing as many bytes as are put in keeps the image's length, provided the field ends
    // within it; one that ran past the end would lengthen the string.
    image.replace(offset, field.size(), field);
}

} // namespace

std::string HeaderBytes(uint32_t CntCadr, uint32_t UTime, uint32_t size)
{
    std::string s(HEADER_SIZE, '\0');
    Place(s, RECORD_SIZE_OFFSET, Be32(size));
    Place(s, HEADER_CNTCADR, Be32(CntCadr));
    Place(s, HEADER_UTIME, Be32(UTime));
    return s;
}

std::string InitDcBytes(const InitDcFields& f)
{
    std::string s(INIT_DC_SIZE, '\0');
    Place(s, RECORD_SIZE_OFFSET, Be32(f.size));
    Place(s, INIT_DC_HTOTAL, Be32(f.HTotal));
    Place(s, INIT_DC_G_MIN, Be32(f.G_min));
    Place(s, INIT_DC_G_BIN, Be32(f.G_bin));
    Place(s, INIT_DC_SIZEFFT, Be32(f.SizeFFT));
    Place(s, INIT_DC_MAXVEL, Be32(f.MaxVel));
    Place(s, INIT_DC_MAXVAR, Be32(f.MaxVar));
    Place(s, INIT_DC_NAVRG, Be32(f.NAvrg));
    Place(s, INIT_DC_DTIME, Be32(f.DTime));
    // The cast keeps the two's complement bits, so -1 goes out as FF FF FF FF.
    Place(s, INIT_DC_MINSNR, Be32((uint32_t)f.MinSNR));
    Place(s, INIT_DC_DBZCONST, Be32((uint32_t)f.dBZconst));
    Place(s, INIT_DC_FLAGS, Be32(f.Flags));
    Place(s, INIT_DC_STRREALTIME, TextField(f.strRealTime, INIT_DC_STRREALTIME_WIDTH));
    Place(s, INIT_DC_ATT_VAL, std::string(1, (char)(uint8_t)f.att_val));
    return s;
}

std::string RegisterDcBytes(const RegisterDcFields& f)
{
    std::string s(REGISTER_DC_SIZE, '\0');
    Place(s, RECORD_SIZE_OFFSET, Be32(f.size));
    Place(s, REGISTER_DC_NAME, TextField(f.Name, REGISTER_DC_NAME_WIDTH));
    Place(s, REGISTER_DC_PASS, TextField(f.Pass, REGISTER_DC_PASS_WIDTH));
    Place(s, REGISTER_DC_PIVDR, Be32(f.PIVDR));
    Place(s, REGISTER_DC_HRAW, Be32(f.HRaw));
    return s;
}

std::string SrvinetBytes(const SrvinetFields& f)
{
    std::string s(SRVINET_SIZE, '\0');
    Place(s, SRVINET_FRM, Le32(f.frm));
    Place(s, SRVINET_TM, Le32((uint32_t)f.Tm));
    Place(s, SRVINET_TPOW, LeFloat(f.TPow));
    Place(s, SRVINET_NPW1, LeFloat(f.NPw1));
    Place(s, SRVINET_NPW2, LeFloat(f.NPw2));
    Place(s, SRVINET_CPW1, LeFloat(f.CPw1));
    Place(s, SRVINET_CPW2, LeFloat(f.CPw2));
    Place(s, SRVINET_PS_ERR, Le32(f.PS_Err));
    Place(s, SRVINET_RC_ERR, Le32(f.RC_Err));
    Place(s, SRVINET_TR_ERR, Le32(f.TR_Err));
    Place(s, SRVINET_DWSTAT, Le32(f.dwSTAT));
    Place(s, SRVINET_DWGRST, Le32(f.dwGRST));
    Place(s, SRVINET_AZMPOS, LeFloat(f.AzmPos));
    Place(s, SRVINET_AZMVEL, LeFloat(f.AzmVel));
    Place(s, SRVINET_ELVPOS, LeFloat(f.ElvPos));
    Place(s, SRVINET_ELVVEL, LeFloat(f.ElvVel));
    Place(s, SRVINET_NORTHP, LeFloat(f.NorthP));
    return s;
}

std::string Moments16(const std::vector<uint16_t>& values)
{
    // Two bytes per value in the order given: {1, 0x0203} gives 00 01 02 03, and no values give an
    // empty string.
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
    // The eight prefix bytes stand outside the record and are not counted in its announced size,
    // the default 108. The default PIVDR, 4 + 16 = 20, goes out as 00 00 00 14.
    return "CLIENT.." + RegisterDcBytes(r);
}

} // namespace ts
