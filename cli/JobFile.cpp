#include "JobFile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "api/ZtApiSubmit.h"
#include "common/job/ZtWork.h"
#include "utils/base/ZtString.h"
#include "utils/config/ZtPackage.h"
#include "utils/text/ZtRange.h"

using nlohmann::json;

std::string shellJoin(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    if (!w.empty() && w.find_first_not_of(
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-./=:,+%@") ==
                          std::string::npos) {
      out += w;
      continue;
    }
    out += '\'';
    for (char c : w) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += '\'';
  }
  return out;
}

namespace {

// Texts with NUL bytes would be cut short on their way into the record.
}  // namespace

namespace {

// The blanks a range text may hold before each of its elements (space,
// tab, line feed), skipped from at.
size_t blanks(const std::string& s, size_t at) {
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n')) ++at;
  return at;
}

// A whole number at s[at...] after blanks, an optional minus sign and at
// least one digit (at most 18, so that it fits); at moves past it.
bool number(const std::string& s, size_t& at, long long& out) {
  size_t i = blanks(s, at);
  const bool minus = i < s.size() && s[i] == '-';
  if (minus) ++i;
  const size_t digits = i;
  long long v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - digits < 18) v = v * 10 + (s[i++] - '0');
  if (i == digits || (i < s.size() && s[i] >= '0' && s[i] <= '9')) return false;
  out = minus ? -v : v;
  at = i;
  return true;
}

}  // namespace

bool checkFrames(const std::string& text, std::string& error) {
  long long count = 0;
  return countFrames(text, count, error);
}

bool countFrames(const std::string& text, long long& count, std::string& error) {
  count = 0;
  for (size_t at = 0; at <= text.size();) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    at = comma + 1;
    // a, a-b, a-bxs or a-bXs: the range itself reads the rest.
    size_t i = 0;
    long long a = 0, b = 0, step = 1;
    bool leaveOut = false;  // "X": the frames between the steps
    if (!number(item, i, a)) continue;
    b = a;
    if ((i = blanks(item, i)) < item.size() && item[i] == '-') {
      ++i;
      if (!number(item, i, b)) continue;
      // The range would count down from a to b: a slip for a-b, as a
      // scheduler's array range is (the farm runs frames in its own order).
      if (b < a) {
        error = "frames has a range that runs downward (" + std::to_string(a) + "-" + std::to_string(b) +
                "; write " + std::to_string(b) + "-" + std::to_string(a) + "): " + text;
        return false;
      }
      if ((i = blanks(item, i)) < item.size() && (item[i] == 'x' || item[i] == 'X')) {
        leaveOut = item[i] == 'X';
        ++i;
        if (!number(item, i, step)) continue;
        // The range would take 0 as 1 and -s as s: a slip, not a wish.
        if (step < 1) {
          error = "frames has a step below 1: " + text;
          return false;
        }
      }
    }
    const long long span = a > b ? a - b : b - a;
    count += leaveOut ? span + 1 - (span / step + 1) : span / step + 1;
    if (count > ZtRange::kMaxValues) {
      error = "frames names more than " + std::to_string(ZtRange::kMaxValues) + " frames: " + text;
      return false;
    }
  }
  return true;
}

