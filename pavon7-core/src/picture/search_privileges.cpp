#include "search_privileges.hpp"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace pavon7::detail {
namespace {

using CapabilitySets = __user_cap_data_struct[_LINUX_CAPABILITY_U32S_3];

// By number: glibc has no wrapper, and libcap would be one more library loaded at every search
// for these few calls.
int capabilities(__user_cap_header_struct& header, CapabilitySets& sets) {
    return static_cast<int>(::syscall(SYS_capget, &header, &sets));
}

int set_capabilities(__user_cap_header_struct& header, const CapabilitySets& sets) {
    return static_cast<int>(::syscall(SYS_capset, &header, &sets));
}

}  // namespace

int drop_capabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    CapabilitySets held{};
    if (capabilities(header, held) != 0) return errno;
    // The bounding set first: changing it takes CAP_SETPCAP, given up below. A process without
    // it cannot change the set, which then grants nothing: the process holds no capability and
    // takes no new privileges.
    if ((held[CAP_TO_INDEX(CAP_SETPCAP)].effective & CAP_TO_MASK(CAP_SETPCAP)) != 0) {
        // Up to the last capability this kernel knows, where reading fails.
        for (unsigned long capability = 0; ::prctl(PR_CAPBSET_READ, capability, 0, 0, 0) >= 0;
             ++capability) {
            if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) return errno;
        }
    }
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) return errno;
    const CapabilitySets none{};
    if (set_capabilities(header, none) != 0) return errno;
    return 0;
}

}  // namespace pavon7::detail
