// Reading a field's text at the largest size accepted, and rendering it into a reply, against
// memcpy of the same UTF-8 bytes in the same run. Throughput is counted in UTF-8 bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "ax/cf_text.h"
#include "cli/json.h"

namespace {

// ASCII: short lines, so that the JSON literal escapes a line break every 45 bytes; PROSE:
// ASCII without anything to escape.
enum Corpus { ASCII, CJK, EMOJI, PROSE };

// MAX_TEXT_UTF16_UNITS units of typical text of each kind.
std::vector<UniChar> corpus_units(Corpus corpus) {
  const auto count = static_cast<size_t>(kivo::MAX_TEXT_UTF16_UNITS);
  std::vector<UniChar> units;
  units.reserve(count);
  const std::string_view sentence = "The quick brown fox jumps over the lazy dog.\n";
  for (size_t i = 0; units.size() < count; ++i) {
    switch (corpus) {
      case ASCII:
        units.push_back(static_cast<UniChar>(sentence[i % sentence.size()]));
        break;
      case PROSE:
        units.push_back(static_cast<UniChar>(sentence[i % (sentence.size() - 1)]));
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
      : string(std::move(kivo::require_non_null(
                             CFStringCreateWithCharacters(nullptr, corpus_units(corpus).data(),
                                                          kivo::MAX_TEXT_UTF16_UNITS))
                             .value())),
        text(kivo::text_from_cfstring(string.get()).value()) {}
  kivo::CfRef string;
  std::string text;
};

const Fixture& fixture(Corpus corpus) {
  static const Fixture* const fixtures[] = {new Fixture(ASCII), new Fixture(CJK),
                                            new Fixture(EMOJI), new Fixture(PROSE)};
  return *fixtures[corpus];
}

void count_bytes(benchmark::State& state, const Fixture& f) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(f.text.size()));
}

void BM_Memcpy(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<Corpus>(state.range(0)));
  std::string copy(f.text.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), f.text.data(), f.text.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  count_bytes(state, f);
}

void BM_TextFromCfString(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<Corpus>(state.range(0)));
  for (auto _ : state) {
    auto text = kivo::text_from_cfstring(f.string.get());
    benchmark::DoNotOptimize(text.value().data());
  }
  count_bytes(state, f);
}

void BM_JsonString(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<Corpus>(state.range(0)));
  for (auto _ : state) {
    auto literal = kivo::json_string(f.text);
    benchmark::DoNotOptimize(literal.view().data());
  }
  count_bytes(state, f);
}

// What the commands do: the reply reserved once at its exact size, the literal appended.
void BM_ReplyAppend(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<Corpus>(state.range(0)));
  for (auto _ : state) {
    std::string reply;
    reply.reserve(kivo::json_string_size(f.text));
    kivo::append_json_string(reply, f.text);
    benchmark::DoNotOptimize(reply.data());
  }
  count_bytes(state, f);
}

// corpus: 0 ASCII lines, 1 CJK, 2 emoji-heavy, 3 ASCII prose.
void corpora(benchmark::internal::Benchmark* b) {
  b->ArgName("corpus")->Arg(ASCII)->Arg(CJK)->Arg(EMOJI)->Arg(PROSE);
}

BENCHMARK(BM_Memcpy)->Apply(corpora);
BENCHMARK(BM_TextFromCfString)->Apply(corpora);
BENCHMARK(BM_JsonString)->Apply(corpora);
BENCHMARK(BM_ReplyAppend)->Apply(corpora);

}  // namespace

BENCHMARK_MAIN();
