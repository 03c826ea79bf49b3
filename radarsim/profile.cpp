// The synthetic frame body: a noise floor, one echo layer and the status
// block.
//
// How attnwatch sees it. attnwatch's level is dB of the averaged NPw1 plus
// the best echo quality AmpQ = mean intensity + 0.6 dB(mean variance / 0.1)
// of channel 1. Here NPw1 is 1e5 (50 dB) without attenuation, and the layer's
// variance is 1 m/s at every height where the echo stands above the noise,
// which adds 0.6 * 10 = 6 dB. So a layer whose peak intensity is
// level - 56 dB gives attnwatch the level of the course at the layer's peak
// height. Noise heights keep an intensity within 3 dB of the floor and a
// variance of 2 to 6 m/s, which yields an AmpQ below 5 dB, far under the
// layer's, so the peak height always wins the search. The attenuator lowers
// the channel powers by 10 dB: attnwatch's level drops by exactly that.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "byteorder.h"
#include "protocol.h"
#include "radarsim.h"

static const double NOISE_POWER_1 = 1e5;   // NPw1 without attenuation, 50 dB
static const double NOISE_POWER_2 = 8e4;   // NPw2, the weaker second channel
static const double LAYER_VARIANCE = 1.0;  // m/s
static const double LEVEL_OFFSET = 56.0;   // 50 dB of NPw1 + 6 dB of the variance term
static const double CHANNEL2_LOSS = 1.0;   // dB weaker echo on channel 2
static const double LAYER_VELOCITY = -2.0; // m/s, falling

double CourseLevel(const LEVEL_COURSE* course, double t)
{
    if (course->high == course->low)
        return course->low;
    double phase = fmod(t, course->period) / course->period; // 0 to 1
    double up = phase < 0.5 ? phase * 2.0 : (1.0 - phase) * 2.0;
    return course->low + (course->high - course->low) * up;
}

void MakeFrameLayout(FRAME_LAYOUT* layout, const INIT_DC* ic, const REGISTER_DC* grant)
{
    // Only the record's read accessors are used; the grant is not changed.
    REGISTER_DC g = *grant;
    layout->htotal = (int)ic->HTotal;
    layout->channels = (ic->Flags.dw & INIT_DC_FLAG_DUAL) ? 2 : 1;
    layout->size_mu = g.Privelege(-1) == 0 ? 2 : 1;
    layout->intensity = g.Intensity(-1);
    layout->velocity = g.Velocity(-1);
    layout->variance = g.Variance(-1);
    layout->spectrum = g.Spectrum(-1);
    layout->hraw = (int)g.HRaw;
    layout->min_snr = ic->MinSNR;
    layout->max_var = (int)ic->MaxVar;
    layout->max_vel = (int)ic->MaxVel;
}

static FRAME_BODY LayoutBody(const FRAME_LAYOUT* layout)
{
    return FrameBody((uint64_t)layout->htotal, SIM_SIZE_FFT, layout->channels == 2, layout->size_mu == 1,
                     layout->intensity + layout->velocity + layout->variance, layout->spectrum);
}

int FrameBodyLength(const FRAME_LAYOUT* layout)
{
    return (int)LayoutBody(layout).length; // at most CLIENT_BUF_SIZE for any layout radarsim sends
}

void InitProfile(PROFILE_STATE* ps)
{
    ps->rnd = 0x2545F491u; // fixed seed: every run sends the same stream
    ps->frm = 0;
}

// Uniform in [0, 1), xorshift32.
static double Uniform(PROFILE_STATE* ps)
{
    DWORD x = ps->rnd;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    ps->rnd = x;
    return (double)(x >> 8) / 16777216.0;
}

static int32_t Quantise(double value, double full_scale_value, int32_t full_scale)
{
    double r = value / full_scale_value * (double)full_scale + 0.5;
    if (!(r > 0.0))
        return 0;
    if (r >= (double)full_scale)
        return full_scale;
    return (int32_t)r;
}

