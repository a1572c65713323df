#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "KipProcess.h"

// A UDP socket on port 53 of a loopback address that answers nothing: a
// name server that never answers. It counts the queries it was sent. Needs
// the right to bind port 53; bound() is false without it. Tests that run at
// once each take an address of their own.
class SilentNameServer {
 public:
  SilentNameServer() {
    for (uint32_t last = 5; last < 37 && m_fd < 0; ++last) {
      m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (m_fd < 0) return;
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(53);
      address.sin_addr.s_addr = htonl(kNetwork | last);
      if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        m_address = "127.83.17." + QByteArray::number(last);
        return;
      }
      const bool inUse = errno == EADDRINUSE;
      ::close(m_fd);
      m_fd = -1;
      if (!inUse) return;
    }
  }
  ~SilentNameServer() {
    if (m_fd >= 0) ::close(m_fd);
  }
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;
  bool bound() const { return m_fd >= 0; }
  QByteArray address() const { return m_address; }

  // Queries received since the last call.
  int queries() {
    int count = 0;
    char datagram[1024];
    while (m_fd >= 0 && ::recv(m_fd, datagram, sizeof datagram, MSG_DONTWAIT) >= 0) ++count;
    return count;
  }

  // Why |kip| cannot look names up here, or empty: then it is set to look
  // them up at this server alone (its own resolv.conf and nsswitch.conf, in
  // its private mount namespace), waiting up to 30 s for an answer.
  QString useFor(KipProcess& kip) const {
    if (!KipProcess::namespacesAvailable())
      return "this machine lets no test make a private mount namespace (zt_private_mounts)";
    if (!QFileInfo::exists("/etc/resolv.conf") || !QFileInfo::exists("/etc/nsswitch.conf"))
      return "this machine has no /etc/resolv.conf or /etc/nsswitch.conf to bind over";
    if (!bound()) return "no right to bind UDP port 53 on 127.83.17.5";
    const QString resolv = kip.folder() + "/resolv.conf";
    const QString nsswitch = kip.folder() + "/nsswitch.conf";
    QFile resolvFile(resolv);
    QFile nsswitchFile(nsswitch);
    if (!resolvFile.open(QIODevice::WriteOnly) || !nsswitchFile.open(QIODevice::WriteOnly))
      return "cannot write the agent's resolver files";
    resolvFile.write("nameserver " + address() + "\noptions timeout:30 attempts:1\n");
    nsswitchFile.write("hosts: files dns\n");
    kip.bindMount(resolv, "/etc/resolv.conf", true);
    kip.bindMount(nsswitch, "/etc/nsswitch.conf", true);
    return QString();
  }

  // Starts |kip| (see useFor) relaying over plain HTTP to a name only this
  // server is asked for, each relay ending at |deadlineMs|; the port it
  // listens on (0: it did not start, or |*why| says why it could not be
  // set up).
  quint16 startAgent(KipProcess& kip, int deadlineMs, QString* why) const {
    *why = useFor(kip);
    if (!why->isEmpty()) return 0;
    kip.setEnv("KIP_TEST_RELAY_TIMEOUT_MS", QString::number(deadlineMs));
    return kip.start({"--port", "0", "--server", "kip-lookup.never-answers.test", "--server-port", "80",
                      "--no-TLS"});
  }

 private:
  static constexpr uint32_t kNetwork = (127u << 24) | (83u << 16) | (17u << 8);
  int m_fd = -1;
  QByteArray m_address;
};