bool jobFromDraft(const JobDraft& draft, ZtJob& job, std::string& error) {
  job.name(ZtString(draft.name.empty() ? draft.command : draft.name));
  job.prototype(ZtString(draft.type));
  if (draft.priority >= 0) job.priority(draft.priority);
  if (!draft.label.empty()) job.label(ZtString(draft.label));
  std::string dependency;
  for (const auto& term : draft.after) dependency += (dependency.empty() ? "" : " and ") + term;
  if (!dependency.empty()) job.dependency(ZtString(dependency));
  ZtPackage package;
  package.set(ZtString("cmdline"), ZtString(draft.command));
  job.package(package);
  for (const auto& kv : draft.env) {
    // A name the environment cannot hold would be lost or cut on the worker.
    if (kv.first.empty() || kv.first.find_first_of(std::string("=\0", 2)) != std::string::npos) {
      error = "env has no NAME: " + kv.first;
      return false;
    }
    // So would a value: the process environment ends it at a NUL.
    if (kv.second.find('\0') != std::string::npos) {
      error = "env value of " + kv.first + " holds a NUL byte";
      return false;
    }
    job.env().set(ZtString(kv.first), ZtString(kv.second));
  }
  if (!draft.chdir.empty()) {
    if (draft.chdir[0] != '/' || draft.chdir.find('\0') != std::string::npos) {
      error = "chdir is not an absolute directory: " + draft.chdir;
      return false;
    }
    job.env().set_cwd(ZtString(draft.chdir));
  }
  if (draft.exportEnv) job.flags(job.flags() | ZT_JOB_FLAG_EXPORT_ENVIRONMENT);
  // The record's "timeout" and "agenda_timeout": negative for none.
  job.timeout(draft.timeLimit > 0 ? draft.timeLimit : -1);
  job.agenda_timeout(draft.itemTimeLimit > 0 ? draft.itemTimeLimit : -1);
  if (draft.retries < 0 || draft.retryDelay < 0) {
    error = draft.retries < 0 ? "retries is below 0: " + std::to_string(draft.retries)
                              : "retry delay is below 0: " + std::to_string(draft.retryDelay);
    return false;
  }
  if (!draft.frames.empty()) {
    if (!checkFrames(draft.frames, error)) return false;
    ZtRange range(ZtString(draft.frames));
    if (range.length() == 0) {
      error = "frames names no frame: " + draft.frames;
      return false;
    }
    // A frame named twice ("1,1,2", "1-10,5-15") is one item: in the
    // order first named.
    std::set<int> named;
    for (int i = 0; i < range.length(); ++i) {
      if (!named.insert(range.get(i)).second) continue;
      ZtWork* w = new ZtWork;
      w->name(ZtString(range.get(i)));
      job.agenda().push(w);
    }
  }
  // Retries are a setting of each work item: a job without frames gets
  // its one item here, as the farm would name it, to carry them.
  if ((draft.retries > 0 || draft.retryDelay > 0) && job.agenda().length() == 0) {
    ZtWork* w = new ZtWork;
    w->name(ZtString("1"));
    job.agenda().push(w);
  }
  for (int i = 0; i < job.agenda().length(); ++i) {
    ZtWork* w = job.agenda().get(i);
    if (!w) continue;
    w->retry(draft.retries);
    w->retrydelay(draft.retryDelay);
  }
  return true;
}

namespace {

// A label stands in a "done-job-LABEL" term: one word without dashes, and
// without colons, which an "after" entry's event word ends with.
bool goodLabel(const std::string& s) {
  return !s.empty() && s.find_first_of(" \t\r\n\f\v-:") == std::string::npos && s.find('\0') == std::string::npos;
}

}  // namespace

bool dependencyTerm(const std::string& text, bool idOnly, std::string& term) {
  static const struct {
    const char* word;   // as written, with its colon
    const char* event;  // as the farm reads it
  } kEvents[] = {{"afterok:", "done"}, {"afterany:", "afterany"}, {"afternotok:", "afternotok"}};
  std::string event = "done", job = text;
  for (const auto& e : kEvents) {
    if (text.compare(0, std::strlen(e.word), e.word) != 0) continue;
    event = e.event;
    job = text.substr(std::strlen(e.word));
    break;
  }
  // Digits are an id, never a label.
  const bool digits = !job.empty() && job.find_first_not_of("0123456789") == std::string::npos;
  const bool id = digits && job.size() <= 10 && std::stoll(job) >= 1 && std::stoll(job) <= 0x7FFFFFFF;
  if (!id && (idOnly || digits || !goodLabel(job))) return false;
  term = event + "-job-" + (id ? std::to_string(std::stoll(job)) : job);
  return true;
}

