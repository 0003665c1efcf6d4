#pragma once

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tavric::test {

// The calling thread reads files as an ordinary user does while this lives: the powers that let
// root read past a file's permissions (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) leave its effective
// set and come back at the end. Tests run as root in containers, where a folder of mode 000 is
// still read; capabilities belong to a thread, so the program's other threads keep theirs.
class ScopedUserFileAccess {
public:
    ScopedUserFileAccess()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0) {
            ADD_FAILURE() << "the thread's capabilities cannot be read";
            return;
        }
        __user_cap_data_struct reduced[2] = { m_saved[0], m_saved[1] };
        reduced[0].effective &= ~(overridingPowers);
        m_changed = ::syscall(SYS_capset, &m_header, reduced) == 0;
        if (!m_changed)
            ADD_FAILURE() << "the thread's capabilities cannot be lowered";
    }
    ~ScopedUserFileAccess()
    {
        if (m_changed)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    ScopedUserFileAccess(const ScopedUserFileAccess&) = delete;
    ScopedUserFileAccess& operator=(const ScopedUserFileAccess&) = delete;

private:
    static constexpr __u32 overridingPowers = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

    __user_cap_header_struct m_header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct m_saved[2] {};
    bool m_changed = false;
};

} // namespace tavric::test
