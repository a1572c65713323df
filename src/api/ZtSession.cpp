#include "api/ZtSession.h"

#include "api/ZtApi.h"
#include "common/messaging/ZtClient.h"

namespace {

// The session a Use has bound to this thread; null: the standard one.
thread_local ZtSession* t_bound = nullptr;

// The port after the last colon of text, 1 to 65535; 0 when there is none.
int portOf(const ZtString& text, int& colon) {
  colon = -1;
  for (int i = text.length() - 1; i >= 0; --i)
    if (text.get(i) == ':') {
      colon = i;
      break;
    }
  if (colon <= 0 || colon == text.length() - 1) return 0;
  long port = 0;
  for (int i = colon + 1; i < text.length(); ++i) {
    const char c = text.get(i);
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
    if (port > 65535) return 0;
  }
  return static_cast<int>(port);
}

}  // namespace

ZtSession::ZtSession()
    : m_supervisor(&m_ownSupervisor), m_timeout(&m_ownTimeout), m_error(&m_ownError) {}

ZtSession::ZtSession(ZtString& supervisor, int& timeout, ZtError& error)
    : m_supervisor(&supervisor), m_timeout(&timeout), m_error(&error) {}

ZtSession::~ZtSession() = default;

void ZtSession::supervisor(const ZtString& hostAndPort) {
  int colon = -1;
  const int port = portOf(hostAndPort, colon);
  if (port == 0) {
    supervisor(hostAndPort, 0);
    return;
  }
  supervisor(ZtString(hostAndPort.value(), colon), port);
}

void ZtSession::supervisor(const ZtString& host, int port) {
  *m_supervisor = host;
  m_port = host.length() > 0 && port > 0 ? port : 0;
}

int ZtSession::callTimeout(ZtClient& client) const {
  if (*m_timeout >= 1) return *m_timeout;
  return client.config().client_timeout();
}

void ZtSession::aim(ZtClient& client, const ZtString* override) const {
  if (override != nullptr)
    client.setSupervisor(*override);
  else
    client.setSupervisor(*m_supervisor, m_port);
}

ZtSession& ZtSession::standard() {
  // Built at first use over the process-wide state, which is built at load;
  // never destroyed, so that calls made while the process exits find it.
  static ZtSession* s = new ZtSession(_zt_supervisor, _zt_timeout, _zt_api_error);
  return *s;
}

ZtSession& ZtSession::current() { return t_bound != nullptr ? *t_bound : standard(); }

ZtSession::Use::Use(ZtSession& session) : m_previous(t_bound) { t_bound = &session; }

ZtSession::Use::~Use() { t_bound = m_previous; }
