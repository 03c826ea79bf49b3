// Frame layout and moment scaling: the initialization sequence that
// describes the frames, the layout pointers into Buf, and the scaling of the
// intensity and variance values.
#include "frames.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "byteorder.h"
#include "frames_scaling.h"
#include "journal.h"
#include "peertext.h"
#include "protocol.h"

REGISTER_DC RDC;
INIT_DC IC;
HEADER HDR;
char Buf[BUF_SIZE];

WORD* pwI;
BYTE* pbI;
WORD* pwV;
BYTE* pbV;
WORD* pwD;
BYTE* pbD;
DWORD* pdwR;
BYTE* pbR;
BYTE* pSI;

namespace {

// Buf seen as bytes: the layout pointers address bytes of it, and every
// value is assembled from those bytes (16-bit moment values big-endian).
BYTE* BufBytes()
{
    return static_cast<BYTE*>(static_cast<void*>(Buf));
}

// The parts of one frame body, all from the server's echo in RDC and from IC.
FRAME_BODY FrameSizes()
{
    int moments = RDC.Intensity(-1) + RDC.Velocity(-1) + RDC.Variance(-1);
    return FrameBody(IC.HTotal, IC.SizeFFT, DualPolarization(), RDC.Privelege(-1) != 0, moments,
                     RDC.Spectrum(-1));
}

// The record fields in units of 0.01, as single-precision values.
float Hundredths(double v)
{
    return (float)(v / 100.0);
}

void PrintParameters()
{
    std::cout << "Initialization Client Structure: " << std::endl;
    std::cout << "HTotal: " << IC.HTotal << std::endl;
    std::cout << "Gate min.: " << IC.G_min << std::endl;
    std::cout << "Gate bin (m): " << IC.G_bin << std::endl;
    std::cout << "NAvrg: " << IC.NAvrg << std::endl;
    // From here on every floating-point number prints with two decimals.
    std::cout.flags(std::ios::fixed);
    std::cout.precision(2);
    std::cout << "DTime (s): " << IC.DTime / 1000000.0 << std::endl;
    std::cout << "SizeFFT: " << IC.SizeFFT << std::endl;
    std::cout.flags(std::ios::fixed);
    std::cout.precision(2);
    std::cout << "Max velocity (m/s): " << Hundredths(IC.MaxVel) << std::endl;
    std::cout << "Max variance(m/s): " << Hundredths(IC.MaxVar) << std::endl;
    std::cout << "Min SNR (dB): " << Hundredths(IC.MinSNR) << std::endl;
    std::cout << "dBZconst (dBZ): " << Hundredths(IC.dBZconst) << std::endl;
    std::cout << "Polarization: " << DualPolarization() << std::endl;

    // The received text ends in a NUL within its 63 bytes once the record
    // layer has terminated it; the bound keeps the print inside the field
    // whatever the record holds.
    std::cout << "Time: ";
    char time_text[PeerTextRoom(sizeof IC.strRealTime)];
    EscapePeerText(IC.strRealTime, sizeof IC.strRealTime, time_text, sizeof time_text);
    std::cout << time_text;
    std::cout << std::endl << std::endl;

    std::cout << "Register Client Structure: " << std::endl;
    std::cout << "Name: ";
    char name_text[PeerTextRoom(sizeof RDC.Name)];
    EscapePeerText(RDC.Name, sizeof RDC.Name, name_text, sizeof name_text);
    std::cout << name_text;
    std::cout << std::endl;
    std::cout << "Privelege: " << RDC.Privelege(-1) << std::endl;
    std::cout << "Intensity: " << RDC.Intensity(-1) << std::endl;
    std::cout << "Velocity: " << RDC.Velocity(-1) << std::endl;
    std::cout << "Variance: " << RDC.Variance(-1) << std::endl;
    std::cout << "FFT: " << RDC.Spectrum(-1) << std::endl;
    std::cout << "Height FFT: " << RDC.HRaw << std::endl << std::endl;
    std::cout << "Pol: " << DualPolarization() << std::endl;
    std::cout << "Attn: " << (int)IC.att_val << std::endl << std::endl;
}

// Once per parameter block whose echo lacks intensity or variance: the
// reports go on, the attenuator is left alone (see the frame processing).
void PrintGrantNotice()
{
    if (LevelMomentsGranted())
        return;
    // A warning in the journal, as the other lines of the family.
    std::cout.flush();
    WriteWithPriority(stdout, PRIO_WARNING, "Attenuator not switched while the grant lacks intensity or variance\n");
    fflush(stdout);
}

} // namespace

