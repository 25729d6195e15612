// Core Foundation's object model: strings, numbers, booleans, arrays, dictionaries, CFRelease.
// These functions are not listed in the report's calls.
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/platform.h"
#include "sim/desktop/state.h"
#include "sim/desktop/utf16.h"

using kivo_sim::ArrayObject;
using kivo_sim::BooleanObject;
using kivo_sim::DictionaryObject;
using kivo_sim::Kind;
using kivo_sim::NumberObject;
using kivo_sim::Object;
using kivo_sim::state;
using kivo_sim::StringObject;

// CFDictionaryCreate takes both callback structures as unnamed parameters and never reads them, so
// a placeholder member is enough to give the exported constants an address.
struct CFDictionaryKeyCallBacksOpaque {
  int unused;
};
struct CFDictionaryValueCallBacksOpaque {
  int unused;
};

namespace {

enum TypeId : CFTypeID {
  STRING_TYPE_ID = 7,
  DICTIONARY_TYPE_ID = 18,
  ARRAY_TYPE_ID = 19,
  BOOLEAN_TYPE_ID = 21,
  NUMBER_TYPE_ID = 22,
  MACH_PORT_TYPE_ID = 29,
  RUN_LOOP_SOURCE_TYPE_ID = 46,
  AX_ELEMENT_TYPE_ID = 100,
  AX_VALUE_TYPE_ID = 101,
  EVENT_TYPE_ID = 102,
  NOTIFICATION_CENTER_TYPE_ID = 103,
  EVENT_SOURCE_TYPE_ID = 104,
};

// Registers the object with the shared state so that later lookups by reference recognise it. It
// takes the mutex itself, which is not recursive, so the caller must not hold it.
template <typename T>
const T* constant_of(T* object) {
  std::lock_guard lock(state().mutex);
  state().add_constant(object);
  return object;
}

const Object* constant_string(const char* text) {
  auto* string = new StringObject();
  string->units = kivo_sim::utf16_from_utf8(text);
  return constant_of(string);
}

const Object* constant_boolean(bool value) {
  auto* boolean = new BooleanObject();
  boolean->value = value;
  return constant_of(boolean);
}

// Converts a number as CFNumberGetValue does: true only when nothing was lost.
template <typename Int>
bool integer_value(const kivo_sim::Number& number, void* out) {
  Int value = 0;
  bool exact = true;
  if (number.kind == kivo_sim::Number::Kind::Integer) {
    if (number.integer < std::numeric_limits<Int>::min() ||
        number.integer > std::numeric_limits<Int>::max()) {
      exact = false;
      value =
          number.integer < 0 ? std::numeric_limits<Int>::min() : std::numeric_limits<Int>::max();
    } else {
      value = static_cast<Int>(number.integer);
    }
  } else {
    const double real = number.real;
    // The minimum is a power of two and so exact as a double, while the largest int64_t is not and
    // would round up to 2^63. That is why the upper bound is derived from LOW and tested with >=.
    constexpr double LOW = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double HIGH = -LOW;  // 2^(bits-1), one above the largest value
    // NaN fails every ordered comparison, so without this test it would reach the cast below,
    // which is undefined for it. The stored value stays 0.
    if (std::isnan(real)) {
      exact = false;
    } else if (real < LOW) {
      exact = false;
      value = std::numeric_limits<Int>::min();
    } else if (real >= HIGH) {
      exact = false;
      value = std::numeric_limits<Int>::max();
    } else {
      // The range checks above make this cast defined. It drops the fraction, and converting back
      // reveals whether there was one.
      value = static_cast<Int>(real);
      exact = static_cast<double>(value) == real;
    }
  }
  std::memcpy(out, &value, sizeof value);
  return exact;
}

}  // namespace