static int32_t Clamp(int32_t v, int32_t full_scale)
{
    return std::min(std::max(v, (int32_t)0), full_scale);
}

void PrepareProfile(PROFILE_STATE* ps, const FRAME_LAYOUT* layout)
{
    ps->layout = *layout;
    const int32_t fs = layout->size_mu == 2 ? 65535 : 255;
    const double max_var = layout->max_var / 100.0;
    ps->full_scale = fs;
    ps->raw_per_db = fs / 120.0; // the whole sample range spans 120 dB
    ps->layer_var = Quantise(LAYER_VARIANCE, max_var, fs);

    // A Gaussian layer: 12 dB down at one half width from its centre, which
    // lies inside the heights attnwatch searches (3 to HTotal - 3).
    double centre = layout->htotal * 0.4;
    double width = layout->htotal / 20.0 < 2.0 ? 2.0 : layout->htotal / 20.0;
    for (int k = 0; k < layout->htotal; k++) {
        double x = (k - centre) / width;
        ps->shape[k] = (int32_t)lround(-12.0 * x * x * ps->raw_per_db);
    }
    for (int i = 0; i < PROFILE_BANK; i++) {
        // Noise: within 3 dB of the floor, a fifth of it without any power
        // (sample 0), and a wide spectrum: 2 to 6 m/s.
        ps->noise_int[i] = Uniform(ps) < 0.2 ? 0 : Quantise(3.0 * Uniform(ps), 120.0, fs);
        ps->noise_var[i] = Quantise(2.0 + 4.0 * Uniform(ps), max_var, fs);
        // Echo: +-0.25 dB and +-5 % around the layer's values.
        ps->jitter_int[i] = (int32_t)lround((Uniform(ps) - 0.5) * 0.5 * ps->raw_per_db);
        ps->jitter_var[i] = (int32_t)lround((Uniform(ps) - 0.5) * 0.1 * ps->layer_var);
    }
}

static void PutMoment(BYTE* block, int index, int size_mu, int32_t raw)
{
    if (size_mu == 2)
        put_be16(block + 2 * index, (WORD)raw);
    else
        block[index] = (BYTE)raw;
}

// Velocity of one height, offset binary over -MaxVel to +MaxVel: the
// layer falls at 2 m/s, noise has any velocity.
static int32_t VelocitySample(PROFILE_STATE* ps, int echo)
{
    const double max_vel = ps->layout.max_vel / 100.0;
    double v = echo ? LAYER_VELOCITY + (Uniform(ps) - 0.5) * 0.2
                    : (Uniform(ps) * 2.0 - 1.0) * max_vel;
    return Quantise((v / max_vel + 1.0) * 0.5, 1.0, ps->full_scale);
}

// The raw spectrum of one height: a noise floor and, where the layer
// stands, a Gaussian peak at its velocity. 32-bit points big-endian like
// the other wire numbers, 8-bit points in half dB above the floor.
static void PutSpectrum(BYTE* out, PROFILE_STATE* ps, double snr_db, int echo)
{
    const FRAME_LAYOUT* layout = &ps->layout;
    const double max_vel = layout->max_vel / 100.0;
    const double centre = (LAYER_VELOCITY / max_vel + 1.0) * 0.5 * SIM_SIZE_FFT;
    const double sigma = LAYER_VARIANCE / max_vel * 0.5 * SIM_SIZE_FFT;
    const double peak = echo ? pow(10.0, snr_db / 10.0) : 0.0;
    for (int i = 0; i < SIM_SIZE_FFT; i++) {
        double d = (i - centre) / sigma;
        double p = 1.0 + 0.2 * Uniform(ps) + peak * exp(-0.5 * d * d);
        if (layout->size_mu == 2) {
            double r = p * 1000.0;
            put_be32(out + 4 * i, r >= 4.0e9 ? 4000000000u : (DWORD)r);
        } else {
            out[i] = (BYTE)Quantise(20.0 * log10(p), 127.5, 255);
        }
    }
}

