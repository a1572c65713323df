/*
 * Decides who ztfarm serves and what each account may do, from a map of per-account ZtAccess
 * records keyed by name. load fills the map from the store's access table. serves, isAdmin, bits,
 * holds and mayActOn answer requests from that map. change checks a whole request before it edits
 * records through recordOf and writes each one back, and list hands out copies carrying their
 * effective bits. Administrators pass every check at once, and an account without a record falls
 * back to kDefaultBits.
 */
#include "FarmAccess.h"

#include <fnmatch.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "FarmStore.h"
#include "common/values/ZtTime.h"
#include "utils/net/ZtPeerAccount.h"

namespace {

// Whether the password database knows the account (a name is no account
// until it does).
bool farmAccountKnown(const std::string& name) {
  // An empty name is refused before the lookup, so the password database is never asked for "".
  if (name.empty()) return false;
  std::vector<char> buffer(4096);
  // The buffer starts at 4096 bytes and grows fourfold on each ERANGE, for at most six lookups
  // (4096, 16384, 65536, ...). Six ERANGE answers in a row count as no account.
  for (int round = 0; round < 6; ++round) {
    passwd entry;
    passwd* found = nullptr;
    const int error = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    // Any other error, or a lookup that finds nothing, also counts as no account.
    return error == 0 && found != nullptr;
  }
  return false;
}

// Whether a sudo user filter covers owner: empty covers everyone, else the
// names it lists (separated by commas or blanks).
bool farmFilterCovers(const std::string& filter, const std::string& owner) {
  std::string word;
  std::istringstream in(filter);
  bool any = false;
  // Commas split the filter first, then blanks split each piece, so "alice, bob carol" yields
  // alice, bob and carol.
  while (std::getline(in, word, ',')) {
    std::istringstream words(word);
    std::string w;
    while (words >> w) {
      any = true;
      if (w == owner) return true;
    }
  }
  // Only a filter with no word at all (empty, or just commas and blanks) covers every owner; one
  // with words covers only the names it lists.
  return !any;
}

}  // namespace

// The farm's account name is resolved once here; isAdmin(user) compares names against it.
FarmAccess::FarmAccess(uid_t farmUid) : m_farmUid(farmUid), m_farmUser(ZtPeerAccount::accountName(farmUid)) {}

FarmAccess::~FarmAccess() = default;

void FarmAccess::load(FarmStore& store) {
  // Clearing first means records gone from the store are gone from memory too.
  m_records.clear();
  store.eachAccess([&](const char* bytes, int size) {
    auto record = std::make_unique<ZtAccess>();
    // Records that fail to unpack or carry no name are skipped; a later record with the same name
    // replaces an earlier one.
    if (record->unpack(bytes, size) != 0 || record->name().length() == 0) return;
    const std::string name = record->name().str();
    m_records[name] = std::move(record);
  });
}

bool FarmAccess::serves(const ZtCaller& caller) const {
  if (!caller.known()) return false;
  // Run as an ordinary account, only that uid and root are served; run as root (m_farmUid 0), any
  // known caller with an account name is served.
  if (m_farmUid != 0) return caller.uid == m_farmUid || caller.uid == 0;
  // A credential names an account; a socket's owner must have a name.
  return !caller.user.empty();
}

bool FarmAccess::isAdmin(const ZtCaller& caller) const {
  if (!serves(caller)) return false;
  // When the farm runs as root both tests check for root; otherwise the farm's own uid is admin
  // before any record is looked at.
  if (caller.uid == 0 || caller.uid == m_farmUid) return true;
  return isAdmin(caller.user);
}

bool FarmAccess::isAdmin(const std::string& user) const {
  if (user.empty()) return false;
  // root and the farm's account are admin by name, whatever their records hold.
  if (user == "root" || user == m_farmUser) return true;
  auto it = m_records.find(user);
  return it != m_records.end() && (it->second->access() & kAdmin) != 0;
}

int FarmAccess::bits(const std::string& user) const {
  // ~0 sets every bit, so any need mask passes.
  if (isAdmin(user)) return ~0;
  auto it = m_records.find(user);
  // No record: the defaults, submit job plus both callback bits (0x7).
  if (it == m_records.end()) return kDefaultBits;
  int held = it->second->access();
  const ZtGroupAccessList& groups = it->second->groupaccess();
  for (int i = 0; i < groups.length(); ++i) {
    const ZtGroupAccess* g = groups.get(i);
    // Group grants not marked valid add nothing.
    if (g && g->valid()) held |= g->access();
  }
  // Admin granted through a group still yields every bit; e.g. record bits 0x7 plus a valid group
  // grant of 0x40000000 gives ~0.
  return (held & kAdmin) ? ~0 : held;
}

