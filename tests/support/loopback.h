// The address of 127.0.0.1, where every server a test starts listens and every probe connects.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

namespace testing_support {

// Port 0 lets bind() take a free port, which getsockname() then tells.
inline sockaddr_in loopback_address(int port = 0)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

}  // namespace testing_support
