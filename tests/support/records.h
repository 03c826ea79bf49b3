// Byte images of the radar data server's records and frame bodies, built
// field by field from the protocol's field tables, independently of the
// code under test. Records and moment values are big-endian; the status
// block at the end of a frame body is little-endian.
#ifndef TESTSUPPORT_RECORDS_H
#define TESTSUPPORT_RECORDS_H

#include <cstdint>
#include <string>
#include <vector>

namespace ts {

std::string Be16(uint16_t v);
std::string Be32(uint32_t v);
std::string Le32(uint32_t v);
std::string LeFloat(float v);
// text, cut to width and zero-filled to it
std::string TextField(const std::string& text, size_t width);

// HEADER, 12 bytes. size is what the record announces.
std::string HeaderBytes(uint32_t CntCadr, uint32_t UTime, uint32_t size = 12);

struct InitDcFields {
    uint32_t HTotal = 0;
    uint32_t G_min = 0;
    uint32_t G_bin = 0;
    uint32_t SizeFFT = 0;
    uint32_t MaxVel = 0;
    uint32_t MaxVar = 0;
    uint32_t NAvrg = 0;
    uint32_t DTime = 0;
    int32_t MinSNR = 0;
    int32_t dBZconst = 0;
    uint32_t Flags = 0;      // bit 0: two receiver channels
    std::string strRealTime; // up to 63 bytes, zero-filled
    int8_t att_val = 0;
    uint32_t size = 112;     // announced size; the image is always 112 bytes
};
std::string InitDcBytes(const InitDcFields& f);

// PIVDR bits: Privelege 0-1, Intensity 2, Velocity 3, Variance 4, Spectrum 5.
enum : uint32_t { PIV_INT = 1u << 2, PIV_VEL = 1u << 3, PIV_VAR = 1u << 4, PIV_RAW = 1u << 5 };

struct RegisterDcFields {
    std::string Name;
    std::string Pass;
    uint32_t PIVDR = PIV_INT | PIV_VAR;
    uint32_t HRaw = 0;
    uint32_t size = 108;
};
std::string RegisterDcBytes(const RegisterDcFields& f);

// The 68-byte status block, little-endian.
struct SrvinetFields {
    uint32_t frm = 0;
    int32_t Tm = 0;
    float TPow = 0;
    float NPw1 = 0;
    float NPw2 = 0;
    float CPw1 = 0;
    float CPw2 = 0;
    uint32_t PS_Err = 0;
    uint32_t RC_Err = 0;
    uint32_t TR_Err = 0;
    uint32_t dwSTAT = 0;
    uint32_t dwGRST = 0;
    float AzmPos = 0;
    float AzmVel = 0;
    float ElvPos = 0;
    float ElvVel = 0;
    float NorthP = 0;
};
std::string SrvinetBytes(const SrvinetFields& f);

// A moment block: the values of channel 1 then channel 2, height 0 first.
std::string Moments16(const std::vector<uint16_t>& values);
std::string Moments8(const std::vector<uint8_t>& values);

// What a data client sends to register: "CLIENT.." and its REGISTER_DC
// asking for 16-bit intensity and variance.
std::string ClientRequest(const std::string& name, const std::string& pass);

} // namespace ts

#endif
