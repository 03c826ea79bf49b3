// Cost of the frame processing at the largest frame the client accepts
// (512 heights, two channels, 16-bit intensity and variance), beside a
// baseline that only decodes the same frame's raw values. Allocations made
// while the frames run are counted and printed per frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "averaging.h"
#include "byteorder.h"
#include "window_sums.h"

namespace {

std::atomic<long> g_allocations{0};

} // namespace

// Every allocation of the program passes through these: operator new for
// C++ and malloc for C (glibc keeps the real allocator as __libc_malloc).
extern "C" void* __libc_malloc(size_t size);
extern "C" void __libc_free(void* p);
extern "C" void* malloc(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void* operator new(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = __libc_malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void operator delete(void* p) noexcept
{
    __libc_free(p);
}

void operator delete(void* p, size_t) noexcept
{
    __libc_free(p);
}

namespace {

const int HEIGHTS = 512;

// Parameters and a frame body of pseudo-random values in Buf. MinSNR -1000
// (-10 dB) is a whole number of decibels, as stations set it; the frame
// processing then sums the intensities in float, which gives the same values
// as the double sum it needs for other MinSNR values.
void LoadFrame(int MinSNR = -1000)
{
    memset(static_cast<void*>(&IC), 0, sizeof IC);
    memset(static_cast<void*>(&RDC), 0, sizeof RDC);
    RDC.PIVDR = (1u << 2) | (1u << 4); // intensity and variance, 16-bit
    IC.HTotal = HEIGHTS;
    IC.Flags.dw = 1;
    IC.MinSNR = MinSNR;
    IC.MaxVar = 800;
    IC.DTime = 1500000;
    int len = SetFrameLayout();
    if (len != 2 * 2 * HEIGHTS * 2 + 68)
        abort();
    BYTE* b = static_cast<BYTE*>(static_cast<void*>(Buf));
    unsigned seed = 12345;
    for (int i = 0; i < len - 68; i++) {
        seed = seed * 1103515245u + 12345u;
        b[i] = (BYTE)(seed >> 16);
    }
    put_le32(pSI + SRVINET_TM, 1000000000u);
    put_le_float(pSI + SRVINET_TPOW, 20.0f);
    put_le_float(pSI + SRVINET_NPW1, 100.0f);
    put_le_float(pSI + SRVINET_NPW2, 100.0f);
}

void CountAllocations(benchmark::State& state, long before)
{
    long n = g_allocations.load() - before;
    state.counters["allocs_per_frame"] =
        benchmark::Counter((double)n / (double)(state.iterations() > 0 ? state.iterations() : 1));
}

// Decoding only: every intensity and variance value of both channels.
void BM_DecodeRawValues(benchmark::State& state)
{
    LoadFrame();
    long before = g_allocations.load();
    for (auto _ : state) {
        unsigned sum = 0;
        for (int h = 0; h < 2 * HEIGHTS; h++)
            sum += get_be16(pbI + 2 * h) + get_be16(pbD + 2 * h);
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_DecodeRawValues);

// The frame processing adding frames to an open window (the window never
// reaches its time, so nothing is printed).
void RunProcessFrame(benchmark::State& state, int MinSNR)
{
    LoadFrame(MinSNR);
    AVERAGING* avg = static_cast<AVERAGING*>(calloc(1, sizeof(AVERAGING)));
    InitAveraging(avg);
    const CLIENT_SETTINGS settings = DefaultSettings();
    long before = g_allocations.load();
    for (auto _ : state) {
        ProcessFrame(avg, 1e30f, settings);
        benchmark::ClobberMemory();
    }
    CountAllocations(state, before);
    free(avg);
}

void BM_ProcessFrame(benchmark::State& state)
{
    RunProcessFrame(state, -1000);
}
BENCHMARK(BM_ProcessFrame);

// The same with MinSNR -1234 (-12.34 dB, not exact in float): the
// intensities are summed in double.
void BM_ProcessFrameFractionalMinSNR(benchmark::State& state)
{
    RunProcessFrame(state, -1234);
}
BENCHMARK(BM_ProcessFrameFractionalMinSNR);

// The plain form of the window sums, one value at a time through GetI and
// GetD, on the same frame: what the block form of the frame processing
// saves.
void BM_AddWindowSumsPlain(benchmark::State& state)
{
    LoadFrame();
    AVERAGING* avg = static_cast<AVERAGING*>(calloc(1, sizeof(AVERAGING)));
    InitAveraging(avg);
    OpenWindowSumsPlain(avg);
    long before = g_allocations.load();
    for (auto _ : state) {
        AddWindowSumsPlain(avg);
        benchmark::ClobberMemory();
    }
    CountAllocations(state, before);
    free(avg);
}
BENCHMARK(BM_AddWindowSumsPlain);

} // namespace

BENCHMARK_MAIN();