extern "C" {

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{0};
// These constants are built during static initialization, through state(), which must therefore be
// usable before main. Each boolean is a single object, so code can test for true by comparing
// references.
const CFBooleanRef kCFBooleanTrue = reinterpret_cast<CFBooleanRef>(constant_boolean(true));
const CFBooleanRef kCFBooleanFalse = reinterpret_cast<CFBooleanRef>(constant_boolean(false));
CFStringRef kAXTrustedCheckOptionPrompt =
    reinterpret_cast<CFStringRef>(constant_string("AXTrustedCheckOptionPrompt"));
const CFRunLoopMode kCFRunLoopDefaultMode =
    reinterpret_cast<CFStringRef>(constant_string("kCFRunLoopDefaultMode"));
const CFRunLoopMode kCFRunLoopCommonModes =
    reinterpret_cast<CFStringRef>(constant_string("kCFRunLoopCommonModes"));

void CFRelease(CFTypeRef cf) {
  std::lock_guard lock(state().mutex);
  state().release(cf);
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
  std::lock_guard lock(state().mutex);
  const Object* object = state().find(cf);
  if (object == nullptr) state().bad_reference("CFGetTypeID");
  switch (object->kind) {
    case Kind::String:
      return STRING_TYPE_ID;
    case Kind::Number:
      return NUMBER_TYPE_ID;
    case Kind::Boolean:
      return BOOLEAN_TYPE_ID;
    case Kind::Array:
      return ARRAY_TYPE_ID;
    case Kind::Dictionary:
      return DICTIONARY_TYPE_ID;
    case Kind::AxElement:
      return AX_ELEMENT_TYPE_ID;
    case Kind::AxValue:
      return AX_VALUE_TYPE_ID;
    case Kind::MachPort:
      return MACH_PORT_TYPE_ID;
    case Kind::RunLoopSource:
      return RUN_LOOP_SOURCE_TYPE_ID;
    case Kind::Event:
      return EVENT_TYPE_ID;
    case Kind::EventSource:
      return EVENT_SOURCE_TYPE_ID;
    case Kind::NotificationCenter:
      return NOTIFICATION_CENTER_TYPE_ID;
  }
  return 0;
}

CFTypeID CFStringGetTypeID(void) { return STRING_TYPE_ID; }
CFTypeID CFBooleanGetTypeID(void) { return BOOLEAN_TYPE_ID; }
CFTypeID CFNumberGetTypeID(void) { return NUMBER_TYPE_ID; }
CFTypeID CFArrayGetTypeID(void) { return ARRAY_TYPE_ID; }
CFTypeID CFDictionaryGetTypeID(void) { return DICTIONARY_TYPE_ID; }
CFTypeID AXUIElementGetTypeID(void) { return AX_ELEMENT_TYPE_ID; }
CFTypeID AXValueGetTypeID(void) { return AX_VALUE_TYPE_ID; }

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex num_chars) {
  std::lock_guard lock(state().mutex);
  // A scripted failure is consumed before the arguments are checked, so it gives null even for a
  // bad length or pointer.
  if (state().next_call_fails("CFStringCreateWithCharacters")) return nullptr;
  if (num_chars < 0 || (num_chars > 0 && chars == nullptr)) {
    state().bad_reference("CFStringCreateWithCharacters");
  }
  auto* string = state().make<StringObject>();
  // A zero length yields an empty string, and chars may then be null.
  if (num_chars > 0) {
    string->units =
        std::u16string(reinterpret_cast<const char16_t*>(chars), static_cast<size_t>(num_chars));
  }
  // The pointer is converted to its Object base before the opaque cast, so the handle holds the
  // same kind of address as the constants, which are kept as Object pointers.
  return reinterpret_cast<CFStringRef>(static_cast<Object*>(string));
}

// Counts UTF-16 units, not characters: one outside the basic plane counts as 2.
CFIndex CFStringGetLength(CFStringRef string) {
  std::lock_guard lock(state().mutex);
  return static_cast<CFIndex>(
      state().expect<StringObject>(string, Kind::String, "CFStringGetLength")->units.size());
}

