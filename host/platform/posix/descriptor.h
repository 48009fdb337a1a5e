// A POSIX file descriptor closed when it goes out of scope (a negative one is none).
#pragma once

#include <unistd.h>

namespace kivro::platform::posix {

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace kivro::platform::posix
