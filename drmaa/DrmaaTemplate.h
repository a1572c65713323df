// A DRMAA job template: its attributes as the caller set them, each
// checked when set, and the farm job made of it when it is run.
#ifndef ZT_DRMAA_TEMPLATE_H
#define ZT_DRMAA_TEMPLATE_H

#include <ctime>
#include <map>
#include <string>
#include <vector>

class ZtJob;

namespace drmaa {

// The attribute names, as drmaa_get_attribute_names and
// drmaa_get_vector_attribute_names list them.
const std::vector<std::string>& scalarNames();
const std::vector<std::string>& vectorNames();

class Template {
 public:
  // DRMAA_ERRNO_SUCCESS, or the standard's code with the reason in why.
  int set(const std::string& name, const std::string& value, std::string& why);
  int setVector(const std::string& name, const std::vector<std::string>& values, std::string& why);
  // An attribute not set reads as the empty text (an empty list).
  int get(const std::string& name, std::string& value, std::string& why) const;
  int getVector(const std::string& name, std::vector<std::string>& values, std::string& why) const;

  // Where a job runs and who runs it: what the placeholders stand for.
  struct Place {
    std::string home;  // $drmaa_hd_ph$
    std::string cwd;   // the submitter's directory: the working directory when drmaa_wd is not set
    std::time_t now = 0;
  };
  // The farm job of this template: one task, or (bulk) the tasks start,
  // start + incr, ... up to end, each a work item named by its index.
  int makeJob(const Place& place, bool bulk, int start, int end, int incr, ZtJob& job, std::string& why) const;

 private:
  std::map<std::string, std::string> m_scalars;
  std::map<std::string, std::vector<std::string>> m_vectors;
};

}  // namespace drmaa

#endif
