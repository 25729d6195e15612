#include "tests/support/recogniser_checker.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <sstream>
#include <utility>

namespace kivo::model {
namespace {

constexpr int MAX_DEPTH = 31;  // the seen table keeps a budget in five bits

// One modifier beyond the chord's: Shift, or Alt when the chord already has Shift.
ModifierSet one_more(ModifierSet modifiers) {
  return modifiers | (modifiers & MODIFIER_SHIFT ? MODIFIER_ALT : MODIFIER_SHIFT);
}

// The keys of a table and the modifier sets each is pressed, released and repeated with.
struct Alphabet {
  std::vector<KeyCode> keys;
  std::vector<std::vector<uint64_t>> flags;  // per key
};

Alphabet alphabet_for(const GestureTable& table) {
  Alphabet alphabet;
  const auto add = [&](KeyCode key_code, ModifierSet modifiers) {
    auto key = std::find(alphabet.keys.begin(), alphabet.keys.end(), key_code);
    if (key == alphabet.keys.end()) {
      alphabet.keys.push_back(key_code);
      alphabet.flags.emplace_back();
      key = alphabet.keys.end() - 1;
    }
    std::vector<uint64_t>& flags = alphabet.flags[key - alphabet.keys.begin()];
    const uint64_t value = event_flags_from_modifiers(modifiers);
    if (std::find(flags.begin(), flags.end(), value) == flags.end()) flags.push_back(value);
  };
  // In the world's order, so that every table lists its keys alike.
  for (const KeyLabel& label : WORLD_KEYS) {
    for (const auto& [chord, entry] : table) {
      if (chord.key_code != label.key_code) continue;
      add(chord.key_code, chord.modifiers);
      add(chord.key_code, one_more(chord.modifiers));
      add(chord.key_code, 0);
    }
  }
  for (size_t k = UNRELATED_KEY; k < WORLD_KEYS.size(); ++k) add(WORLD_KEYS[k].key_code, 0);
  return alphabet;
}

// The user's steps possible in a world, in a fixed order.
void user_steps(const World& world, const Alphabet& alphabet, int backlog, std::vector<Step>& out) {
  out.clear();
  const bool may_type = world.waiting_user_events() < static_cast<size_t>(backlog);
  for (size_t k = 0; k < alphabet.keys.size() && may_type; ++k) {
    const KeyCode key_code = alphabet.keys[k];
    if (!world.held(key_code)) {
      for (uint64_t flags : alphabet.flags[k]) {
        out.push_back({Step::Kind::Down, key_code, flags, 0});
      }
      continue;
    }
    for (uint64_t flags : alphabet.flags[k]) out.push_back({Step::Kind::Up, key_code, flags, 0});
    out.push_back({Step::Kind::Repeat, key_code, world.held_flags(key_code), 0});
  }
  out.push_back({Step::Kind::Click});
  out.push_back({world.picker_active() ? Step::Kind::PickerOff : Step::Kind::PickerOn});
  // The system's: the tap misses a key-up, and after that may be turned on again.
  if (world.may_miss()) out.push_back({Step::Kind::Miss});
  if (world.missed_unseen()) out.push_back({Step::Kind::Enable});

  // Time passes once the tap has taken what waits: the rules see only when the tap decides, so
  // an event that waited is one made later in the same place of the stream, and its place
  // before a timer pass's posts is the choice of the pass due at the very millisecond.
  if (!world.stream_empty()) return;

  std::vector<uint64_t> waits = {TICK_MS, LONG_QUIET_MS};
  std::vector<uint64_t> thresholds;
  world.thresholds(thresholds);
  for (uint64_t threshold : thresholds) {
    for (uint64_t at : {threshold - 1, threshold, threshold + 1}) {
      if (at > world.now()) waits.push_back(at - world.now());
    }
  }
  std::sort(waits.begin(), waits.end());
  waits.erase(std::unique(waits.begin(), waits.end()), waits.end());
  for (uint64_t ms : waits) out.push_back({Step::Kind::Wait, 0, 0, ms});
}

struct Fingerprint {
  uint64_t a = 0, b = 0;
  bool operator==(const Fingerprint&) const = default;
};

uint64_t mix(uint64_t value) {
  value ^= value >> 32;
  value *= 0xD6E8FEB86659FD93ULL;
  value ^= value >> 32;
  value *= 0xD6E8FEB86659FD93ULL;
  return value ^ (value >> 32);
}

// 128 bits of the encoding, of which the seen table keeps 91.
Fingerprint fingerprint(const std::string& bytes) {
  uint64_t a = 0x9E3779B97F4A7C15ULL ^ bytes.size(), b = 0xC2B2AE3D27D4EB4FULL + bytes.size();
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    a = mix(a ^ word);
    b = mix(b + word * 0x9FB21C651E98DF25ULL);
  }
  uint64_t tail = 0;
  std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
  a = mix(a ^ tail ^ 0xFF51AFD7ED558CCDULL);
  b = mix(b + tail);
  return {a | 1, b};  // a is never 0, which marks a free slot
}

// Each world seen: the longest remaining depth it was expanded with, and its runs for each
// remaining depth up to that one. Sixteen bytes a world and its runs as floats, so that a
// hundred million worlds fit in a few gigabytes. With 91 bits of fingerprint, a billion worlds
// have odds of about 1 in 4,000,000 of any two sharing one, which would cut a branch short.
class SeenTable {
 public:
  struct Seen {
    int budget;
    const float* runs;  // budget + 1 values
  };

