/*
 * Starts a program with pipes on its standard input and output and exchanges whole lines with it.
 * The constructor forks and keeps one end of each pipe; readLine collects bytes in buffer_ until a
 * newline is there, and finish closes the input before it waits for the child. A descriptor or pid
 * of -1 means there is nothing to close or reap, so finish may run again from the destructor.
 */
#include "tests/support/line_child.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vltest {

LineChild::LineChild(std::vector<std::string> argv) {
    if (!argv.empty()) program_ = argv[0];
    int in[2], out[2];
    // Close-on-exec keeps the parent's ends out of started programs: a copy of the write end held
    // elsewhere would keep the child from seeing the end of its input. The copies dup2 makes on 0
    // and 1 do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(&a[0]);
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
}

std::string LineChild::readLine(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // One read may bring several lines: "a\nb\n" returns "a" now and "b" on the next call
        // without polling, even with no time left.
        const size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || fromChild_ < 0) return std::string();
        pollfd p{fromChild_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the deadline check decides.
        if (::poll(&p, 1, int(left.count())) <= 0) continue;
        char buf[512];
        const ssize_t n = ::read(fromChild_, buf, sizeof buf);
        // At the child's end, text without a final newline stays in buffer_ and is not returned.
        if (n <= 0) return std::string();
        buffer_.append(buf, size_t(n));
    }
}

bool LineChild::writeLine(const std::string& line) {
    const std::string text = line + "\n";
    // SIGPIPE is held back on this thread while it writes; one raised by a child that has ended is
    // taken here, so that the case fails and the program goes on.
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    size_t done = 0;
    int error = toChild_ < 0 ? EBADF : 0;
    while (error == 0 && done < text.size()) {
        const ssize_t n = ::write(toChild_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            error = errno;
        else
            done += size_t(n);
    }
    // The pending signal has to be taken before the old mask returns, or it would be delivered at
    // that moment. The zero timeout keeps this from blocking.
    if (error == EPIPE) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (error == 0) return true;
    ADD_FAILURE() << program_ << " did not take the line \"" << line << "\": " << std::strerror(error);
    return false;
}

int LineChild::finish() {
    if (toChild_ >= 0) ::close(toChild_);
    toChild_ = -1;
    int status = -1;
    // This waits without a limit, so the input must be closed first: a child that reads to the end
    // of its input then ends.
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (fromChild_ >= 0) ::close(fromChild_);
    fromChild_ = -1;
    return status;
}

} // namespace vltest
