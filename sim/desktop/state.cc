#include "sim/desktop/state.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/shortest_decimal.h"
#include "sim/desktop/lifecycle.h"

namespace kivo_sim {

namespace {
constexpr size_t QUARANTINE_LIMIT = 1 << 16;
}  // namespace

State& state() {
  static State* const instance = new State();
  return *instance;
}

Object* State::find(const void* ref) const {
  if (ref == nullptr) return nullptr;
  auto it = live_.find(ref);
  return it == live_.end() ? nullptr : it->second.get();
}

void State::bad_reference(const char* function) const {
  std::fprintf(stderr, "simulated desktop: %s was given a released or foreign object\n", function);
  std::fflush(stderr);
  std::abort();
}

void State::add_constant(Object* constant) {
  constant->owner = Owner::Constant;
  live_.emplace(constant, std::unique_ptr<Object>(constant));
}

void State::release(const void* ref) {
  auto it = ref == nullptr ? live_.end() : live_.find(ref);
  if (it == live_.end() || it->second->owner != Owner::Program) {
    ++over_releases_;
    return;
  }
  std::unique_ptr<Object> object = std::move(it->second);
  live_.erase(it);
  destroy(std::move(object));
}

void State::retire(const void* ref) {
  auto it = live_.find(ref);
  if (it == live_.end() || it->second->owner != Owner::System) return;
  std::unique_ptr<Object> object = std::move(it->second);
  live_.erase(it);
  destroy(std::move(object));
}

void State::destroy(std::unique_ptr<Object> object) {
  auto drop_child = [this](Object* child) {
    if (child == nullptr) return;
    auto it = live_.find(child);
    if (it == live_.end() || it->second->owner != Owner::Parent) return;
    std::unique_ptr<Object> owned = std::move(it->second);
    live_.erase(it);
    destroy(std::move(owned));
  };
  if (object->kind == Kind::Array) {
    for (Object* item : static_cast<ArrayObject*>(object.get())->items) drop_child(item);
  } else if (object->kind == Kind::Dictionary) {
    auto* dict = static_cast<DictionaryObject*>(object.get());
    if (!dict->borrowed) {
      for (auto& [key, value] : dict->entries) {
        drop_child(key);
        drop_child(value);
      }
    }
  } else if (object->kind == Kind::String) {
    // The payload can be megabytes; only the header needs to stay quarantined.
    static_cast<StringObject*>(object.get())->units = {};
  }
  quarantine_.push_back(std::move(object));
  if (quarantine_.size() > QUARANTINE_LIMIT) quarantine_.pop_front();
}

bool State::next_call_fails(const char* function) {
  auto count_it = call_counts_.find(std::string_view(function));
  if (count_it == call_counts_.end()) count_it = call_counts_.emplace(function, 0).first;
  const int64_t number = ++count_it->second;
  auto fault_it = desktop.faults.find(function);
  if (fault_it == desktop.faults.end()) return false;
  for (int64_t failing : fault_it->second) {
    if (failing == number) return true;
  }
  return false;
}

void State::log_call(std::string line) { calls_.push_back(std::move(line)); }

int64_t State::live_program_objects() const {
  int64_t count = 0;
  for (const auto& [ref, object] : live_) {
    if (object->owner == Owner::Program) ++count;
  }
  return count;
}

std::string State::report_json() const {
  nlohmann::json report = {
      {"liveObjects", live_program_objects()},
      {"overReleases", over_releases_},
      {"prompts", prompts_},
      {"calls", calls_},
  };
  return report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// As std::to_chars writes it: the shortest digits, positional or in scientific form, whichever
// is shorter (positional on a tie).
template <typename T>
std::string shortest_text(T value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  const std::string sign = std::signbit(value) ? "-" : "";
  if (std::isinf(value)) return sign + "inf";
  const kivo::Decimal decimal = kivo::shortest_decimal(std::fabs(value));
  const std::string positional = kivo::positional(decimal);
  const std::string digits = std::to_string(decimal.digits);
  std::string scientific = digits.substr(0, 1);
  if (digits.size() > 1) scientific += "." + digits.substr(1);
  char exponent[16];
  std::snprintf(exponent, sizeof exponent, "e%c%02d", decimal.exponent < 0 ? '-' : '+',
                std::abs(decimal.exponent));
  scientific += exponent;
  if (scientific.size() < positional.size()) return sign + scientific;
  // A whole number is written with all its digits, exactly, as printf's %f writes it.
  if (decimal.exponent + 1 >= static_cast<int>(digits.size())) {
    char whole[400];
    std::snprintf(whole, sizeof whole, "%.0f", static_cast<double>(value));
    return whole;
  }
  return sign + positional;
}

}  // namespace

std::string shortest(double value) { return shortest_text(value); }

std::string shortest(float value) { return shortest_text(value); }

std::u16string utf16_from_utf8(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    uint32_t code = 0xFFFD;
    size_t extra = 0;
    if (byte < 0x80) {
      code = byte;
    } else if ((byte & 0xE0) == 0xC0) {
      code = byte & 0x1F;
      extra = 1;
    } else if ((byte & 0xF0) == 0xE0) {
      code = byte & 0x0F;
      extra = 2;
    } else if ((byte & 0xF8) == 0xF0) {
      code = byte & 0x07;
      extra = 3;
    }
    ++i;
    for (size_t k = 0; k < extra && i < text.size(); ++k, ++i) {
      code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(code));
    }
  }
  return units;
}

std::string utf8_from_utf16_lossy(std::u16string_view units) {
  std::string text;
  text.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t code = units[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      text.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      text.push_back(static_cast<char>(0xC0 | (code >> 6)));
      text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      text.push_back(static_cast<char>(0xE0 | (code >> 12)));
      text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xF0 | (code >> 18)));
      text.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return text;
}

bool is_valid_utf16(std::u16string_view units) {
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// The simulation starts with the process: before main runs, the scenario is read.
namespace {
[[maybe_unused]] const bool started = (start_simulation(), true);
}

}  // namespace kivo_sim
