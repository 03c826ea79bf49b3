// Following the server's side of the data-client dialogue.
#include "streamtrack.h"

#include <cstring>

#include "StructMsg-offsets.h"
#include "byteorder.h"
#include "protocol.h"


static void Begin(STREAM_TRACK* t, TRACK_PART part, uint64_t len)
{
    // A signature is awaited only once every part before it is whole: the
    // answer and its echo, a parameter block, a frame, or a signature alone.
    if (part == TP_SIGNATURE)
        t->whole_end = t->pos;
    t->part = part;
    t->part_pos = 0;
    t->part_len = len;
    memset(t->image, 0, sizeof t->image);
}

// The part under way cannot be followed: the stream is given up from the
// part's first byte on.
static void LoseStep(STREAM_TRACK* t)
{
    t->lost_at = t->pos - t->part_pos;
    Begin(t, TP_OPAQUE, 0);
}

void StartTrack(STREAM_TRACK* t)
{
    memset(t, 0, sizeof *t);
    Begin(t, TP_ANSWER, TRACK_ANSWER_MAX);
}

uint64_t TrackedBodyLength(DWORD htotal, DWORD size_fft, DWORD flags, DWORD pivdr)
{
    // The grant's bits through the record's read accessors.
    REGISTER_DC grant;
    memset(static_cast<void*>(&grant), 0, sizeof grant);
    grant.PIVDR = pivdr;
    int moments = grant.Intensity(-1) + grant.Velocity(-1) + grant.Variance(-1);
    return FrameBody(htotal, size_fft, (flags & INIT_DC_FLAG_DUAL) != 0, grant.Privelege(-1) != 0,
                     moments, grant.Spectrum(-1))
        .length;
}

static uint64_t RecordSize(TRACK_PART part)
{
    switch (part) {
    case TP_ECHO:
        return REGISTER_DC_SIZE;
    case TP_INIT:
        return INIT_DC_SIZE;
    default:
        return HEADER_SIZE;
    }
}

static void SignatureDone(STREAM_TRACK* t)
{
    const char* sig = (const char*)t->image;
    if (memcmp(sig, SIG_PARAM, SIG_LEN) == 0)
        Begin(t, TP_INIT, 0);
    else if (memcmp(sig, SIG_RDATA, SIG_LEN) == 0 && t->body_len > 0)
        Begin(t, TP_HEADER, 0);
    else if (memcmp(sig, SIG_SSPND, SIG_LEN) == 0)
        Begin(t, TP_SIGNATURE, SIG_LEN);
    else if (memcmp(sig, SIG_TRMNT, SIG_LEN) == 0) {
        t->trmnt_pos = t->pos - SIG_LEN;
        t->trmnt_end = t->pos;
        Begin(t, TP_SIGNATURE, SIG_LEN);
    } else
        LoseStep(t);
}

static void RecordDone(STREAM_TRACK* t)
{
    switch (t->part) {
    case TP_ECHO:
        if (t->in_param) {
            DWORD pivdr = get_be32(t->image + REGISTER_DC_PIVDR);
            t->body_len = TrackedBodyLength(t->htotal, t->size_fft, t->flags, pivdr);
        } else {
            t->loop_start = t->pos;
        }
        t->in_param = 0;
        Begin(t, TP_SIGNATURE, SIG_LEN);
        break;
    case TP_INIT:
        t->htotal = get_be32(t->image + INIT_DC_HTOTAL);
        t->size_fft = get_be32(t->image + INIT_DC_SIZEFFT);
        t->flags = get_be32(t->image + INIT_DC_FLAGS);
        t->in_param = 1;
        Begin(t, TP_ECHO, 0);
        break;
    default: // the header of a frame
        Begin(t, TP_BODY, t->body_len);
        break;
    }
}

// One byte of a size-prefixed record: its size limited to the record's own,
// as a receiver takes it; a size of 4 or less ends what can be followed.
static void RecordByte(STREAM_TRACK* t, BYTE* b)
{
    if (t->part == TP_ECHO && t->part_pos >= REGISTER_DC_PASS &&
        t->part_pos < REGISTER_DC_PASS + REGISTER_DC_PASS_WIDTH)
        *b = 0;
    else if (t->part_pos < sizeof t->image)
        t->image[t->part_pos] = *b;
    t->part_pos++;
    if (t->part_pos == 4) {
        uint64_t size = get_be32(t->image);
        uint64_t own = RecordSize(t->part);
        if (size <= 4) {
            LoseStep(t);
            return;
        }
        t->part_len = size < own ? size : own;
    } else if (t->part_pos > 4 && t->part_pos == t->part_len) {
        RecordDone(t);
    }
}

// The bytes of a piece that began at stream offset start and holds n bytes
// that lie before the point where the stream left the dialogue.
static size_t BeforeLoss(const STREAM_TRACK* t, uint64_t start, size_t n)
{
    if (t->part != TP_OPAQUE)
        return n;
    return t->lost_at > start ? (size_t)(t->lost_at - start) : 0;
}

size_t TrackServerBytes(STREAM_TRACK* t, BYTE* data, size_t n)
{
    uint64_t start = t->pos;
    size_t i = 0;
    while (i < n) {
        switch (t->part) {
        case TP_OPAQUE:
            t->pos += n - i;
            return BeforeLoss(t, start, n);
        case TP_BODY: {
            uint64_t left = t->part_len - t->part_pos;
            size_t take = (uint64_t)(n - i) < left ? n - i : (size_t)left;
            t->part_pos += take;
            t->pos += take;
            i += take;
            if (t->part_pos == t->part_len)
                Begin(t, TP_SIGNATURE, SIG_LEN);
            continue;
        }
        case TP_ANSWER:
            t->part_pos++;
            t->pos++;
            if (data[i] == 0 || t->part_pos == t->part_len) {
                Begin(t, TP_ECHO, 0);
            }
            i++;
            continue;
        case TP_SIGNATURE:
            t->image[t->part_pos++] = data[i];
            t->pos++;
            i++;
            if (t->part_pos == SIG_LEN)
                SignatureDone(t);
            continue;
        default:
            t->pos++;
            RecordByte(t, &data[i]);
            i++;
            continue;
        }
    }
    return BeforeLoss(t, start, n);
}
