#include "common/main.h"

#include "common/error.h"
#include "common/paths.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <streambuf>

namespace korvane {

namespace {

// Standard output as the programs write it through std::cout: buffered as
// stdio buffers it (by lines on a terminal, else in blocks), and written with
// write(2), so that the first failed write keeps its errno. iostreams and
// stdio keep only a failure flag, and by the time the program ends the errno
// of the failed write is long gone. After a failure the rest is dropped.
class StdoutBuffer : public std::streambuf {
 public:
  StdoutBuffer() : by_line_(::isatty(STDOUT_FILENO) == 1) {}
  ~StdoutBuffer() override { drain(); }

  // The errno of the first failed write, or 0.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
    }
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (error_ != 0) return 0;
    const auto size = static_cast<std::size_t>(n);
    if (used_ + size <= sizeof block_) {
      std::memcpy(block_ + used_, s, size);
      used_ += size;
      const bool line_done = by_line_ && std::memchr(s, '\n', size) != nullptr;
      if ((used_ == sizeof block_ || line_done) && !drain()) return 0;
      return n;
    }
    // A long text goes out as it is, behind what the block holds.
    if (!drain() || !write_out(s, size)) return 0;
    return n;
  }

  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const std::size_t used = used_;
    used_ = 0;
    return write_out(block_, used);
  }

  bool write_out(const char* s, std::size_t size) {
    while (error_ == 0 && size > 0) {
      const ssize_t n = ::write(STDOUT_FILENO, s, size);
      if (n > 0) {
        s += n;
        size -= static_cast<std::size_t>(n);
      } else if (n == 0) {
        error_ = EIO;
      } else if (errno != EINTR) {
        error_ = errno;
      }
    }
    return error_ == 0;
  }

  const bool by_line_;
  char block_[1 << 14];
  std::size_t used_ = 0;
  int error_ = 0;
};

// The disposition of SIGXFSZ the program started with (only "default" or
// "ignored" survive an exec), once run_main has set it aside.
std::optional<struct sigaction>& starting_xfsz() {
  static std::optional<struct sigaction> saved;
  return saved;
}

void ignore_xfsz() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction before {};
  if (::sigaction(SIGXFSZ, &ignore, &before) == 0 && !starting_xfsz()) starting_xfsz() = before;
}

// A standard descriptor the program was started without would go to the
// first file the program opens, and a message or the output would end up in
// that file. Each is held by /dev/null opened the wrong way round, so that
// using it fails as on a closed descriptor (EBADF); it does not outlive an
// exec, so a program started in its place finds it closed as well.
void hold_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (held < 0 || held == fd) continue;
    ::dup3(held, fd, O_CLOEXEC);
    ::close(held);
  }
}

int fail(std::string_view prefix, std::string_view more, std::string_view what) {
  std::cout.flush();
  std::cerr << prefix << more << what << '\n';
  return 1;
}

int run_caught(std::string_view prog, std::string_view error_prefix, int argc, char** argv,
               int (*run)(int argc, char** argv)) {
  try {
    return run(argc, argv);
  } catch (const Error& e) {
    return fail(error_prefix, "", e.what());
  } catch (const std::bad_alloc&) {
    return fail(error_prefix, "", "out of memory");
  } catch (const std::exception& e) {
    return fail(prog, ": internal error: ", e.what());
  } catch (...) {
    return fail(prog, ": internal error: ", "exception of unknown type");
  }
}

}  // namespace

int run_main(std::string_view prog, std::string_view error_prefix, int argc, char** argv,
             int (*run)(int argc, char** argv)) {
  // Before the program opens anything: only what it was handed may be
  // named as an output through /dev/fd.
  note_handed_descriptors();
  hold_closed_standard_descriptors();
  ignore_xfsz();
  StdoutBuffer out;
  std::streambuf* const before = std::cout.rdbuf(&out);
  int status = run_caught(prog, error_prefix, argc, argv, run);
  out.pubsync();
  // Also clears a failure state that the program's writes left on std::cout.
  std::cout.rdbuf(before);
  if (out.error() != 0) {
    std::cerr << error_prefix << "cannot write to standard output: " << std::strerror(out.error())
              << '\n';
    if (status == 0) status = 1;
  }
  return status;
}

StartingSignals::StartingSignals() {
  if (starting_xfsz()) ::sigaction(SIGXFSZ, &*starting_xfsz(), nullptr);
}

StartingSignals::~StartingSignals() {
  if (starting_xfsz()) ignore_xfsz();
}

}  // namespace korvane