// Bit b0 of IC.Flags, tested on the whole word so that it does not depend on
// how the compiler lays out bit-fields.
int DualPolarization()
{
    return (IC.Flags.dw & 1u) != 0 ? 1 : 0;
}

int LevelMomentsGranted()
{
    return RDC.Intensity(-1) != 0 && RDC.Variance(-1) != 0 ? 1 : 0;
}

int SetFrameLayout()
{
    // The averaging keeps MAX_HEIGHTS per channel, and a frame body must fit
    // Buf: a larger parameter block is refused before any pointer moves.
    if (IC.HTotal > MAX_HEIGHTS) {
        std::cout << "Parameter block refused: HTotal " << IC.HTotal << " exceeds the limit of "
                  << MAX_HEIGHTS << " heights" << std::endl;
        return -1;
    }
    FRAME_BODY s = FrameSizes();
    uint64_t len = s.length;
    if (len > BUF_SIZE) {
        std::cout << "Parameter block refused: frame body of " << len << " bytes exceeds the limit of "
                  << BUF_SIZE << " bytes" << std::endl;
        return -1;
    }

    BYTE* b = BufBytes();
    uint64_t v_at = (uint64_t)RDC.Intensity(-1) * s.block;
    uint64_t d_at = v_at + (uint64_t)RDC.Velocity(-1) * s.block;

    // The typed pointers mark where each block starts; nothing is read
    // through them (see GetI, GetD).
    pbI = b;
    pwI = static_cast<WORD*>(static_cast<void*>(pbI));
    pbV = b + v_at;
    pwV = static_cast<WORD*>(static_cast<void*>(pbV));
    pbD = b + d_at;
    pwD = static_cast<WORD*>(static_cast<void*>(pbD));
    pbR = b + s.moments;
    pdwR = static_cast<DWORD*>(static_cast<void*>(pbR));
    pSI = b + s.moments + s.spectrum;
    return (int)len;
}

int InitializationClient()
{
    if (IC.Recv_INIT_DC_Struct(-1) != 0) {
        std::cout << "Bad read INIT_CLIENT!\n";
        return -1;
    }
    if (RDC.Recv_REGISTER_DC_Struct(-1) != 0) {
        std::cout << "Bad read REG_CLIENT!\n";
        return -1;
    }
    PrintParameters();
    int len = SetFrameLayout();
    if (len != -1)
        PrintGrantNotice();
    return len;
}

SCALING CurrentScaling()
{
    SCALING s;
    s.narrow = RDC.Privelege(-1) != 0 ? 1 : 0;
    s.CoeffI = s.narrow ? 120.0f / 255.0f : 120.0f / 65535.0f;
    s.MinSNR_dB = IC.MinSNR / 100.0;
    float MaxVar = Hundredths(IC.MaxVar);
    s.CoeffD = s.narrow ? MaxVar / 255.0f : MaxVar / 65535.0f;
    return s;
}

// Both read RDC.Privelege() at each call (through CurrentScaling), so they
// follow the latest echo.
float GetI(int h)
{
    return ScaleI(CurrentScaling(), h);
}

float GetD(int h)
{
    return ScaleD(CurrentScaling(), h);
}

// GetI of a raw 0: exactly the threshold above which a height is signal.
float NoiseFloor()
{
    return (float)(IC.MinSNR / 100.0);
}
