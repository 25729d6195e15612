#include "protocol/reply.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/standard_streams.h"
#include "protocol/output.h"

namespace kivo {

namespace {

// Gathers a reply line in a fixed buffer and hands it to the descriptor a buffer at a time.
// After a write fails for good, nothing more is written and the failure is kept.
class ReplyWriter {
 public:
  explicit ReplyWriter(int fd) : fd_(fd) {}

  void write(std::string_view bytes) {
    if (bytes.size() > sizeof buffer_ - used_) {
      flush();
      if (bytes.size() > sizeof buffer_) {
        send(bytes);
        return;
      }
    }
    std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }

  void write_json_string(std::string_view text) {
    emit_json_string(text, [&](std::string_view piece) { write(piece); });
  }

  CommandResult finish() {
    flush();
    if (error_ != 0) return fail(os_error(error_));
    return {};
  }

 private:
  void flush() {
    send(std::string_view(buffer_, used_));
    used_ = 0;
  }

  void send(std::string_view bytes) {
    if (error_ != 0) return;
    if (const Result<void, int> sent = write_all(fd_, bytes); !sent) {
      error_ = sent.error();
    }
  }

  int fd_;
  char buffer_[1 << 16];
  size_t used_ = 0;
  int error_ = 0;
};

}  // namespace

CommandResult write_reply(int fd, std::initializer_list<ReplyPiece> pieces) {
  // Straight to the descriptor, past stdio, whose buffered writes give up on a full pipe.
  ReplyWriter writer(fd);
  for (const ReplyPiece& piece : pieces) {
    if (piece.as_json_string) {
      writer.write_json_string(piece.bytes);
    } else {
      writer.write(piece.bytes);
    }
  }
  writer.write("\n");
  return writer.finish();
}

CommandResult print_reply(std::initializer_list<ReplyPiece> pieces) {
  // Put on /dev/null at start, so that no file took its place: the reply would go nowhere.
  if (standard_stream_was_closed(STDOUT_FILENO)) return fail(os_error(EBADF));
  return write_reply(STDOUT_FILENO, pieces);
}

CommandResult print_failure_reply(std::string_view reason) {
  return print_reply({{FAILURE_REPLY_HEAD}, json_piece(reason), {"}"}});
}

}  // namespace kivo
