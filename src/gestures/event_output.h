// The watcher's event lines on standard output. Each line is written and flushed whole under the
// event output lock, so lines from the main thread and the timer thread never interleave.
// Callers never hold the state lock.
#pragma once

#include <cstdint>
#include <string_view>

namespace kivo {

// {"event":"ready","protocol":1,"editorHistory":false}
void write_ready_event();
// {"event":"<name>"}; the name is one of the program's fixed words, written unescaped.
void write_event(std::string_view name);
// {"event":"select","number":<number>}
void write_select_event(uint8_t number);

}  // namespace kivo