namespace {

bool text(const json& j, const char* field, std::string& out, std::string& error) {
  if (!j.is_string()) {
    error = std::string("\"") + field + "\" is not a text";
    return false;
  }
  out = j.get<std::string>();
  return true;
}

bool readJob(const json& j, JobDraft& draft, std::string& error) {
  if (!j.is_object()) {
    error = "a job is not an object";
    return false;
  }
  bool command = false;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    const json& v = it.value();
    if (key == "name") {
      if (!text(v, "name", draft.name, error)) return false;
    } else if (key == "type") {
      if (!text(v, "type", draft.type, error)) return false;
    } else if (key == "frames") {
      if (!text(v, "frames", draft.frames, error)) return false;
    } else if (key == "label") {
      if (!text(v, "label", draft.label, error)) return false;
      if (!goodLabel(draft.label)) {
        error = "\"label\" is not one word without dashes or colons: " + draft.label;
        return false;
      }
      // A word of digits names the job of that id wherever a job is named.
      if (draft.label.find_first_not_of("0123456789") == std::string::npos) {
        error = "\"label\" is made of digits only, which name a job by its id: " + draft.label;
        return false;
      }
    } else if (key == "retries" || key == "retry_delay" || key == "time_limit" || key == "item_time_limit") {
      if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 0x7FFFFFFF) {
        error = "\"" + key + "\" is not a whole number from 0";
        return false;
      }
      const int n = static_cast<int>(v.get<long long>());
      if (key == "retries") draft.retries = n;
      else if (key == "retry_delay") draft.retryDelay = n;
      else if (key == "time_limit") draft.timeLimit = n;
      else draft.itemTimeLimit = n;
    } else if (key == "chdir") {
      if (!text(v, "chdir", draft.chdir, error)) return false;
      if (draft.chdir.empty()) {
        error = "\"chdir\" is empty";
        return false;
      }
    } else if (key == "export_env") {
      if (!v.is_boolean()) {
        error = "\"export_env\" is not true or false";
        return false;
      }
      draft.exportEnv = v.get<bool>();
    } else if (key == "priority") {
      if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > kJobPriorityMax) {
        error = "\"priority\" is not a whole number from 0";
        return false;
      }
      draft.priority = static_cast<int>(v.get<long long>());
    } else if (key == "command") {
      if (v.is_string()) {
        draft.command = v.get<std::string>();
      } else if (v.is_array() && !v.empty()) {
        std::vector<std::string> words;
        for (const auto& w : v) {
          if (!w.is_string()) {
            error = "\"command\" holds a word that is not a text";
            return false;
          }
          words.push_back(w.get<std::string>());
        }
        draft.command = words.size() == 1 ? words.front() : shellJoin(words);
      } else {
        error = "\"command\" is not a text or an array of words";
        return false;
      }
      command = !draft.command.empty();
    } else if (key == "env") {
      if (!v.is_object()) {
        error = "\"env\" is not an object";
        return false;
      }
      for (auto e = v.begin(); e != v.end(); ++e) {
        if (e.key().empty() || e.key().find('=') != std::string::npos || !e.value().is_string()) {
          error = "\"env\" holds no NAME: text pair: " + e.key();
          return false;
        }
        draft.env.emplace_back(e.key(), e.value().get<std::string>());
      }
    } else if (key == "after") {
      if (!v.is_array()) {
        error = "\"after\" is not an array";
        return false;
      }
      for (const auto& a : v) {
        std::string term;
        if (a.is_number_integer() && a.get<long long>() >= 1 && a.get<long long>() <= 0x7FFFFFFF) {
          draft.after.push_back("done-job-" + std::to_string(a.get<long long>()));
        } else if (a.is_string() && dependencyTerm(a.get<std::string>(), false, term)) {
          draft.after.push_back(term);
        } else {
          error = "\"after\" holds neither a job id nor a label: " +
                  a.dump(-1, ' ', false, json::error_handler_t::replace);
          return false;
        }
      }
    } else {
      error = "unknown field \"" + key + "\"";
      return false;
    }
  }
  if (!command) {
    error = "a job has no \"command\"";
    return false;
  }
  return true;
}

// The jobs of a job file's document: one job, or {"jobs": [job, ...]}.
bool readJobDocument(const json& doc, ZtJobList& jobs, std::string& error, const JobDraftCheck& accept) {
  std::vector<JobDraft> drafts;
  if (doc.is_object() && doc.contains("jobs")) {
    if (doc.size() != 1 || !doc["jobs"].is_array() || doc["jobs"].empty()) {
      error = "\"jobs\" is not an array of jobs, or stands beside other fields";
      return false;
    }
    for (const auto& j : doc["jobs"]) {
      drafts.emplace_back();
      if (!readJob(j, drafts.back(), error)) return false;
    }
  } else {
    drafts.emplace_back();
    if (!readJob(doc, drafts.back(), error)) return false;
  }
  if (accept)
    for (const auto& draft : drafts)
      if (!accept(draft)) return false;
  std::vector<std::unique_ptr<ZtJob>> made;
  for (const auto& draft : drafts) {
    made.push_back(std::make_unique<ZtJob>());
    if (!jobFromDraft(draft, *made.back(), error)) return false;
  }
  for (auto& job : made) jobs.push(job.release());
  return true;
}