void CFStringGetCharacters(CFStringRef string, CFRange range, UniChar* buffer) {
  std::lock_guard lock(state().mutex);
  const auto* object = state().expect<StringObject>(string, Kind::String, "CFStringGetCharacters");
  const auto size = static_cast<CFIndex>(object->units.size());
  // Comparing the length with size - location avoids overflow in location + length, and the
  // earlier tests keep that difference from going negative. With 5 units, location 3 allows length
  // 2 but not 3, and location 5 allows only length 0.
  if (range.location < 0 || range.length < 0 || range.location > size ||
      range.length > size - range.location) {
    state().bad_reference("CFStringGetCharacters");
  }
  if (range.length > 0) {
    std::memcpy(buffer, object->units.view().data() + range.location,
                static_cast<size_t>(range.length) * sizeof(UniChar));
  }
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value_ptr) {
  std::lock_guard lock(state().mutex);
  const auto* object = state().expect<NumberObject>(number, Kind::Number, "CFNumberGetValue");
  // A scripted failure leaves value_ptr untouched, unlike a lossy conversion, which also returns
  // false but has written its result.
  if (state().next_call_fails("CFNumberGetValue")) return false;
  switch (type) {
    case kCFNumberSInt32Type:
      return integer_value<int32_t>(object->value, value_ptr);
    case kCFNumberSInt64Type:
      return integer_value<int64_t>(object->value, value_ptr);
    case kCFNumberFloat64Type: {
      const double value = object->value.as_double();
      std::memcpy(value_ptr, &value, sizeof value);
      // 2^63, the one double an int64_t rounds to that does not convert back.
      constexpr double INT64_END = -static_cast<double>(std::numeric_limits<int64_t>::min());
      // A real is always exact here. An integer must survive the round trip: 9007199254740993
      // becomes 9007199254740992.0 and returns false. The bound is tested first because casting
      // 2^63 to int64_t is undefined.
      return object->value.kind != kivo_sim::Number::Kind::Integer ||
             (value < INT64_END && static_cast<int64_t>(value) == object->value.integer);
    }
    default:
      state().bad_reference("CFNumberGetValue");
  }
}

CFIndex CFArrayGetCount(CFArrayRef array) {
  std::lock_guard lock(state().mutex);
  return static_cast<CFIndex>(
      state().expect<ArrayObject>(array, Kind::Array, "CFArrayGetCount")->items.size());
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
  std::lock_guard lock(state().mutex);
  const auto* object = state().expect<ArrayObject>(array, Kind::Array, "CFArrayGetValueAtIndex");
  if (index < 0 || static_cast<size_t>(index) >= object->items.size()) {
    state().bad_reference("CFArrayGetValueAtIndex");
  }
  return object->items[static_cast<size_t>(index)];
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex num_values, const CFDictionaryKeyCallBacks*,
                                   const CFDictionaryValueCallBacks*) {
  std::lock_guard lock(state().mutex);
  if (state().next_call_fails("CFDictionaryCreate")) return nullptr;
  auto* dict = state().make<DictionaryObject>();
  dict->borrowed = true;
  // A count of zero or less gives an empty dictionary. Duplicate keys are all kept in order, and
  // CFDictionaryGetValue answers with the first match.
  for (CFIndex i = 0; i < num_values; ++i) {
    Object* key = state().find(keys[i]);
    Object* value = state().find(values[i]);
    if (key == nullptr || value == nullptr) state().bad_reference("CFDictionaryCreate");
    dict->entries.emplace_back(key, value);
  }
  return reinterpret_cast<CFDictionaryRef>(static_cast<Object*>(dict));
}

const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key) {
  std::lock_guard lock(state().mutex);
  const auto* object =
      state().expect<DictionaryObject>(dict, Kind::Dictionary, "CFDictionaryGetValue");
  const Object* wanted = state().find(key);
  if (wanted == nullptr) state().bad_reference("CFDictionaryGetValue");
  // A linear search, by identity first and then, for two strings, by content, so a separately
  // created string with equal text finds the entry. Other kinds match only as the same object: two
  // numbers holding 5 are different keys. Null means the key is absent.
  for (const auto& [entry_key, entry_value] : object->entries) {
    if (entry_key == wanted) return entry_value;
    if (entry_key->kind == Kind::String && wanted->kind == Kind::String &&
        static_cast<const StringObject*>(entry_key)->units ==
            static_cast<const StringObject*>(wanted)->units) {
      return entry_value;
    }
  }
  return nullptr;
}

}  // extern "C"