  SeenTable() : slots_(1 << 16) {}

  std::optional<Seen> find(Fingerprint key) const {
    const Slot& slot = slots_[locate(key)];
    if (slot.a == 0) return std::nullopt;
    return Seen{budget_of(slot), &runs_[slot.rest >> 32]};
  }

  void store(Fingerprint key, int budget, const double* runs) {
    size_t at = locate(key);
    if (slots_[at].a == 0 && ++size_ * 4 > slots_.size() * 3) {
      grow();
      at = locate(key);
    }
    if (runs_.size() + budget + 1 > UINT32_MAX) runs_overflow_ = true;
    const uint64_t offset = runs_overflow_ ? 0 : runs_.size();
    if (!runs_overflow_) runs_.insert(runs_.end(), runs, runs + budget + 1);
    slots_[at] = {key.a, (offset << 32) | (static_cast<uint64_t>(budget) << 27) | low_bits(key)};
  }

  uint64_t size() const { return size_; }
  // Runs are counted until their store is full.
  bool runs_complete() const { return !runs_overflow_; }

 private:
  struct Slot {
    uint64_t a = 0;
    uint64_t rest = 0;  // run offset (32 bits), budget (5), the fingerprint's b (27)
  };
  static uint64_t low_bits(Fingerprint key) { return key.b >> 37; }
  static uint64_t home(uint64_t a) { return a >> 1; }  // the lowest bit of a is always set
  static int budget_of(const Slot& slot) { return static_cast<int>(slot.rest >> 27 & 0x1F); }

  size_t locate(Fingerprint key) const {
    const size_t mask = slots_.size() - 1;
    size_t at = home(key.a) & mask;
    while (slots_[at].a != 0 &&
           !(slots_[at].a == key.a && (slots_[at].rest & 0x7FFFFFF) == low_bits(key))) {
      at = (at + 1) & mask;
    }
    return at;
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.a == 0) continue;
      size_t at = home(slot.a) & mask;
      while (slots_[at].a != 0) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::vector<float> runs_;
  uint64_t size_ = 0;
  bool runs_overflow_ = false;
};

class Search {
 public:
  Search(const WorldConfig& config, const Alphabet& alphabet, const CheckOptions& options)
      : config_(config), alphabet_(alphabet), options_(options) {}

  // Searches every run with up to `depth` user steps from every timer phase.
  DepthReport run(int depth) {
    const auto start = std::chrono::steady_clock::now();
    start_ = start;
    seen_ = SeenTable();
    DepthReport report;
    report.depth = depth;
    for (uint64_t first_tick_in = 1; first_tick_in <= TICK_MS && !stopped(); ++first_tick_in) {
      first_tick_in_ = first_tick_in;
      std::array<double, MAX_DEPTH + 1> runs;
      explore(World(config_, first_tick_in), depth, runs.data());
      report.runs += runs[depth];
    }
    report.states = seen_.size();
    report.steps = steps_;
    report.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return report;
  }

  bool stopped() const { return !problem_.empty() || timed_out_; }
  bool timed_out() const { return timed_out_; }
  const std::string& problem() const { return problem_; }
  std::string counterexample() const {
    std::ostringstream out;
    World::replay(config_, problem_first_tick_in_, problem_trace_, out);
    return out.str();
  }

