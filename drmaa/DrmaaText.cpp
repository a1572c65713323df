// The readers of the texts a DRMAA caller hands the library (DrmaaText.h).
#include "DrmaaText.h"

#include <cstdlib>
#include <cstring>

namespace drmaa {
namespace {

// The empty text is not a number, so an empty part such as the middle of "1::2" fails.
bool allDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Digits into a number no larger than max; false for anything else.
bool number(const std::string& s, long long max, long long& out) {
  // With at most 18 digits, strtoll cannot overflow a long long, so out is exact before it is
  // compared with max.
  if (!allDigits(s) || s.size() > 18) return false;
  out = std::strtoll(s.c_str(), nullptr, 10);
  return out <= max;
}

// Always gives at least one part: "" gives one empty part, and "a::b" gives a, an empty part, then
// b.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = s.find(sep, from);
    parts.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

// Splits on runs of space, tab, newline and carriage return; blanks at either end give no empty
// words.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    const size_t start = i;
    while (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Bytes below 0x20 and DEL count; bytes from 0x80 up do not.
bool hasControl(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

const char kHome[] = "$drmaa_hd_ph$";
const char kWork[] = "$drmaa_wd_ph$";
const char kIndex[] = "$drmaa_incr_ph$";

// 100 years of 366 days, 3162240000 seconds: above the int range, so callers that need an int
// check again.
constexpr long long kMaxSeconds = 100LL * 366 * 24 * 3600;

}  // namespace

// An unset host gives "" whatever the port; the port is written only when it is set.
std::string Contact::text() const {
  if (host.empty()) return "";
  return port > 0 ? host + ":" + std::to_string(port) : host;
}

bool readContact(const std::string& text, Contact& out, std::string& why) {
  out = Contact();
  if (text.empty()) return true;
  std::string host = text;
  // The last colon splits off the port; since a host may not hold a colon, "a:b:1" fails as naming
  // no farm.
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    long long p = 0;
    // The port must be digits from 1 to 65535; ":0", ":" and "x:" all fail.
    if (!number(port, 65535, p) || p < 1) {
      why = "the contact string " + text + " names no port from 1 to 65535 after its colon (HOST or HOST:PORT)";
      return false;
    }
    out.port = static_cast<int>(p);
  }
  if (host.empty() || host.find_first_of(" \t,/:") != std::string::npos || hasControl(host) ||
      host.find('\0') != std::string::npos) {
    why = "the contact string " + text + " names no farm (HOST or HOST:PORT)";
    // Reset, so a port read before the host failed does not stay behind in out.
    out = Contact();
    return false;
  }
  out.host = host;
  return true;
}

bool readPath(const std::string& text, const PathRules& rules, PathPieces& out, std::string& why) {
  out.clear();
  if (text.find('\0') != std::string::npos) {
    why = "holds a NUL byte";
    return false;
  }
  std::string rest = text;
  if (rules.hostPart) {
    // "[HOST]:PATH": the host is that of the execution host, which for a
    // farm is wherever the job runs; it names no other file.
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) {
      why = "is not of the form [HOST]:PATH: " + text;
      return false;
    }
    rest = rest.substr(colon + 1);
  }
  if (rest.empty()) {
    why = "names no path: " + text;
    return false;
  }
  size_t i = 0;
  std::string literal;
  auto flush = [&] {
    if (!literal.empty()) out.push_back({PathPiece::Text, literal});
    literal.clear();
  };
  while (i < rest.size()) {
    // Only text starting with $drmaa_ is taken as a placeholder; any other $ is plain text.
    if (rest.compare(i, 7, "$drmaa_") == 0) {
      if (rest.compare(i, sizeof kIndex - 1, kIndex) == 0) {
        flush();
        out.push_back({PathPiece::Index, ""});
        i += sizeof kIndex - 1;
        continue;
      }
      const bool home = rest.compare(i, sizeof kHome - 1, kHome) == 0;
      const bool work = rest.compare(i, sizeof kWork - 1, kWork) == 0;
      // Home and working directory count only as the very first piece, so they can give the path's
      // root.
      if ((home || work) && i == 0) {
        if (work && !rules.workDir) {
          why = "takes no $drmaa_wd_ph$ (it is the working directory itself): " + text;
          return false;
        }
        out.push_back({home ? PathPiece::Home : PathPiece::WorkDir, ""});
        i += sizeof kHome - 1;  // both are 13 bytes
        continue;
      }
      const size_t end = rest.find('$', i + 1);
      // For the message only: the name runs up to the next $, or to the end when there is none.
      const std::string name = rest.substr(i, end == std::string::npos ? std::string::npos : end - i + 1);
      if (home || work) {
        why = "has " + name + " where only its start may: " + text;
        return false;
      }
      why = "has a placeholder DRMAA does not know, " + name +
            " (known: $drmaa_hd_ph$, $drmaa_wd_ph$, $drmaa_incr_ph$): " + text;
      return false;
    }
    literal += rest[i++];
  }
  flush();
  return true;
}

bool hasIndex(const PathPieces& pieces) {
  for (const PathPiece& p : pieces)
    if (p.kind == PathPiece::Index) return true;
  return false;
}

// Each part shifts the total by 60, so "1:30:05" gives 1, then 90, then 5405 seconds; a lone part
// is seconds, and "90" is 90.
bool readDuration(const std::string& text, long long& seconds, std::string& why) {
  const std::vector<std::string> parts = split(text, ':');
  if (parts.size() > 3) {
    why = "is no time amount [[H:]M:]S: " + text;
    return false;
  }
  long long total = 0;
  for (const std::string& p : parts) {
    long long n = 0;
    if (!number(p, kMaxSeconds, n)) {
      why = "is no time amount [[H:]M:]S: " + text;
      return false;
    }
    total = total * 60 + n;
    // Checked after every step, so total never exceeds about 3.2e9 before the next multiplication
    // by 60, and no overflow can happen.
    if (total > kMaxSeconds) {
      why = "is more than 100 years: " + text;
      return false;
    }
  }
  seconds = total;
  return true;
}

bool readTime(const std::string& text, std::time_t now, long long& when, std::string& why) {
  const std::string bad = "is no time [[[[CC]YY/]MM/]DD] hh:mm[:ss] [{-|+}UU:uu]: " + text;
  std::vector<std::string> w = words(text);
  if (w.empty() || w.size() > 3) {
    why = bad;
    return false;
  }
  // The zone: last, with its sign.
  bool zoned = false;
  long long offset = 0;
  // A sign is a zone only in the last of at least two words, so a lone time of day is never taken
  // as one.
  if (w.size() >= 2 && (w.back()[0] == '+' || w.back()[0] == '-')) {
    const std::vector<std::string> z = split(w.back().substr(1), ':');
    long long hh = 0, mm = 0;
    if (z.size() != 2 || z[0].size() != 2 || z[1].size() != 2 || !number(z[0], 23, hh) || !number(z[1], 59, mm)) {
      why = bad;
      return false;
    }
    // For example, -05:30 gives -19800 seconds.
    offset = (hh * 60 + mm) * 60 * (w.back()[0] == '-' ? -1 : 1);
    zoned = true;
    w.pop_back();
  }
  if (w.empty() || w.size() > 2) {
    why = bad;
    return false;
  }
  // The time of day.
  const std::vector<std::string> t = split(w.back(), ':');
  long long hh = 0, mi = 0, ss = 0;
  if (t.size() < 2 || t.size() > 3 || t[0].size() != 2 || t[1].size() != 2 || !number(t[0], 23, hh) ||
      !number(t[1], 59, mi) || (t.size() == 3 && (t[2].size() != 2 || !number(t[2], 60, ss)))) {
    why = bad;
    return false;
  }
  // Now, in the zone the time is read in.
  std::tm base{};
  if (zoned) {
    // Shifting now by the offset and reading it as UTC gives the date in that zone, from which
    // left-out parts are taken.
    const std::time_t shifted = now + offset;
    gmtime_r(&shifted, &base);
  } else {
    localtime_r(&now, &base);
  }
  int year = base.tm_year + 1900, month = base.tm_mon + 1, day = base.tm_mday;
  int given = 0;  // 0 none, 1 DD, 2 MM/DD, 3 YY/MM/DD
  if (w.size() == 2) {
    const std::vector<std::string> d = split(w[0], '/');
    long long n[3] = {0, 0, 0};
    bool good = d.size() <= 3;
    for (size_t k = 0; good && k < d.size(); ++k) good = number(d[k], 9999, n[k]);
    if (!good) {
      why = bad;
      return false;
    }
    given = static_cast<int>(d.size());
    if (given == 3) {
      // A two-digit year is in 2000 to 2099; a year of any length other than two or four digits
      // fails.
      if (d[0].size() == 2) year = 2000 + static_cast<int>(n[0]);
      else if (d[0].size() == 4) year = static_cast<int>(n[0]);
      else {
        why = bad;
        return false;
      }
    }
    const std::string& mmText = given >= 2 ? d[given - 2] : std::string();
    const std::string& ddText = d[given - 1];
    if (ddText.size() != 2 || (given >= 2 && mmText.size() != 2)) {
      why = bad;
      return false;
    }
    day = static_cast<int>(n[given - 1]);
    if (given >= 2) month = static_cast<int>(n[given - 2]);
    // The day is checked only against 31, not against the length of its month.
    if (month < 1 || month > 12 || day < 1 || day > 31) {
      why = bad;
      return false;
    }
  }
  // Seconds since 1970 of the fields, in the time's zone.
  auto seconds = [&](int y, int mo, int d) -> long long {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = static_cast<int>(hh);
    tm.tm_min = static_cast<int>(mi);
    tm.tm_sec = static_cast<int>(ss);
    // The fields are UTC less the offset: 10:00 at +02:00 is 08:00 UTC.
    if (zoned) return static_cast<long long>(timegm(&tm)) - offset;
    // Lets mktime decide whether summer time applies on that date.
    tm.tm_isdst = -1;
    return static_cast<long long>(mktime(&tm));
  };
  long long at = seconds(year, month, day);
  // A time with its full date is taken as it is, even when past; one equal to now does not move.
  if (at < now && given < 3) {
    // The next such time: what was left out moves on.
    if (given == 0) {
      std::tm next = base;
      next.tm_mday += 1;
      // For example, 31 January plus one day becomes 1 February; only the date fields of next are
      // used afterwards.
      timegm(&next);  // normalises the date
      at = seconds(next.tm_year + 1900, next.tm_mon + 1, next.tm_mday);
    } else if (given == 1) {
      // December rolls over into January of the next year.
      at = month == 12 ? seconds(year + 1, 1, day) : seconds(year, month + 1, day);
    } else {
      at = seconds(year + 1, month, day);
    }
  }
  when = at;
  return true;
}

bool readEnvEntry(const std::string& text, std::string& name, std::string& value, std::string& why) {
  const size_t eq = text.find('=');
  // An empty name ("=x") and text with no = fail; an empty value ("A=") is accepted.
  if (eq == std::string::npos || eq == 0) {
    why = "is no NAME=VALUE: " + text;
    return false;
  }
  name = text.substr(0, eq);
  // Split at the first =, so "A=b=c" gives name A and value b=c.
  value = text.substr(eq + 1);
  if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
    why = "holds a NUL byte";
    return false;
  }
  return true;
}

