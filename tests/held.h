// Calls held by a seccomp filter: the program's calls of one kind on its
// standard input stopped until the test lets each go, so that a test acts
// at an exact point of a run, whatever the load on the machine.

#ifndef EQUALITY_CHECK_TESTS_HELD_H
#define EQUALITY_CHECK_TESTS_HELD_H

#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// A message of one byte with room beside it for one descriptor, as
// SCM_RIGHTS passes them between processes.
class DescriptorMessage {
public:
    DescriptorMessage()
    {
        header_.msg_iov = &data_;
        header_.msg_iovlen = 1;
        header_.msg_control = room_;
        header_.msg_controllen = sizeof room_;
    }

    DescriptorMessage(const DescriptorMessage &) = delete;
    DescriptorMessage &operator=(const DescriptorMessage &) = delete;

    msghdr *header()
    {
        return &header_;
    }

private:
    alignas(cmsghdr) char room_[CMSG_SPACE(sizeof(int))] = {};
    char byte_ = 0;
    iovec data_{&byte_, 1};
    msghdr header_{};
};

// Holds each of the program's calls of one kind on its standard input, such
// as its splices, until the test lets it go, so that the test can act at an
// exact point of the run, whatever the load on the machine: the program
// starts under a seccomp filter that hands those calls to a listener of the
// test's.
class CallHolder {
public:
    // Holds the calls numbered `call`, as <sys/syscall.h> names them.
    explicit CallHolder(int call) : call_number_(call)
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel_), 0);
    }

    CallHolder(const CallHolder &) = delete;
    CallHolder &operator=(const CallHolder &) = delete;

    ~CallHolder()
    {
        for (const int fd : {channel_[0], channel_[1], listener_})
            if (fd >= 0)
                close(fd);
    }

    // In the child, before it becomes the program: installs the filter and
    // sends its listener to the test.
    void install() const
    {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call_number_), 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, STDIN_FILENO, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
            _exit(125);
        const auto listener = static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                                       SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
        DescriptorMessage message;
        cmsghdr *const rights = CMSG_FIRSTHDR(message.header());
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof listener);
        std::memcpy(CMSG_DATA(rights), &listener, sizeof listener);
        if (listener < 0 || sendmsg(channel_[1], message.header(), 0) != 1)
            _exit(125);
        close(listener);
    }

    // In the test, once the child has started: takes the listener.
    bool take_listener()
    {
        close(channel_[1]);
        channel_[1] = -1;
        DescriptorMessage message;
        if (!ready(channel_[0], POLLIN, deadline_) ||
            recvmsg(channel_[0], message.header(), 0) != 1)
            return false;
        const cmsghdr *const rights = CMSG_FIRSTHDR(message.header());
        if (rights == nullptr || rights->cmsg_type != SCM_RIGHTS)
            return false;
        std::memcpy(&listener_, CMSG_DATA(rights), sizeof listener_);
        return true;
    }

    // Waits until the program makes its next such call, which is held until
    // let_go(); false where none comes in time.
    bool wait_for_next()
    {
        call_ = {};
        return ready(listener_, POLLIN, deadline_) &&
               ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &call_) == 0;
    }

    // Lets the held call go on, as it would have without the filter.
    void let_go()
    {
        seccomp_notif_resp answer{call_.id, 0, 0, SECCOMP_USER_NOTIF_FLAG_CONTINUE};
        EXPECT_EQ(ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &answer), 0) << std::strerror(errno);
    }

    // Fails the held call with `error`, as a call the kernel refused.
    void fail_with(int error)
    {
        seccomp_notif_resp answer{call_.id, 0, -error, 0};
        EXPECT_EQ(ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &answer), 0) << std::strerror(errno);
    }

private:
    int call_number_;
    int channel_[2] = {-1, -1};
    int listener_ = -1;
    seccomp_notif call_{};
    Clock::time_point deadline_ = Clock::now() + run_time_limit;
};

// The read end of a pipe, made with `flags`, that holds each of `writes`
// and whose write end is closed; -1 where it cannot be made.
inline int pipe_holding(const std::vector<std::string_view> &writes, int flags = 0)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | flags) != 0)
        return -1;
    for (const std::string_view text : writes)
        EXPECT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(ends[1]);
    return ends[0];
}

// Gives the program `input` as its standard input, and `also` where it is
// set, then puts it under the filter of `held`.
inline Redirect held_on(int input, const CallHolder &held, const Redirect &also = nullptr)
{
    return [input, &held, also] {
        dup2(input, STDIN_FILENO);
        if (also != nullptr)
            also();
        held.install();
    };
}

// The signals sent to process `pid` that wait there to be taken, a bit
// each, signal 1 the lowest, as /proc/PID/status tells them.
inline std::uint64_t pending_signals(pid_t pid)
{
    const std::string status = proc_file(pid, "status");
    constexpr std::string_view field = "\nShdPnd:";
    const std::size_t at = status.find(field);
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + field.size()), nullptr, 16);
}

}  // namespace harness

#endif