 private:
  // Fills runs[0..budget] with the runs from this world with up to that many user steps.
  void explore(const World& world, int budget, double* runs) {
    std::fill(runs, runs + budget + 1, 1.0);
    if (stopped()) return;
    world.encode(encoding_);
    const Fingerprint key = fingerprint(encoding_);
    if (const std::optional<SeenTable::Seen> seen = seen_.find(key);
        seen && seen->budget >= budget) {
      std::copy(seen->runs, seen->runs + budget + 1, runs);
      return;
    }

    std::array<double, MAX_DEPTH + 1> child_runs;
    // The machine's steps: the tap takes the head of the stream, or the due timer pass runs.
    if (!world.stream_empty()) {
      if (!follow(world, {Step::Kind::Deliver}, budget, child_runs.data())) return;
      for (int r = 0; r <= budget; ++r) runs[r] += child_runs[r];
    }
    // A posted event at the head of the stream comes back alike whatever happens first: the
    // user's events queue behind it, the picker and the timer do not touch it, and time waits
    // for the stream to empty. Taking it first loses no run but the reordered ones.
    if (world.own_event_first()) {
      seen_.store(key, budget, runs);
      return;
    }
    if (world.tick_due()) {
      if (!follow(world, {Step::Kind::Tick}, budget, child_runs.data())) return;
      for (int r = 0; r <= budget; ++r) runs[r] += child_runs[r];
    }
    if (budget > 0) {
      std::vector<Step> steps;
      user_steps(world, alphabet_, options_.backlog, steps);
      for (const Step& step : steps) {
        if (!follow(world, step, budget - 1, child_runs.data())) return;
        for (int r = 1; r <= budget; ++r) runs[r] += child_runs[r - 1];
      }
    }
    seen_.store(key, budget, runs);
  }

  // False once the search has stopped.
  bool follow(const World& world, const Step& step, int budget, double* runs) {
    World next = world;
    next.apply(step);
    if ((++steps_ & 0x3FFF) == 0 && options_.max_seconds > 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count() >
            options_.max_seconds) {
      timed_out_ = true;
    }
    if (!next.problem().empty() && problem_.empty()) {
      problem_ = next.problem();
      problem_trace_ = next.trace();
      problem_first_tick_in_ = first_tick_in_;
    }
    if (stopped()) return false;
    explore(next, budget, runs);
    return !stopped();
  }

  const WorldConfig& config_;
  const Alphabet& alphabet_;
  const CheckOptions& options_;
  SeenTable seen_;
  std::string encoding_;
  uint64_t steps_ = 0;
  uint64_t first_tick_in_ = 1;
  std::chrono::steady_clock::time_point start_;
  bool timed_out_ = false;
  std::string problem_;
  std::vector<Step> problem_trace_;
  uint64_t problem_first_tick_in_ = 1;
};

}  // namespace

CheckReport check_table(const CheckTable& table, const CheckOptions& options) {
  CheckReport report;
  std::vector<KeyLabel> keys(WORLD_KEYS.begin(), WORLD_KEYS.end());
  std::optional<WorldConfig> config = make_world_config(
      table.invoke ? std::optional<std::string>(*table.invoke) : std::nullopt,
      table.modes ? std::optional<std::string>(*table.modes) : std::nullopt, keys);
  if (!config) {
    report.problem = "the table does not parse";
    return report;
  }
  config->recogniser = options.recogniser;
  const Alphabet alphabet = alphabet_for(config->table);
  const int depth = std::clamp(options.depth, 0, MAX_DEPTH);

  const auto search_to = [&](int d) {
    Search search(*config, alphabet, options);
    DepthReport result = search.run(d);
    if (search.timed_out()) {
      report.timed_out = true;
      return false;
    }
    if (!search.problem().empty()) {
      report.problem = search.problem();
      report.counterexample = search.counterexample();
      return false;
    }
    report.depths.push_back(result);
    if (options.on_depth) options.on_depth(result);
    return true;
  };

  const auto search_every_depth = [&] {
    for (int d = 1; d <= depth && search_to(d);) ++d;
  };
  if (options.every_depth) {
    search_every_depth();
    return report;
  }
  if (search_to(depth) || report.timed_out) return report;
  // A violation within `depth`: the first depth that shows one gives a shortest sequence.
  report = CheckReport();
  search_every_depth();
  return report;
}

}  // namespace kivo::model
