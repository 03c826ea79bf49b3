// Writes the seed corpus of every harness: valid records and whole valid
// sessions, each record made by the project's own send operations and
// captured from a socket pair. Usage: fuzz_seeds <folder>; the folder gets
// one subfolder per harness.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "StructMsg.h"
#include "byteorder.h"
#include "feed.h"

namespace {

typedef std::vector<uint8_t> BYTES;

void Append(BYTES* out, const BYTES& more)
{
    out->insert(out->end(), more.begin(), more.end());
}

void AppendText(BYTES* out, const char* text, size_t n)
{
    out->insert(out->end(), (const uint8_t*)text, (const uint8_t*)text + n);
}

// One kind of session: what the server grants and how its frames look.
struct SESSION_KIND {
    const char* name;
    int dual;     // two receiver channels
    int priv;     // 0: 16-bit moments and 32-bit spectrum points, 1: 8 bits
    int velocity; // velocity block granted
    int spectrum; // spectrum block granted
    DWORD htotal;
    DWORD sizefft;
};

const SESSION_KIND KINDS[] = {
    {"single_16bit", 0, 0, 0, 0, 8, 0},
    {"dual_16bit", 1, 0, 0, 0, 8, 0},
    {"single_8bit_velocity", 0, 1, 1, 0, 8, 0},
    {"dual_8bit_velocity_spectrum", 1, 1, 1, 1, 8, 16},
    {"single_16bit_spectrum", 0, 0, 0, 1, 10, 8},
    {"dual_16bit_velocity_spectrum", 1, 0, 1, 1, 7, 4},
};

REGISTER_DC Grant(const SESSION_KIND& k)
{
    REGISTER_DC r;
    memset(&r, 0, sizeof r);
    strcpy(r.Name, "atten");
    strcpy(r.Pass, "atten");
    r.Privelege(k.priv);
    r.Intensity(1);
    r.Velocity(k.velocity);
    r.Variance(1);
    r.Spectrum(k.spectrum);
    r.HRaw = k.spectrum ? 3 : 0;
    return r;
}

INIT_DC Params(const SESSION_KIND& k, signed char att)
{
    INIT_DC ic;
    memset(&ic, 0, sizeof ic);
    ic.HTotal = k.htotal;
    ic.G_min = 1;
    ic.G_bin = 150;
    ic.SizeFFT = k.sizefft;
    ic.MaxVel = 1200;
    ic.MaxVar = 800;
    ic.NAvrg = 64;
    ic.DTime = 1500000;
    ic.MinSNR = -1000;
    ic.dBZconst = 4550;
    ic.Flags.dw = k.dual ? 1u : 0u;
    strcpy(ic.strRealTime, "Thu Dec 18 16:41:00 2025");
    ic.att_val = att;
    return ic;
}

// A frame body of the kind's layout: the moments rise with the height, so
// that the level search has a single maximum, and the status block says
// whether the radar transmits.
BYTES Body(const SESSION_KIND& k, int32_t tm, float tpow, int strong)
{
    size_t mu = k.priv == 0 ? 2 : 1;
    size_t su = k.priv == 0 ? 4 : 1;
    size_t channels = k.dual ? 2 : 1;
    size_t values = k.htotal * channels;
    BYTES body;
    int blocks[3] = {1, k.velocity, 1}; // intensity, velocity, variance
    for (int b = 0; b < 3; b++) {
        if (!blocks[b])
            continue;
        for (size_t v = 0; v < values; v++) {
            unsigned full = (unsigned)(strong ? 60000 : 20000) + 500u * (unsigned)(v % k.htotal);
            BYTE two[2];
            put_be16(two, (WORD)full);
            if (mu == 2)
                body.insert(body.end(), two, two + 2);
            else
                body.push_back(two[0]);
        }
    }
    if (k.spectrum)
        for (size_t p = 0; p < k.sizefft * channels * su; p++)
            body.push_back((uint8_t)p);
    SRVINET si;
    memset(&si, 0, sizeof si);
    si.frm = 1;
    si.Tm = tm;
    si.TPow = tpow;
    si.NPw1 = 2.0f;
    si.NPw2 = 3.0f;
    si.CPw1 = 0.5f;
    si.CPw2 = 0.25f;
    si.dwSTAT = 0x0000BEEFu;
    BYTE block[SRVINET_SIZE];
    Put_SRVINET(block, &si);
    body.insert(body.end(), block, block + SRVINET_SIZE);
    return body;
}

BYTES Param(const SESSION_KIND& k, signed char att)
{
    BYTES out;
    AppendText(&out, "PARAM...", 8);
    INIT_DC ic = Params(k, att);
    REGISTER_DC grant = Grant(k);
    Append(&out, FeedCapture([&](int fd) { return ic.Send_INIT_DC_Struct(fd); }));
    Append(&out, FeedCapture([&](int fd) { return grant.Send_REGISTER_DC_Struct(fd); }));
    return out;
}

BYTES Frame(const SESSION_KIND& k, DWORD count, int32_t tm, float tpow, int strong)
{
    BYTES out;
    AppendText(&out, "RDATA...", 8);
    HEADER h;
    h.CntCadr = count;
    h.UTime = (DWORD)tm;
    Append(&out, FeedCapture([&](int fd) { return h.Send_HEADER_Struct(fd); }));
    Append(&out, Body(k, tm, tpow, strong));
    return out;
}

// Everything the server sends from its answer on: the answer, the echo, an
// initialization at attenuation 0 with strong echoes over more than one
// averaging window (attenuator in), a suspension, a new initialization at
// attenuation 10 with weak echoes, one window with the radar idle and one
// with it transmitting again (attenuator out), and the end of transmission.
BYTES Session(const SESSION_KIND& k)
{
    BYTES out;
    const char answer[] = "Data client registered";
    AppendText(&out, answer, sizeof answer);
    REGISTER_DC grant = Grant(k);
    Append(&out, FeedCapture([&](int fd) { return grant.Send_REGISTER_DC_Struct(fd); }));
    const int32_t t0 = 1766076060;
    Append(&out, Param(k, 0));
    for (DWORD i = 0; i < 4; i++)
        Append(&out, Frame(k, i, t0 + 4 * (int32_t)i, 20.0f, 1));
    AppendText(&out, "SSPND...", 8);
    Append(&out, Param(k, 10));
    for (DWORD i = 4; i < 10; i++)
        Append(&out, Frame(k, i, t0 + 6 * (int32_t)i, i == 6 ? 5.0f : 20.0f, 0));
    AppendText(&out, "TRMNT...", 8);
    return out;
}

bool Write(const std::string& dir, const std::string& name, const BYTES& bytes)
{
    std::string path = dir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

std::string Folder(const std::string& root, const char* name)
{
    std::string dir = root + "/" + name;
    mkdir(dir.c_str(), 0755);
    return dir;
}

// REGISTER_CC is 4 KiB in memory: one static record, refilled per seed.
REGISTER_CC* Control(int count)
{
    static REGISTER_CC cc;
    memset(&cc, 0, sizeof cc);
    strcpy(cc.Name, "control");
    strcpy(cc.Pass, "secret");
    cc.Priv = 2;
    cc.Ctrl = 0x11;
    cc.LogCnt = count;
    for (int i = 0; i < count; i++)
        cc.LogInd[i] = i + 1;
    return &cc;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    std::string root = argv[1];
    mkdir(root.c_str(), 0755);
    FeedEnsureSock();
    bool ok = true;

    std::string dir = Folder(root, "attnwatch");
    for (const SESSION_KIND& k : KINDS)
        ok = ok && Write(dir, k.name, Session(k));

    dir = Folder(root, "header");
    HEADER h;
    h.CntCadr = 1;
    h.UTime = 2;
    ok = ok && Write(dir, "header", FeedCapture([&](int fd) { return h.Send_HEADER_Struct(fd); }));

    dir = Folder(root, "init_dc");
    for (const SESSION_KIND& k : KINDS) {
        INIT_DC ic = Params(k, k.dual ? 10 : 0);
        ok = ok && Write(dir, k.name, FeedCapture([&](int fd) { return ic.Send_INIT_DC_Struct(fd); }));
    }

    dir = Folder(root, "register_dc");
    for (const SESSION_KIND& k : KINDS) {
        REGISTER_DC grant = Grant(k);
        ok = ok && Write(dir, k.name,
                         FeedCapture([&](int fd) { return grant.Send_REGISTER_DC_Struct(fd); }));
    }

    dir = Folder(root, "register_cc");
    const int counts[] = {0, 2, REGISTER_CC_MAXLOG};
    for (int count : counts) {
        REGISTER_CC* cc = Control(count);
        ok = ok && Write(dir, "loginds_" + std::to_string(count),
                         FeedCapture([&](int fd) { return cc->Send_REGISTER_CC_Struct(fd); }));
    }
    return ok ? 0 : 1;
}