bool FarmAccess::holds(const ZtCaller& caller, int need) const {
  if (!serves(caller)) return false;
  if (isAdmin(caller)) return true;
  // Every bit of need must be held: need 0x18 against held 0x17 fails, since 0x8 is missing.
  return (bits(caller.user) & need) == need;
}

bool FarmAccess::mayActOn(const ZtCaller& caller, int need, const std::string& owner,
                          const std::function<const ZtJob*()>& job) const {
  if (!serves(caller)) return false;
  if (isAdmin(caller)) return true;
  // An empty user name never counts as the owner.
  if (!caller.user.empty() && caller.user == owner) return true;
  const int held = bits(caller.user);
  // need 0 (reading what is the owner's alone) passes only with kSudoAdmin. E.g. a caller with no
  // record holds 0x7: need kKill (0x10) fails here, need kSubmitJob (0x1) passes.
  if (!((need != 0 && (held & need) == need) || (held & kSudoAdmin))) return false;
  auto it = m_records.find(caller.user);
  // Without a record there are no sudo filters to narrow what the bits allow.
  if (it == m_records.end()) return true;
  if (!farmFilterCovers(it->second->sudouserfilter().str(), owner)) return false;
  const std::string& jobFilter = it->second->sudojobfilter().str();
  // A job filter of blanks only puts no limit on jobs, and job is never called.
  if (jobFilter.find_first_not_of(" \t\n") == std::string::npos) return true;
  const ZtJob* acted = job ? job() : nullptr;
  // job is called only here, so callers refused earlier, or with no job filter, never build the
  // job; a null job is not covered.
  return acted && sudoJobFilterCovers(jobFilter, *acted);
}

namespace {

// A sudo job filter read into its words: (field, pattern); false when a
// word is not NAME=PATTERN with a NAME of the list.
bool farmJobFilterWords(const std::string& filter, std::vector<std::pair<std::string, std::string>>& words,
                        std::string& why) {
  // "type" is accepted as another spelling of prototype and stored as prototype.
  static const char* const kNames[] = {"name", "label", "kind", "cluster", "prototype", "type"};
  std::istringstream in(filter);
  std::string word;
  while (in >> word) {
    const size_t eq = word.find('=');
    // A word with no '=' gets the empty name, which matches no entry and rejects the whole filter.
    std::string name = eq == std::string::npos ? "" : word.substr(0, eq);
    bool known = false;
    for (const char* n : kNames) known = known || name == n;
    if (!known) {
      why = "\"" + word + "\" is not NAME=PATTERN with NAME one of name, label, kind, cluster, prototype";
      return false;
    }
    if (name == "type") name = "prototype";
    // The pattern is everything after the first '=', so "label=a=b" has the pattern "a=b".
    words.emplace_back(name, word.substr(eq + 1));
  }
  return true;
}

}  // namespace

std::string FarmAccess::sudoJobFilterError(const std::string& filter) {
  std::vector<std::pair<std::string, std::string>> words;
  std::string why;
  // The empty string means the filter parses.
  return farmJobFilterWords(filter, words, why) ? std::string() : "sudo job filter: " + why;
}

bool FarmAccess::sudoJobFilterCovers(const std::string& filter, const ZtJob& job) {
  std::vector<std::pair<std::string, std::string>> words;
  std::string why;
  // A filter that does not parse covers no job.
  if (!farmJobFilterWords(filter, words, why)) return false;
  // Each field named, and whether one of its patterns matched.
  std::map<std::string, bool> fields;
  for (const auto& w : words) {
    const ZtString& have = w.first == "name"      ? job.name()
                           : w.first == "label"   ? job.label()
                           : w.first == "kind"    ? job.kind()
                           : w.first == "cluster" ? job.cluster()
                                                  : job.prototype();
    // fields[w.first] starts false on first use, so each field named needs at least one matching
    // pattern. E.g. "label=r* label=c* cluster=x": the label must match r* or c*, and the cluster
    // must match x.
    bool& matched = fields[w.first];
    // fnmatch with no flags: '*' also crosses '/' and a leading '.' is not special.
    matched = matched || fnmatch(w.second.c_str(), have.str().c_str(), 0) == 0;
  }
  for (const auto& f : fields)
    if (!f.second) return false;
  // A filter with no words names no field and so covers every job.
  return true;
}

