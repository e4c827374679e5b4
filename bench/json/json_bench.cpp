// Throughput of the reader and writer on a document of some size, and a
// check that positions kept for every value do not make parsing quadratic.

#include <benchmark/benchmark.h>

#include <string>

#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"

namespace json = platform::json;

namespace {

// Builds an array of the given number of records, each with escapes, nested containers, a boolean
// and an exponent number; the index varies the identifier and the port.
std::string document(int records) {
    std::string text = "[\n";
    for (int i = 0; i < records; ++i) {
        if (i > 0) text += ",\n";
        text += R"(  {"identifier": "cap-)" + std::to_string(i) +
                R"(", "description": "caf\u00e9 \ud83d\ude00", "local": true, "remote": {"urls": ["http://127.0.0.1:)" +
                std::to_string(1000 + i) + R"(/*"]}, "windows": ["main"], "permissions": ["core:default", "x:y"], "n": -1.5e3})";
    }
    text += "\n]";
    return text;
}

void BM_ParseTree(benchmark::State& state) {
    const std::string text = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto v = json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
// From 10000 to 40000 records linear parsing takes about four times as long and keeps its bytes
// per second; quadratic parsing would take sixteen times and show a quarter of the rate.
BENCHMARK(BM_ParseTree)->Arg(10)->Arg(1000)->Arg(10000)->Arg(40000);

void BM_SkipValue(benchmark::State& state) {
    struct Nothing {
        bool x = false;
    };
    // The record knows just "x", so the large "big" member is passed over and x falls back to its
    // default.
    static const auto record = json::Record<Nothing>("Nothing").field_or_default("x", &Nothing::x);
    const std::string text = "{\"big\":" + document(static_cast<int>(state.range(0))) + "}";
    for (auto _ : state) {
        auto v = json::decode(text, record);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SkipValue)->Arg(1000);

// Parsing happens before the loop, so the timing covers writing alone.
void BM_WriteCompactSorted(benchmark::State& state) {
    auto v = json::parse(document(1000));
    for (auto _ : state) {
        std::string out = json::write_compact_sorted(*v);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_WriteCompactSorted);

}  // namespace
