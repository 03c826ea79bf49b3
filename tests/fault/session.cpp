#include "session.h"

#include "messages.h"

namespace {

// A station's block of six heights; the variances of the body below are
// scaled to 800 m/s.
ts::InitDcFields Params(int8_t att)
{
    ts::InitDcFields f = ts::StationParams(6, false, att);
    f.MaxVar = 800;
    f.strRealTime = "Thu Dec 18 16:41:00 2025";
    return f;
}

// Intensities rising with the height, so the level search has one maximum,
// and the radar transmitting.
std::string Body(int32_t tm)
{
    std::vector<uint16_t> intensity = {100, 20000, 30000, 45000, 40000, 0};
    std::vector<uint16_t> variance = {0, 4000, 8000, 12000, 16000, 20000};
    ts::SrvinetFields s;
    s.frm = 7;
    s.Tm = tm;
    s.TPow = 20.0f;
    s.NPw1 = 2.0f;
    s.NPw2 = 1.0f;
    s.CPw1 = 0.5f;
    s.CPw2 = 0.25f;
    s.dwSTAT = 0x12AB;
    return ts::Body16(intensity, variance, s);
}

void AddParam(std::vector<Piece>* s, int8_t att)
{
    s->push_back({SIGNATURE, "PARAM..."});
    s->push_back({INIT_REC, ts::InitDcBytes(Params(att))});
    s->push_back({REGDC_REC, ts::RegisterDcBytes(ts::Grant())});
}

void AddFrame(std::vector<Piece>* s, uint32_t count, int32_t tm)
{
    s->push_back({SIGNATURE, "RDATA..."});
    s->push_back({HEADER_REC, ts::HeaderBytes(count, (uint32_t)tm)});
    s->push_back({BODY, Body(tm)});
}

} // namespace

std::vector<Piece> SmallSession()
{
    std::vector<Piece> s;
    s.push_back({ANSWER, std::string("Data client ok", 15)}); // with its NUL
    s.push_back({ECHO, ts::RegisterDcBytes(ts::Grant())});
    AddParam(&s, 0);
    AddFrame(&s, 1, 1766076060);
    s.push_back({SIGNATURE, "SSPND..."});
    AddParam(&s, 10);
    AddFrame(&s, 2, 1766076070);
    s.push_back({SIGNATURE, "TRMNT..."});
    return s;
}

std::string Join(const std::vector<Piece>& pieces)
{
    std::string all;
    for (const Piece& p : pieces)
        all += p.bytes;
    return all;
}

// The first piece that has not fully arrived decides: a missing answer or
// echo ends the registration silently; a missing signature or frame body is
// a failed read (RetCode 0); a missing header or initialization record is a
// failed record after a complete signature (RetCode 8), and a failed
// initialization leaves Len at -1.
Ending ExpectedEnding(const std::vector<Piece>& pieces, size_t delivered)
{
    Ending e = {true, -1, 0, std::string()};
    size_t start = 0;
    for (const Piece& p : pieces) {
        size_t end = start + p.bytes.size();
        if (end <= delivered) {
            if (p.kind == REGDC_REC)
                e.len = SESSION_BODY;
            start = end;
            continue;
        }
        switch (p.kind) {
        case ANSWER:
        case ECHO:
            e.report = false;
            break;
        case SIGNATURE:
        case BODY:
            e.rc = 0;
            break;
        case HEADER_REC:
            e.rc = 8;
            break;
        case INIT_REC:
        case REGDC_REC:
            e.rc = 8;
            e.len = -1;
            e.failure = p.kind == INIT_REC ? "Bad read INIT_CLIENT!\n" : "Bad read REG_CLIENT!\n";
            break;
        }
        return e;
    }
    return e; // all of it: "TRMNT..." shut the socket, the next read gave 0
}
