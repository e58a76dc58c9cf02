#include <cerrno>
#include <string>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "pkg/files/files.hpp"
#include "pkg/process/process.hpp"

namespace kavenor::process {

errors::Status HideFromSameUser() {
#if defined(__linux__)
  // A process that is not dumpable has its /proc entries owned by root and
  // refuses ptrace to anyone without the capability.
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return errors::Fail(errors::New("prctl PR_SET_DUMPABLE: " + files::ErrnoText(errno)));
  }
#endif
  return {};
}

}  // namespace kavenor::process
