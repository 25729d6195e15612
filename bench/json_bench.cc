// json_string against memcpy of the same bytes, and RapidJSON's SSE2 writer when it is installed,
// in one run: 6 MB of ASCII prose, of CJK with emoji, and of text with a control character every
// 16 bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/json.h"

#ifdef KIVO_HAVE_RAPIDJSON
// Its SSE2 scan where the target has SSE2 (every x86_64); a universal build compiles this file
// once per architecture, so the choice is the compiler's, not the build's.
#ifdef __SSE2__
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif

namespace {

constexpr size_t TEXT_BYTES = 6'000'000;

std::string repeat_to_size(const std::string& piece) {
  std::string text;
  text.reserve(TEXT_BYTES + piece.size());
  while (text.size() < TEXT_BYTES) text += piece;
  return text;
}

const std::string& text_of(int kind) {
  static const std::string prose = repeat_to_size(
      "The quick brown fox jumps over the lazy dog, and then it rests for a while. ");
  static const std::string cjk = repeat_to_size("输入框内容过长。请确认光标在可编辑文字中😀。");
  static const std::string controls = repeat_to_size("fifteen bytes..\t");
  switch (kind) {
    case 0:
      return prose;
    case 1:
      return cjk;
    default:
      return controls;
  }
}

const char* name_of(int kind) {
  static const char* const names[] = {"ascii_prose", "cjk_emoji", "control_every_16"};
  return names[kind];
}

void BM_json_string(benchmark::State& state) {
  const std::string& text = text_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    kivo::JsonText literal = kivo::json_string(text);
    benchmark::DoNotOptimize(literal.str().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(name_of(static_cast<int>(state.range(0))));
}

void BM_memcpy(benchmark::State& state) {
  const std::string& text = text_of(static_cast<int>(state.range(0)));
  std::vector<char> target(text.size());
  for (auto _ : state) {
    std::memcpy(target.data(), text.data(), text.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(name_of(static_cast<int>(state.range(0))));
}

#ifdef KIVO_HAVE_RAPIDJSON
// The same literal from RapidJSON's writer, into a buffer made per call as json_string's is.
void BM_rapidjson(benchmark::State& state) {
  const std::string& text = text_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(name_of(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_rapidjson)->DenseRange(0, 2);
#endif

BENCHMARK(BM_memcpy)->DenseRange(0, 2);
BENCHMARK(BM_json_string)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
