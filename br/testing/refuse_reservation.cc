// Test helper, loaded into br with LD_PRELOAD: refuses the address space a
// scoring index reserves for a graph read whole (64 MiB, readable and
// writable, MAP_NORESERVE), as a system short of address space refuses it,
// and passes every other mapping on. The regex engine's stack and the
// allocator's own areas have the same size but other flags, and stay
// untouched. Each refusal adds a line to the file named by BR_REFUSED_LOG,
// so that a test knows the refusal took place.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace {

constexpr std::size_t kReservation = std::size_t(64) << 20;

void note_refusal() {
  const char* log = std::getenv("BR_REFUSED_LOG");
  if (log == nullptr) return;
  const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  static constexpr char kLine[] = "refused\n";
  [[maybe_unused]] const ssize_t n = ::write(fd, kLine, sizeof kLine - 1);
  ::close(fd);
}

}  // namespace

extern "C" void* mmap(void* addr, std::size_t len, int prot, int flags, int fd, off_t offset) {
  using Mmap = void* (*)(void*, std::size_t, int, int, int, off_t);
  static const Mmap next = reinterpret_cast<Mmap>(::dlsym(RTLD_NEXT, "mmap"));
  if (len == kReservation && prot == (PROT_READ | PROT_WRITE) && (flags & MAP_NORESERVE) != 0) {
    note_refusal();
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return next(addr, len, prot, flags, fd, offset);
}
