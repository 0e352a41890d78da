#include "sandbox.hpp"

#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <memory>

#include <poppler/cpp/poppler-global.h>

namespace orvek::rag {

namespace {

constexpr rlim_t kAddressSpaceLimit = rlim_t{4} << 30;
// The caller stops waiting after ten minutes; this ends the work itself by then.
constexpr rlim_t kCpuSeconds = 600;
// Standard input, output and error, and room for the files the start-up below opens one
// at a time.
constexpr rlim_t kOpenFiles = 8;

// Soft and hard limit both, never above a hard limit the reader was started with.
bool lower_limit(int resource, rlim_t value) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0) return false;
  const rlim_t lowered = std::min(value, limit.rlim_max);
  limit = {lowered, lowered};
  return setrlimit(resource, &limit) == 0;
}

bool set_limits() {
  return lower_limit(RLIMIT_CORE, 0) && lower_limit(RLIMIT_AS, kAddressSpaceLimit) &&
         lower_limit(RLIMIT_CPU, kCpuSeconds) && lower_limit(RLIMIT_FSIZE, 0) &&
         lower_limit(RLIMIT_NOFILE, kOpenFiles) && lower_limit(RLIMIT_NPROC, 0);
}

// The library converts page text to UTF-8 through iconv, whose first use opens the C
// library's conversion cache and loads its UTF-16 module; after the filter both would be
// refused and every page would come out empty. Done once here, they stay loaded.
void start_text_conversion() { static_cast<void>(poppler::ustring::from_latin1("a").to_utf8()); }

struct FilterRelease {
  void operator()(void* filter) const { seccomp_release(filter); }
};

// What the reader does once confined, as traced over good, broken and locked files: it
// reads standard input, writes standard output, takes and gives back memory, and exits;
// and the C library's qsort asks how much memory the machine has (sysinfo) before it
// sorts more than a kilobyte, as the library does with the blocks of a busy page.
// Any other call ends the process with SIGSYS, which the caller counts as a crash; memory
// is never made executable. Opening a file fails with EACCES instead: the library looks
// for optional data (poppler-data's CMaps, the local time zone, fontconfig for forms) and
// does without it, while a reader taken over reads no file of the user's to pass off as
// page text.
bool install_filter() {
  const std::unique_ptr<void, FilterRelease> filter(seccomp_init(SCMP_ACT_KILL_PROCESS));
  if (!filter) return false;
  const auto allow = [&](int call, std::initializer_list<scmp_arg_cmp> conditions = {}) {
    return seccomp_rule_add_array(filter.get(), SCMP_ACT_ALLOW, call, static_cast<unsigned>(conditions.size()),
                                  conditions.begin()) == 0;
  };
  const auto refuse = [&](int call) { return seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EACCES), call, 0) == 0; };
  const scmp_arg_cmp input = SCMP_A0(SCMP_CMP_EQ, STDIN_FILENO);
  const scmp_arg_cmp output = SCMP_A0(SCMP_CMP_EQ, STDOUT_FILENO);
  const scmp_arg_cmp not_executable = SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0);
  return allow(SCMP_SYS(read), {input}) && allow(SCMP_SYS(write), {output}) && allow(SCMP_SYS(writev), {output}) &&
         allow(SCMP_SYS(brk)) && allow(SCMP_SYS(mmap), {not_executable}) && allow(SCMP_SYS(munmap)) &&
         allow(SCMP_SYS(mremap)) &&  // realloc of a block the size of a mapping
         allow(SCMP_SYS(sysinfo)) &&
         allow(SCMP_SYS(exit_group)) && refuse(SCMP_SYS(open)) && refuse(SCMP_SYS(openat)) &&
         seccomp_load(filter.get()) == 0;
}

}  // namespace

bool enter_sandbox(pid_t parent) {
  // The kernel refuses a filter to a process that could still gain privileges.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  // A parent that ended before the signal was set has left the reader to another process.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || getppid() != parent) return false;
  if (!set_limits()) return false;
  start_text_conversion();
  return install_filter();
}

}  // namespace orvek::rag
