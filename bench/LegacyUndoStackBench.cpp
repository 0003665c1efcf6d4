// Reading the undo stack of an old session folder ("MainEditorView_state" as a tpl image), as a
// restore of a format-version 1 or 2 folder does before it replays the strokes: 49 strokes of
// 200 segments each, from a file (mapped, checked whole, then read). The reference, measured in
// the same run, is reading the same file's bytes into memory: the reader's floor.
#include "LegacyUndoStackReader.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kStrokes = 49, kSegments = 200;

void append(std::vector<uint8_t>& out, const void* bytes, size_t length)
{
    const size_t at = out.size();
    out.resize(at + length);
    std::memcpy(out.data() + at, bytes, length);
}

void put32(std::vector<uint8_t>& out, uint32_t value)
{
    const uint8_t bytes[4] = { uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24) };
    append(out, bytes, sizeof bytes);
}

// A little-endian image: every action a brush stroke of segments laid end to end.
std::vector<uint8_t> legacyImage()
{
    std::vector<uint8_t> out = { 't', 'p', 'l', 0, 0, 0, 0, 0 };
    const char format[] = "iA(i)A(A(B))A(B)";
    append(out, format, sizeof format);
    put32(out, 0);
    put32(out, kStrokes);
    for (uint32_t s = 0; s < kStrokes; ++s)
        put32(out, 1);
    put32(out, kStrokes);
    for (uint32_t s = 0; s < kStrokes; ++s) {
        put32(out, kSegments);
        for (uint32_t k = 0; k < kSegments; ++k) {
            BrushSegmentRecord record {};
            record.startPoint = { float(10 + k * 4), float(20 + s * 30) };
            record.endPoint = { float(14 + k * 4), float(22 + s * 30) };
            record.brushSize = 1.5f;
            record.opacity = 1;
            record.numberOfPoints = 2;
            record.softBrush = 1;
            put32(out, sizeof record);
            append(out, &record, sizeof record);
        }
    }
    put32(out, 0);
    const uint32_t total = uint32_t(out.size());
    const uint8_t totalBytes[4] = { uint8_t(total), uint8_t(total >> 8), uint8_t(total >> 16), uint8_t(total >> 24) };
    std::memcpy(out.data() + 4, totalBytes, 4);
    return out;
}

class LegacyFile {
public:
    LegacyFile()
        : m_path(std::filesystem::temp_directory_path() / ("legacy-undo-bench-" + std::to_string(::getpid())))
    {
        const auto image = legacyImage();
        std::ofstream(m_path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        m_size = image.size();
    }
    ~LegacyFile() { std::filesystem::remove(m_path); }
    std::string path() const { return m_path.string(); }
    size_t size() const { return m_size; }

private:
    std::filesystem::path m_path;
    size_t m_size = 0;
};

void BM_ReadLegacyTplStack(benchmark::State& state)
{
    LegacyFile file;
    for (auto _ : state) {
        auto stack = LegacyUndoStackReader::undoStackAtPath(file.path());
        if (!stack || stack->size() != kStrokes)
            state.SkipWithError("the stack did not read back");
        benchmark::DoNotOptimize(stack);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
    state.counters["segments"] = double(kStrokes * kSegments);
    state.counters["fileBytes"] = double(file.size());
}
BENCHMARK(BM_ReadLegacyTplStack)->Unit(benchmark::kMicrosecond);

void BM_ReadFileReference(benchmark::State& state)
{
    LegacyFile file;
    for (auto _ : state) {
        std::ifstream in(file.path(), std::ios::binary);
        std::vector<uint8_t> bytes(file.size());
        in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_ReadFileReference)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