bool readNativeOptions(const std::string& text, NativeOptions& out, std::string& why) {
  out = NativeOptions();
  if (text.find('\0') != std::string::npos) {
    why = "holds a NUL byte";
    return false;
  }
  static const char* const kKnown = "--priority, --time-limit, --item-time-limit, --after, --retries, "
                                    "--retry-delay, --export-env";
  const std::vector<std::string> w = words(text);
  for (size_t i = 0; i < w.size(); ++i) {
    std::string opt = w[i], value;
    bool inlineValue = false;
    const size_t eq = opt.find('=');
    // Only an option word may carry =VALUE; a separate value word keeps its = as written.
    if (opt.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = opt.substr(eq + 1);
      opt = opt.substr(0, eq);
      inlineValue = true;
    }
    if (opt == "--export-env") {
      if (inlineValue) {
        why = "--export-env takes no value";
        return false;
      }
      out.exportEnv = true;
      continue;
    }
    const bool known = opt == "--priority" || opt == "--time-limit" || opt == "--item-time-limit" ||
                       opt == "--after" || opt == "--retries" || opt == "--retry-delay";
    if (!known) {
      why = "has " + opt + ", which ztfarm does not know (it knows " + kKnown + ")";
      return false;
    }
    if (!inlineValue) {
      if (i + 1 >= w.size()) {
        why = opt + " wants a value";
        return false;
      }
      value = w[++i];
    }
    long long n = 0;
    if (opt == "--after") {
      static const struct {
        const char* word;
        const char* event;
      } kEvents[] = {{"afterok:", "done"}, {"afterany:", "afterany"}, {"afternotok:", "afternotok"}};
      std::string event = "done", job = value;
      // The three prefixes exclude one another, so at most one matches; with none, the whole value
      // is the id and the event is done.
      for (const auto& e : kEvents)
        if (value.rfind(e.word, 0) == 0) {
          event = e.event;
          job = value.substr(std::strlen(e.word));
        }
      // A task of a bulk job stands for its whole job.
      const size_t task = job.find(':');
      // For example, afterok:12:3 names task 3 of job 12 and gives done-job-12.
      if (task != std::string::npos && allDigits(job.substr(task + 1))) job = job.substr(0, task);
      // Ids run from 1 to 2147483647; 0 and a missing id fail.
      if (!number(job, 0x7FFFFFFF, n) || n < 1) {
        why = "--after " + value + " names no job id (ID, or afterok:ID, afterany:ID, afternotok:ID)";
        return false;
      }
      out.after.push_back(event + "-job-" + std::to_string(n));
      continue;
    }
    // Negative numbers fail here, so the -1 defaults mean "not given" and never come from the
    // text.
    if (!number(value, 0x7FFFFFFF, n)) {
      why = opt + " " + value + " is no whole number from 0 to 2147483647";
      return false;
    }
    const int v = static_cast<int>(n);
    // A repeated option keeps its last value, unlike --after, which adds a term each time.
    if (opt == "--priority") out.priority = v;
    else if (opt == "--time-limit") out.timeLimit = v;
    else if (opt == "--item-time-limit") out.itemTimeLimit = v;
    else if (opt == "--retries") out.retries = v;
    else out.retryDelay = v;
  }
  return true;
}

bool readYesNo(const std::string& text, bool& out, std::string& why) {
  // Exactly one character; "yes", "no" and the empty text fail.
  if (text == "y" || text == "Y" || text == "1") {
    out = true;
    return true;
  }
  if (text == "n" || text == "N" || text == "0") {
    out = false;
    return true;
  }
  why = "is neither y nor n: " + text;
  return false;
}

std::string shellQuote(const std::string& text) {
  // Text made only of these characters needs no quotes for /bin/sh; every other character, blanks
  // and $ included, is quoted.
  static const char kPlain[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./-+,:@%";
  // The empty text falls through and becomes '' so that it stays one word.
  if (!text.empty() && text.find_first_not_of(kPlain) == std::string::npos) return text;
  std::string out = "'";
  for (char c : text) {
    // Inside single quotes nothing is special but the quote itself, which closes, adds an escaped
    // quote and opens again: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace drmaa
