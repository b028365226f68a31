// Memory pool against malloc/free: alloc/free pairs of the same sizes under 8 threads, both
// in one run, printed side by side.
//
//   bench_pool [seconds per measurement, default 1]
//
// Two workloads:
// - held buffers: the service's pattern. Each thread keeps up to four working buffers of
//   mixed sizes (1680 bytes to 512 KiB) in hand; every pair gives one of them back and takes
//   a new one, and writes one byte per 4 KiB page of it, as a caller filling it would.
// - immediate pairs: every thread takes a buffer of one size, writes its first and last
//   byte and gives it back at once. All threads meet on one class lock here, while
//   malloc's per-thread arenas never meet, so this shows the pool's worst case.
//
// Exit status 0 when the pool is faster than malloc/free on the held-buffer workload.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "foundations/mempool.h"
#include "bench/bench_util.h"

namespace {

constexpr int kThreads = 8;
constexpr int kHeld = 4;
constexpr size_t kPage = 4096;
constexpr size_t kMixedSizes[] = {1680,   8192,   12288,  40000,  65536,
                                  131072, 200000, 262144, 400000, 524288};
constexpr size_t kPairSizes[] = {1680, 12288, 65536, 262144, 524288};

ZR_MMemXPool gPool;

// Called through pointers so that the compiler cannot pair up and drop the heap calls.
void* (*volatile heapAlloc)(size_t) = std::malloc;
void (*volatile heapFree)(void*) = std::free;

struct Allocator {
    bool pool;
    void* alloc(size_t n) const { return pool ? gPool.alloc(n) : heapAlloc(n); }
    void free(void* p) const {
        if (pool)
            gPool.free(p);
        else
            heapFree(p);
    }
};

void touchPages(void* p, size_t n) {
    volatile char* c = static_cast<volatile char*>(p);
    for (size_t o = 0; o < n; o += kPage) c[o] = 1;
    c[n - 1] = 2;
}

// Runs body(thread index, stop flag) on every thread for the given time; returns pairs/s.
template <typename Body>
double runThreads(double seconds, Body body) {
    std::atomic<bool> go{false}, stop{false};
    std::atomic<long long> pairs{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            pairs += body(t, stop);
        });
    const auto t0 = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop.store(true, std::memory_order_relaxed);
    for (auto& th : threads) th.join();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return static_cast<double>(pairs.load()) / elapsed;
}

double heldBuffers(const Allocator& a, double seconds) {
    return runThreads(seconds, [&](int t, const std::atomic<bool>& stop) {
        uint32_t r = 2654435761u * static_cast<uint32_t>(t + 1);
        void* held[kHeld] = {};
        long long n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            for (int k = 0; k < 64; ++k, ++n) {
                r = r * 1103515245u + 12345u;
                const int slot = static_cast<int>((r >> 8) % kHeld);
                const size_t size = kMixedSizes[(r >> 16) % std::size(kMixedSizes)];
                if (held[slot]) a.free(held[slot]);
                held[slot] = a.alloc(size);
                touchPages(held[slot], size);
            }
        }
        for (void* p : held)
            if (p) a.free(p);
        return n;
    });
}

double immediatePairs(const Allocator& a, size_t size, double seconds) {
    return runThreads(seconds, [&](int, const std::atomic<bool>& stop) {
        long long n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            for (int k = 0; k < 256; ++k, ++n) {
                void* p = a.alloc(size);
                static_cast<volatile char*>(p)[0] = 1;
                static_cast<volatile char*>(p)[size - 1] = 2;
                a.free(p);
            }
        }
        return n;
    });
}

void printRow(const char* name, double pool, double heap) {
    std::printf("%-30s %15.0f %15.0f %9.2fx\n", name, pool, heap, pool / heap);
}

}  // namespace

int main(int argc, char** argv) {
    if (bench::helpAsked(argc, argv, "[seconds per measurement, default 1]")) return 0;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: bench_pool [seconds per measurement]\n");
        return 2;
    }
    if (!gPool.start(0, 0, 0, 0)) {
        std::fprintf(stderr, "bench_pool: cannot start the pool\n");
        return 1;
    }
    const Allocator pool{true}, heap{false};

    // Both sides first touch their memory once, so that neither pays first page faults
    // inside a measurement.
    heldBuffers(pool, 0.2);
    heldBuffers(heap, 0.2);

    std::printf("memory pool against malloc/free, %d threads, %.1f s per measurement\n", kThreads,
                seconds);
    std::printf("%-30s %15s %15s %10s\n", "workload", "pool pairs/s", "malloc pairs/s", "ratio");
    const double poolHeld = heldBuffers(pool, seconds);
    const double heapHeld = heldBuffers(heap, seconds);
    printRow("held buffers, mixed sizes", poolHeld, heapHeld);
    for (size_t size : kPairSizes) {
        char name[64];
        std::snprintf(name, sizeof name, "immediate pairs, %zu B", size);
        const double p = immediatePairs(pool, size, seconds);
        const double h = immediatePairs(heap, size, seconds);
        printRow(name, p, h);
    }
    char status[kPoolStatusSize];
    gPool.status(status);
    std::printf("pool status %s\n", status);
    return poolHeld > heapHeld ? 0 : 1;
}
