#pragma once

// A listening socket on 127.0.0.1 with an ephemeral port, for tests and benchmarks that play a
// server by hand.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace kelvane::http::testing {

struct LoopbackListener {
  int fd = -1;
  int port = -1;
};

// Binds a new TCP socket to 127.0.0.1 on a free port and, when `backlog` > 0, listens on it.
inline LoopbackListener ListenOnLoopback(int backlog) {
  LoopbackListener listener;
  listener.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (backlog > 0) ::listen(listener.fd, backlog);
  ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length);
  listener.port = ntohs(address.sin_port);
  return listener;
}

// Reads from `connection` until the header block has ended ("\r\n\r\n") or the peer stops
// sending; gives everything read, which may run past the header block.
inline std::string ReceiveHead(int connection) {
  std::string received;
  char buffer[4096];
  while (received.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  return received;
}

}  // namespace kelvane::http::testing