ZtAccess& FarmAccess::recordOf(const std::string& user) {
  // operator[] inserts an empty slot for a new user, filled below, so the reference returned
  // always names a live record.
  std::unique_ptr<ZtAccess>& r = m_records[user];
  if (!r) {
    r = std::make_unique<ZtAccess>();
    r->name(ZtString(user));
    // A new record starts from the defaults, so revoking kSubmitJob from an account with no record
    // leaves 0x6.
    r->access(kDefaultBits);
    r->valid(1);
  }
  return *r;
}

bool FarmAccess::change(FarmStore& store, const std::string& method, int value, const std::string& group,
                        const std::vector<std::string>& users, std::string& why, const std::string* jobFilter,
                        const std::string* userFilter) {
  enum { Grant, Revoke, Set } how;
  if (method == "grant" || method == "add")
    how = Grant;
  else if (method == "revoke" || method == "remove")
    how = Revoke;
  else if (method == "set")
    how = Set;
  else {
    why = "unknown permission method \"" + method + "\" (grant, revoke or set)";
    return false;
  }
  // The job filter is checked before any record is touched.
  if (jobFilter) {
    why = sudoJobFilterError(*jobFilter);
    if (!why.empty()) return false;
  }
  // Every name is checked before any record changes, so an unknown name leaves all records as they
  // were.
  for (const std::string& user : users) {
    if (!farmAccountKnown(user)) {
      why = "no account " + user + " on this machine";
      return false;
    }
  }
  // One timestamp is shared by every record and group grant this call writes.
  ZtTime now;
  now.setToLocalClock();
  for (const std::string& user : users) {
    ZtAccess& r = recordOf(user);
    // Grant ORs value in, Revoke clears its bits, and Set replaces them. E.g. held 0x7 with value
    // 0x10 gives 0x17, 0x7 and 0x10 respectively.
    auto apply = [&](int held) { return how == Grant ? (held | value) : how == Revoke ? (held & ~value) : value; };
    // With no group the record's own bits change; otherwise the group grant whose name matches
    // exactly is changed.
    if (group.empty()) {
      r.access(apply(r.access()));
    } else {
      ZtGroupAccess* found = nullptr;
      for (int i = 0; i < r.groupaccess().length() && !found; ++i) {
        ZtGroupAccess* g = r.groupaccess().get(i);
        if (g && g->name().str() == group) found = g;
      }
      // A new group grant starts at 0, so grant gives it exactly value and revoke leaves it 0.
      if (!found) {
        found = new ZtGroupAccess;
        found->name(ZtString(group));
        found->user(ZtString(user));
        found->access(0);
        r.groupaccess().push(found);
      }
      found->access(apply(found->access()));
      // Marking the grant valid makes bits() count it.
      found->valid(1);
      found->lastupdate(now);
    }
    // Filters go on the account's record, never on a group grant.
    if (jobFilter) r.sudojobfilter(ZtString(*jobFilter));
    if (userFilter) r.sudouserfilter(ZtString(*userFilter));
    r.lastupdate(now);
    // A failed write stops the loop. The records of earlier users are already written, and this
    // user's record in memory already holds the change.
    if (!r.pack() || !store.putAccess(user, r.packContents(), r.packSize())) {
      why = "the access record of " + user + " was not written: " + store.cause();
      return false;
    }
  }
  return true;
}

void FarmAccess::list(const ZtCaller& caller, ZtAccessList& out) const {
  if (!serves(caller)) return;
  // Administrators see every record; others see only their own.
  const bool all = isAdmin(caller);
  auto add = [&](const ZtAccess& r) {
    ZtAccess* copy = new ZtAccess;
    copy->copy(r);
    // The copy carries the effective bits from bits(), with group grants and admin folded in, not
    // the record's stored bits.
    copy->access(bits(r.name().str()));
    out.push(copy);
  };
  bool own = false;
  // m_records is a std::map, so copies come in name order; a defaults row, when one is made, comes
  // last.
  for (const auto& e : m_records) {
    if (!all && e.first != caller.user) continue;
    own = own || e.first == caller.user;
    add(*e.second);
  }
  // A caller with no record, administrators included, still gets one row made of the defaults; a
  // caller with an empty name gets none.
  if (!own && !caller.user.empty()) {
    ZtAccess defaults;
    defaults.name(ZtString(caller.user));
    defaults.access(kDefaultBits);
    defaults.valid(1);
    add(defaults);
  }
}
