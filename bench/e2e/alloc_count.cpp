// A malloc counting shim, preloaded into a program the benchmark runs
// (LD_PRELOAD): every allocation call (malloc, calloc, realloc, the aligned
// ones; operator new comes through malloc) is counted and passed to the C
// library's own allocator. At exit the process appends "<pid> <count>\n" to
// the file that ALLOC_COUNT_FILE names, so that the benchmark can tell the
// program's line from those of any child it starts.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t align, size_t size);
}

namespace {

std::atomic<unsigned long> calls{0};

void Count()
{
    calls.fetch_add(1, std::memory_order_relaxed);
}

// Written with write(2) alone: stdio may already be shut at this point.
__attribute__((destructor)) void Report()
{
    const char* path = getenv("ALLOC_COUNT_FILE");
    if (path == nullptr)
        return;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char line[64];
    int n = snprintf(line, sizeof line, "%ld %lu\n", (long)getpid(), calls.load());
    if (n > 0 && write(fd, line, (size_t)n) != n) {
        // Nothing to be done: the benchmark then finds no line and says so.
    }
    close(fd);
}

} // namespace

extern "C" {

void* malloc(size_t size)
{
    Count();
    return __libc_malloc(size);
}

void* calloc(size_t n, size_t size)
{
    Count();
    return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size)
{
    Count();
    return __libc_realloc(p, size);
}

void* memalign(size_t align, size_t size)
{
    Count();
    return __libc_memalign(align, size);
}

void* aligned_alloc(size_t align, size_t size)
{
    Count();
    return __libc_memalign(align, size);
}

int posix_memalign(void** out, size_t align, size_t size)
{
    Count();
    void* p = __libc_memalign(align, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

} // extern "C"