static void PutStatus(BYTE* p, PROFILE_STATE* ps, int att_db, int32_t tm)
{
    double att = pow(10.0, -att_db / 10.0);
    double jitter = 1.0 + (Uniform(ps) - 0.5) * 0.02;
    SRVINET si;
    memset(&si, 0, sizeof si);
    si.frm = ps->frm;
    si.Tm = tm;
    si.TPow = (float)(20.0 + (Uniform(ps) - 0.5)); // transmitting: well above 10
    si.NPw1 = (float)(NOISE_POWER_1 * att * jitter);
    si.NPw2 = (float)(NOISE_POWER_2 * att * jitter);
    si.CPw1 = (float)(2.0 * NOISE_POWER_1 * att);
    si.CPw2 = (float)(2.0 * NOISE_POWER_2 * att);
    si.dwSTAT = 0x00000001u; // transmitter on
    si.ElvPos = 90.0f;       // vertically pointing
    Put_SRVINET(p, &si);
}

void BuildFrameBody(BYTE* body, PROFILE_STATE* ps, double level_db, int att_db, int32_t tm)
{
    const FRAME_LAYOUT* layout = &ps->layout;
    const FRAME_BODY parts = LayoutBody(layout);
    const int block = (int)parts.block;
    BYTE* pI = body;
    BYTE* pV = body + layout->intensity * block;
    BYTE* pD = body + (layout->intensity + layout->velocity) * block;
    BYTE* pR = body + parts.moments;
    const int fft_bytes = (int)parts.spectrum_channel;
    const int32_t fs = ps->full_scale;
    const DWORD mask = PROFILE_BANK - 1;
    const DWORD echo_ofs = (DWORD)(Uniform(ps) * PROFILE_BANK);
    const DWORD noise_ofs = (DWORD)(Uniform(ps) * PROFILE_BANK);

    // The layout in locals: the stores into body could otherwise alias it,
    // and the compiler would read it again for every height.
    const int htotal = layout->htotal;
    const int size_mu = layout->size_mu;
    const int intensity = layout->intensity;
    const int velocity = layout->velocity;
    const int variance = layout->variance;
    const int spectrum = layout->spectrum;
    const int hraw = layout->hraw;
    const int32_t layer_var = ps->layer_var;
    for (int ch = 0; ch < layout->channels; ch++) {
        // The layer's peak sample: its intensity above the floor.
        double peak_db = level_db - LEVEL_OFFSET - ch * CHANNEL2_LOSS - layout->min_snr / 100.0;
        int32_t peak = (int32_t)lround(peak_db * ps->raw_per_db);
        for (int k = 0; k < htotal; k++) {
            const int h = ch * htotal + k;
            const DWORD e = (echo_ofs + (DWORD)h) & mask;
            const DWORD n = (noise_ofs + (DWORD)h) & mask;
            const int32_t layer = peak + ps->shape[k] + ps->jitter_int[e];
            const int32_t noise_in = ps->noise_int[n];
            const int echo = layer > noise_in;
            // Echo and noise heights alternate at random, so the choice is
            // made by arithmetic (echo is 0 or 1), not by a branch that the
            // processor would mispredict half of the time.
            const int32_t in = echo * Clamp(layer, fs) + (1 - echo) * noise_in;
            const int32_t echo_var = Clamp(layer_var + ps->jitter_var[e], fs);
            const int32_t var = echo * echo_var + (1 - echo) * ps->noise_var[n];
            if (intensity)
                PutMoment(pI, h, size_mu, in);
            if (velocity)
                PutMoment(pV, h, size_mu, VelocitySample(ps, echo));
            if (variance)
                PutMoment(pD, h, size_mu, var);
            if (spectrum && k == hraw)
                PutSpectrum(pR + ch * fft_bytes, ps, in / ps->raw_per_db, echo);
        }
    }
    PutStatus(body + parts.length - SRVINET_SIZE, ps, att_db, tm);
    ps->frm++;
}
