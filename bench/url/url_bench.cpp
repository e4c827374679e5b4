// URL parsing and pattern matching costs. Run with
//   build-bench/bench/url/url_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
// for medians.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "platform/url/url.h"
#include "platform/url/url_pattern.h"

namespace {

using platform::url::UrlPattern;

// Each BENCHMARK_CAPTURE below registers this body under its own name with its own text. The
// result is not examined, so a figure stands for a successful parse only while the text is valid.
void parse_text(benchmark::State& state, const char* text) {
    for (auto _ : state) {
        auto url = platform::url::parse(text);
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK_CAPTURE(parse_text, loopback_origin, "http://127.0.0.1:43123/");
BENCHMARK_CAPTURE(parse_text, remote_with_query, "https://mqtt.example.com:8443/app?x=1");
BENCHMARK_CAPTURE(parse_text, custom_scheme, "lumovane-update://localhost/software-update?x=1");
// The literal is split because a hex escape takes in every hex digit that follows: unsplit, the c
// of "cher" would become part of \xBC. The two bytes are the UTF-8 form of ü, so this host is not
// plain ASCII.
BENCHMARK_CAPTURE(parse_text, idn_host, "https://b\xC3\xBC" "cher.example/app");
BENCHMARK_CAPTURE(parse_text, long_path, "https://mqtt.example.com/a/b/c/../d/e%20f/g.html?x=1&y=2#frag");

// The base is parsed once outside the loop, so only resolving the relative reference against it is
// timed.
void parse_relative(benchmark::State& state) {
    auto base = platform::url::parse("http://127.0.0.1:43123/app/index.html");
    if (!base) std::abort();
    for (auto _ : state) {
        auto url = platform::url::parse("../img/logo.png?v=3", &*base);
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK(parse_relative);

// Times building the text from an already parsed URL; the parse stays outside the loop.
void href(benchmark::State& state) {
    auto url = platform::url::parse("https://mqtt.example.com:8443/app?x=1");
    if (!url) std::abort();
    for (auto _ : state) benchmark::DoNotOptimize(url->href());
}
BENCHMARK(href);

// One admission check scans the grants of one command key: up to five
// built-in patterns plus the run-time ones.
const char* const kPolicyPatterns[] = {
    "lumovane-recovery://localhost", "lumovane-recovery://localhost/*", "http://lumovane-recovery.localhost",
    "http://lumovane-recovery.localhost/*", "http://127.0.0.1:51883", "http://127.0.0.1:51883/*",
    "http://localhost:51883", "http://localhost:51883/*",
};

// Aborts on a pattern that does not compile instead of skipping it, since a shorter list would
// make the scan look cheaper.
std::vector<UrlPattern> compile_policy_patterns() {
    std::vector<UrlPattern> patterns;
    for (const char* text : kPolicyPatterns) {
        auto pattern = UrlPattern::compile(text);
        if (!pattern) std::abort();
        patterns.push_back(std::move(*pattern));
    }
    return patterns;
}

void pattern_match_one(benchmark::State& state) {
    auto pattern = UrlPattern::compile("http://127.0.0.1:51883/*");
    auto url = platform::url::parse("http://127.0.0.1:51883/settings?tab=1");
    if (!pattern || !url) std::abort();
    for (auto _ : state) benchmark::DoNotOptimize(pattern->matches(*url));
}
BENCHMARK(pattern_match_one);

// Tries all eight patterns without stopping at a match, so this is the cost of a full scan.
// Summing the matches gives DoNotOptimize a value that depends on every call.
void pattern_scan_of_a_command(benchmark::State& state) {
    const auto patterns = compile_policy_patterns();
    auto url = platform::url::parse("http://localhost:51883/app/settings?tab=1");
    if (!url) std::abort();
    for (auto _ : state) {
        int matched = 0;
        for (const auto& pattern : patterns) matched += pattern.matches(*url) ? 1 : 0;
        benchmark::DoNotOptimize(matched);
    }
}
BENCHMARK(pattern_scan_of_a_command);

// Passes text instead of a parsed Url, so whatever matches does to read the text falls inside the
// timing, unlike in pattern_match_one.
void pattern_match_text(benchmark::State& state) {
    auto pattern = UrlPattern::compile("https://mqtt.example.com:8443/*");
    if (!pattern) std::abort();
    const std::string_view text = "https://mqtt.example.com:8443/app?x=1";
    for (auto _ : state) benchmark::DoNotOptimize(pattern->matches(text));
}
BENCHMARK(pattern_match_text);

void pattern_compile(benchmark::State& state) {
    for (auto _ : state) {
        auto pattern = UrlPattern::compile("http://127.0.0.1:51883/*");
        benchmark::DoNotOptimize(pattern);
    }
}
BENCHMARK(pattern_compile);

// Each iteration makes two matches, so the reported time is the sum of the literal and the glob
// case.
void window_pattern_match(benchmark::State& state) {
    auto literal = platform::url::WindowPattern::compile("desktop-updater");
    auto glob = platform::url::WindowPattern::compile("desktop-*");
    if (!literal || !glob) std::abort();
    for (auto _ : state) {
        benchmark::DoNotOptimize(literal->matches("desktop-updater"));
        benchmark::DoNotOptimize(glob->matches("desktop-updater"));
    }
}
BENCHMARK(window_pattern_match);

// Decodes and encodes again in one figure. The escapes in the input, such as %20 and %3A, give
// both directions work to do.
void form_round_trip(benchmark::State& state) {
    for (auto _ : state) {
        auto pairs = platform::url::parse_form_urlencoded(
            "code=abc123&state=x%20y&redirect_uri=http%3A%2F%2F127.0.0.1%3A43123%2Fcb");
        benchmark::DoNotOptimize(platform::url::serialize_form_urlencoded(pairs));
    }
}
BENCHMARK(form_round_trip);

}  // namespace

BENCHMARK_MAIN();
