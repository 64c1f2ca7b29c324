// Throughput of the XZ writer: stored LZMA2 chunks, a CRC-64 check, fed in 1 MiB adds.

#include "codecs/byte_sink.h"
#include "codecs/xz_encoder.h"
#include "bench_support.h"
#include <benchmark/benchmark.h>
#include <cstdint>
#include <string>
#include <vector>

namespace {

bool g_quick = false;

class CountingSink final : public codecs::ByteSink {
public:
    void add(std::vector<std::uint8_t> piece) override { bytes += piece.size(); }
    void close() override {}
    std::uint64_t bytes = 0;
};

std::vector<std::uint8_t> sampleInput(std::size_t size)
{
    std::vector<std::uint8_t> out(size);
    std::uint64_t state = 88172645463325252ull;
    for (auto& byte : out) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<std::uint8_t>(state);
    }
    return out;
}

void BM_XzEncoder(benchmark::State& state)
{
    const std::vector<std::uint8_t> input = sampleInput(g_quick ? (1u << 20) : (64u << 20));
    constexpr std::size_t kAdd = 1 << 20;
    std::uint64_t written = 0;
    for (auto _ : state) {
        CountingSink out;
        auto encoder = codecs::newXzEncoder(out);
        for (std::size_t pos = 0; pos < input.size(); pos += kAdd)
            encoder->add(std::span(input).subspan(pos, std::min(kAdd, input.size() - pos)));
        encoder->close();
        written = out.bytes;
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    state.counters["out_bytes"] = static_cast<double>(written);
}
BENCHMARK(BM_XzEncoder)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    g_quick = bench::initializeBenchmarks(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
