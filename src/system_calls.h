// System calls made through syscall(2), one import of the C library in
// place of one for each: every import costs every run's start-up a binding
// by the dynamic linker, whether the run makes the call or not. These are
// the calls that only some kinds of input need, and those that stand in for
// another that a sandbox refuses. Each returns what the C library's call of
// the same name returns, with errno set on an error.

#ifndef EQUALITY_CHECK_SYSTEM_CALLS_H
#define EQUALITY_CHECK_SYSTEM_CALLS_H

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstddef>

namespace sys {

inline int pipe(int ends[2])
{
    return static_cast<int>(syscall(SYS_pipe2, ends, 0));
}

inline ssize_t tee(int from, int to, std::size_t length)
{
    return syscall(SYS_tee, from, to, length, 0U);
}

// Moves from the pipe `from`'s head, at no offset of either.
inline ssize_t splice(int from, int to, std::size_t length)
{
    void *const at_its_own_offset = nullptr;
    return syscall(SYS_splice, from, at_its_own_offset, to, at_its_own_offset, length, 0U);
}

inline int setsockopt(int fd, int level, int name, const void *value, socklen_t size)
{
    return static_cast<int>(syscall(SYS_setsockopt, fd, level, name, value, size));
}

inline ssize_t recvmsg(int fd, msghdr *message, int flags)
{
    return syscall(SYS_recvmsg, fd, message, flags);
}

inline int fcntl(int fd, int command, long argument)
{
    return static_cast<int>(syscall(SYS_fcntl, fd, command, argument));
}

inline ssize_t writev(int fd, const iovec *pieces, int count)
{
    return syscall(SYS_writev, fd, pieces, count);
}

inline int uname(utsname *system)
{
    return static_cast<int>(syscall(SYS_uname, system));
}

}  // namespace sys

#endif