// How a node is named in an error: its name in quotes, or what it is.
std::string called(const ZtPackage& node, bool root) {
  if (root) return "the package";
  if (node.name().length() == 0) return "an element";
  return "\"" + node.name().str() + "\"";
}

// A package node as the JSON value of its shape (see readJobPackage).
bool packageValue(const ZtPackage& node, bool root, json& out, std::string& error) {
  if (node.length() == 0) {
    out = node.value().str();
    return true;
  }
  if (node.value().str().find_first_not_of(" \t\r\n") != std::string::npos) {
    error = called(node, root) + " holds both a text and fields (write \\( and \\) for brackets in a text)";
    return false;
  }
  const bool hash = node.objtype() == 1;
  out = hash ? json::object() : json::array();
  for (int i = 0; i < node.length(); ++i) {
    const ZtPackage* child = node.get(i);
    if (!child) continue;
    json value;
    if (!packageValue(*child, false, value, error)) return false;
    if (!hash) {
      if (child->name().length() != 0) {
        error = called(node, root) + " is an array with a named element \"" + child->name().str() + "\"";
        return false;
      }
      out.push_back(std::move(value));
      continue;
    }
    const std::string name = child->name().str();
    if (name.empty()) {
      error = called(node, root) + " holds a field without a name";
      return false;
    }
    if (out.contains(name)) {
      error = called(node, root) + " holds \"" + name + "\" twice";
      return false;
    }
    out[name] = std::move(value);
  }
  return true;
}

// A job's "priority", "retries", "retry_delay" and time limits are written as texts; a
// text of digits becomes the number that the job rules take (any other
// stays a text, which they refuse).
void numberPriority(json& job) {
  if (!job.is_object()) return;
  for (const char* field : {"priority", "retries", "retry_delay", "time_limit", "item_time_limit"}) {
    if (!job.contains(field) || !job[field].is_string()) continue;
    const std::string digits = job[field].get<std::string>();
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    job[field] = std::stoll(digits);
  }
  // "export_env" is the text true or false.
  if (job.contains("export_env") && job["export_env"].is_string()) {
    const std::string word = job["export_env"].get<std::string>();
    if (word == "true" || word == "false") job["export_env"] = word == "true";
  }
}

}  // namespace

bool readJobJson(const std::string& bytes, ZtJobList& jobs, std::string& error, const JobDraftCheck& accept) {
  if (bytes.size() > kJobJsonMaxBytes) {
    error = "larger than " + std::to_string(kJobJsonMaxBytes) + " bytes";
    return false;
  }
  bool tooDeep = false;
  // Values below the bound are dropped as they are read, so none is built.
  json::parser_callback_t bound = [&tooDeep](int depth, json::parse_event_t, json&) {
    if (depth > kJobJsonMaxDepth) tooDeep = true;
    return depth <= kJobJsonMaxDepth;
  };
  const json doc = json::parse(bytes, bound, false);
  if (tooDeep) {
    error = "nested deeper than " + std::to_string(kJobJsonMaxDepth) + " levels";
    return false;
  }
  if (doc.is_discarded()) {
    error = "not JSON";
    return false;
  }
  return readJobDocument(doc, jobs, error, accept);
}

bool readJobPackage(const std::string& bytes, ZtJobList& jobs, std::string& error, const JobDraftCheck& accept) {
  if (bytes.size() > kJobPackageMaxBytes) {
    error = "larger than " + std::to_string(kJobPackageMaxBytes) + " bytes";
    return false;
  }
  const size_t first = bytes.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || bytes[first] != '(') {
    error = "not a package: it does not begin with \"(\"";
    return false;
  }
  // Read inside a node of its own, so that a second package beside the
  // first shows as a second node rather than being passed over.
  ZtPackage all;
  all.expand(ZtString("(=" + bytes + ")"));
  if (all.length() != 1 || !all.get(0)) {
    error = "more than one package (several jobs go in one: (=(jobs=(=...)(=...))))";
    return false;
  }
  json doc;
  if (!packageValue(*all.get(0), true, doc, error)) return false;
  if (doc.is_object() && doc.contains("jobs") && doc["jobs"].is_array()) {
    for (auto& job : doc["jobs"]) numberPriority(job);
  } else {
    numberPriority(doc);
  }
  return readJobDocument(doc, jobs, error, accept);
}
