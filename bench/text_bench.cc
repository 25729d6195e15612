// A field's text at the largest size accepted (2,000,000 UTF-16 units), converted both ways,
// against memcpy of the same UTF-8 bytes and glibc's iconv doing the same conversion, in one run.
// Throughput is counted in UTF-8 bytes. Labels pair each figure with its baselines for
// bench/ratios.py: "decode/<corpus>" and "encode/<corpus>".
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/utf16.h"
#include "platform/cf_text.h"
#include "protocol/json.h"

namespace {

enum Corpus { ASCII, CJK, EMOJI };
constexpr const char* CORPUS_NAMES[] = {"ascii", "cjk", "emoji"};

// MAX_TEXT_UTF16_UNITS units of typical text of each kind.
std::vector<UniChar> corpus_units(Corpus corpus) {
  const auto count = static_cast<size_t>(kivo::MAX_TEXT_UTF16_UNITS);
  std::vector<UniChar> units;
  units.reserve(count);
  const std::string_view sentence = "The quick brown fox jumps over the lazy dog. ";
  for (size_t i = 0; units.size() < count; ++i) {
    switch (corpus) {
      case ASCII:
        units.push_back(static_cast<UniChar>(sentence[i % sentence.size()]));
        break;
      case CJK:
        units.push_back(static_cast<UniChar>(i % 16 == 15 ? 0x3002 : 0x4E00 + (i * 7) % 0x5000));
        break;
      case EMOJI:
        // Two emoji and a space: four units in five are surrogates.
        if (i % 3 == 2 || units.size() + 2 > count) {
          units.push_back(' ');
        } else {
          const uint32_t code = 0x1F600 + static_cast<uint32_t>(i % 64) - 0x10000;
          units.push_back(static_cast<UniChar>(0xD800 + (code >> 10)));
          units.push_back(static_cast<UniChar>(0xDC00 + (code & 0x3FF)));
        }
        break;
    }
  }
  return units;
}

struct Fixture {
  explicit Fixture(Corpus corpus)
      : units(corpus_units(corpus)),
        string(std::move(
            kivo::CfRef::adopt(CFStringCreateWithCharacters(nullptr, units.data(),
                                                            static_cast<CFIndex>(units.size())))
                .value())),
        text(kivo::text_from_cfstring(string.get()).value()) {}
  std::vector<UniChar> units;
  kivo::CfRef string;
  std::string text;
};

const Fixture& fixture(int corpus) {
  static const Fixture* const fixtures[] = {new Fixture(ASCII), new Fixture(CJK),
                                            new Fixture(EMOJI)};
  return *fixtures[corpus];
}

void finish(benchmark::State& state, const Fixture& f, const char* direction) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(f.text.size()));
  state.SetLabel(std::string(direction) + "/" + CORPUS_NAMES[state.range(0)]);
}

void memcpy_of(benchmark::State& state, const char* direction) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  std::string copy(f.text.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), f.text.data(), f.text.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  finish(state, f, direction);
}

void BM_memcpy_decode(benchmark::State& state) { memcpy_of(state, "decode"); }
void BM_memcpy_encode(benchmark::State& state) { memcpy_of(state, "encode"); }

// iconv converting the same bytes, into a buffer allocated per call as ours does.
void iconv_of(benchmark::State& state, const char* to, const char* from, const char* direction) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  const bool decoding = std::strcmp(direction, "decode") == 0;
  const char* input = decoding ? reinterpret_cast<const char*>(f.units.data()) : f.text.data();
  const size_t input_size = decoding ? f.units.size() * sizeof(UniChar) : f.text.size();
  const size_t output_size = decoding ? f.text.size() : f.units.size() * sizeof(UniChar);
  iconv_t converter = iconv_open(to, from);
  for (auto _ : state) {
    std::string output(output_size, '\0');
    char* in = const_cast<char*>(input);
    size_t in_left = input_size;
    char* out = output.data();
    size_t out_left = output.size();
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    if (iconv(converter, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1)) {
      state.SkipWithError("iconv failed");
      break;
    }
    benchmark::DoNotOptimize(output.data());
  }
  iconv_close(converter);
  finish(state, f, direction);
}

void BM_iconv_decode(benchmark::State& state) { iconv_of(state, "UTF-8", "UTF-16LE", "decode"); }
void BM_iconv_encode(benchmark::State& state) { iconv_of(state, "UTF-16LE", "UTF-8", "encode"); }

// Strict decoding alone, from units already fetched.
void BM_utf8_from_utf16(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto text = kivo::utf8_from_utf16(f.units.data(), f.units.size());
    benchmark::DoNotOptimize(text.value().data());
  }
  finish(state, f, "decode");
}

// The whole read: type check, length, the units fetched a chunk at a time, strict decoding.
void BM_text_from_cfstring(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto text = kivo::text_from_cfstring(f.string.get());
    benchmark::DoNotOptimize(text.value().data());
  }
  finish(state, f, "decode");
}

// The whole write: encoding and the new CFString.
void BM_cfstring_from_text(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto string = kivo::cfstring_from_text(f.text);
    benchmark::DoNotOptimize(string.value().get());
  }
  finish(state, f, "encode");
}

// Encoding alone.
void BM_utf16_from_utf8(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto units = kivo::utf16_from_utf8(f.text);
    benchmark::DoNotOptimize(units.data());
  }
  finish(state, f, "encode");
}

// The field's text as the JSON literal of a reply.
void BM_json_string(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto literal = kivo::json_string(f.text);
    benchmark::DoNotOptimize(literal.view().data());
  }
  finish(state, f, "decode");
}

void corpora(benchmark::internal::Benchmark* b) { b->DenseRange(ASCII, EMOJI); }

BENCHMARK(BM_memcpy_decode)->Apply(corpora);
BENCHMARK(BM_iconv_decode)->Apply(corpora);
BENCHMARK(BM_utf8_from_utf16)->Apply(corpora);
BENCHMARK(BM_text_from_cfstring)->Apply(corpora);
BENCHMARK(BM_json_string)->Apply(corpora);
BENCHMARK(BM_memcpy_encode)->Apply(corpora);
BENCHMARK(BM_iconv_encode)->Apply(corpora);
BENCHMARK(BM_utf16_from_utf8)->Apply(corpora);
BENCHMARK(BM_cfstring_from_text)->Apply(corpora);

}  // namespace

BENCHMARK_MAIN();
