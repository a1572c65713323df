#include "common/messaging/ZtDaemon.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtClient.h"
#include "utils/diag/ZtDebug.h"
#include "utils/files/ZtFile.h"
#include "utils/net/ZtMacAddress.h"
#include "utils/record/ZtStringList.h"
#include "utils/transport/ZtConnection.h"

namespace {

constexpr int kRestrictDomain = 0x80;
// Messages from senders that write no version item read as this version.
constexpr int kOldestVersion = 350;

// One line under a verbosity bit; marked lines carry the time-stamp prefix.
void line(int bit, const ZtString& text, bool marked = false) {
  if (!(zt_debug_verb() & bit)) return;
  ZtDebug& d = zt_debug_obj();
  d.lock();
  if (marked) d.mark();
  d << text << "\n";
  d.unlock();
}

}  // namespace

int ZtDaemon::sizelimit = -1;

ZtDaemon::ZtDaemon() = default;

ZtDaemon::~ZtDaemon() = default;

void ZtDaemon::connhandler(ZtConnection&) {}

bool ZtDaemon::openFailed(bool ok) {
  if (active()) return ok;
  ZtString text("ERROR: ");
  text += error().value();
  line(ZtDebugCategory::Error, text);
  if (m_exitOnOpenFailure) exit(1);
  return false;
}

bool ZtDaemon::openport(int address, int port, int type) {
  return openFailed(ZtServer::openport(address, 0, port, type));
}

bool ZtDaemon::openport(int address, int port) { return openport(address, port, 1); }

bool ZtDaemon::openport(int port) { return openport(0, port, 1); }

void ZtDaemon::setSizeLimit(int limit) { sizelimit = limit; }

int ZtDaemon::eventloop(int passes) {
  // The client configuration is read once per loop; its flags decide the
  // domain rule for every message.
  ZtClient client;
  const bool restrictDomain = (client.config().client_flags() & kRestrictDomain) != 0;
  int handled = 0;
  for (int pass = 0; passes < 0 || pass < passes; ++pass) {
    ZtConnection* c = service(0);
    if (c == nullptr) {
      if (status() == -1) {
        ZtString text("ERROR: ");
        text += error().value();
        line(ZtDebugCategory::Error, text);
        return -1;
      }
      if (passes < 0) continue;
      return 0;
    }
    if (c->type() == 4 || c->type() == 7) {
      connhandler(*c);
      ++handled;
    } else {
      int length = 0;
      std::unique_ptr<char[]> buffer(c->receive(length));
      if (buffer) {
        ZtMessage message;
        message.version(kOldestVersion);
        message.unpack(buffer.get(), length);
        buffer.reset();
        message.address(c->address());
        if (message.tag() == ZT_MSG_NONE) {
          // nothing to serve
        } else if (restrictDomain && message.zeftdomain().length() == 0) {
          if (c->type() != 2) {
            ZtMessage none(ZT_MSG_NONE);
            reply(none, *c);
          }
          ZtString text("WARNING: ignoring undefined domain communication - ");
          text += c->address().stringvalue();
          line(ZtDebugCategory::Warning, text);
        } else {
          if (message.macaddress().blank()) {
            // A sender without a hardware address is named after its IPv4
            // address: EE:EE and the four bytes in hexadecimal.
            ZtString mac("EE:EE:");
            mac += c->address().hexvalue().replacevalue(".", ":", 1);
            message.macaddress(ZtMacAddress(mac));
          }
          c->version(message.version());
          eventhandler(message.tag(), message, *c);
          ++handled;
        }
      }
    }
    const bool goOn = sizelimit < 0 || c->handled() < sizelimit;
    delete c;
    if (!goOn) break;
  }
  return handled;
}

bool ZtDaemon::reply(ZtMessage& message, ZtConnection& connection) {
  message.macaddress(ZtClient::currentmacaddress());
  message.pack();
  const int sent = connection.send(message.packContents(), message.packSize());
  if (sent < 0) {
    ZtString text("ERROR: unable to reply - ");
    text += connection.error().value();
    line(ZtDebugCategory::Error, text);
    return false;
  }
  return sent > 0;
}

bool ZtDaemon::reject(ZtAddress& peer) {
  const int saved = timeout();
  timeout(0);
  ZtConnection* c = service(2);
  timeout(saved);
  if (c == nullptr) return false;
  peer = c->address();
  if (c->type() == 2 || c->type() == 4 || c->type() == 7) {
    delete c;
    return false;
  }
  int length = 0;
  std::unique_ptr<char[]> buffer(c->receive(length));
  if (!buffer || length <= 0) {
    delete c;
    return false;
  }
  buffer.reset();
  ZtMessage rejected(ZT_MSG_REJECTED);
  rejected.version(kOldestVersion);
  reply(rejected, *c);
  delete c;
  return true;
}

void ZtDaemon::redirectOutput(const ZtString& name, int keep) {
  if (name.length() == 0) return;
  if (name == "stdout" || name == "stderr") {
    line(ZtDebugCategory::Info, "INFO: pipe output to STDOUT");
    return;
  }
  m_logname = name;
  m_keep = keep;
  ZtString text("INFO: redirecting output to: '");
  text += name;
  text += "'";
  line(ZtDebugCategory::Info, text);
  fflush(stdout);
  fflush(stderr);
  // A stream that cannot be reopened is closed; there is nowhere left to
  // report that, and the debug stream opens the file by itself.
  FILE* out = freopen(name.value(), "a", stdout);
  FILE* err = freopen(name.value(), "a", stderr);
  (void)out;
  (void)err;
  zt_debug_filename(name, 0);
}

int zt_daemon_filecmp(const ZtString* a, const ZtString* b) {
  const int ta = ZtFile::modified(*a);
  const int tb = ZtFile::modified(*b);
  if (ta < tb) return 1;
  if (ta > tb) return -1;
  return 0;
}

void ZtDaemon::manageLogs() {
  // A negative count keeps every log rather than none.
  if (m_logname.length() == 0 || m_keep < 0) return;
  ZtStringList logs;
  zt_debug_logfiles(m_logname, logs);
  logs.sort(zt_daemon_filecmp);
  for (int i = m_keep; i < logs.length(); ++i) {
    const ZtString* path = logs.get(i);
    ZtString text("INFO: removing log file: ");
    text += *path;
    line(ZtDebugCategory::Info, text, true);
    ZtFile::remove(*path);
  }
}

void ZtDaemon::display() {
  for (int i = 0; i < length(); ++i) {
    ZtString text("INFO: opened address: ");
    text += ZtAddress(address(i)).stringvalue();
    text += " port: ";
    text += port(i);
    text += " type: ";
    text += porttype(i);
    text += ".";
    line(ZtDebugCategory::Info, text);
  }
  ZtClient client;
  ZtString text("INFO: mac address: ");
  text += client.currentmacaddress().value();
  line(ZtDebugCategory::Info, text);
}
