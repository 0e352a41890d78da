// Loaded into the PDF reader with LD_PRELOAD by the tests: at the reader's first read of its
// input, once it is confined, it makes the call named by TRESPASS, as code that took over
// the PDF library would.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace {

void trespass(std::string_view call) {
  if (call == "socket") {
    static_cast<void>(socket(AF_INET, SOCK_STREAM, 0));
  } else if (call == "exec") {
    execl("/bin/true", "true", nullptr);
  } else if (call == "fork") {
    if (fork() == 0) _exit(0);
  } else if (call == "executable memory") {
    static_cast<void>(mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  } else if (call == "create") {
    const int fd = open(std::getenv("TRESPASS_FILE"), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
  }
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  static bool done = false;
  if (fd == STDIN_FILENO && !done) {
    done = true;
    if (const char* call = std::getenv("TRESPASS")) trespass(call);
  }
  return syscall(SYS_read, fd, buffer, size);
}
