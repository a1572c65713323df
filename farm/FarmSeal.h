#ifndef FARM_SEAL_H
#define FARM_SEAL_H

#include <string>

class JobTable;

// Seals the secrets ztfarm keeps in its state (jobs' passwords) so that the
// state file, its log and its copies never hold them in the clear: AES-256-
// GCM under a key of its own in the data folder (ztfarm.key, 32 random
// bytes, owner-only), each sealed text bound to what it belongs to (its
// context: a job's id), so that it cannot be moved to another.
//
// A sealed text reads "zt-sealed:1:" and the hexadecimal of the nonce (12
// bytes), the ciphertext and the tag (16 bytes).
class FarmSeal {
 public:
  // Reads the key at path, making it (0600) when there is none; false with
  // error set when it can be neither read nor made, or is not 32 bytes.
  bool open(const std::string& path, std::string& error);
  bool ready() const { return m_key.size() == 32; }
  // Whether open() made the key (there was none).
  bool made() const { return m_made; }
  // Removes the key open() made (a start that does not go on with it).
  void unmake(const std::string& path);

  // The sealed form of clear; empty when it could not be sealed.
  std::string seal(const std::string& clear, const std::string& context) const;
  // Whether text is in the sealed form.
  static bool sealed(const std::string& text);
  // The clear text of a sealed text; false when it is damaged, was sealed
  // under another key or for another context.
  bool unseal(const std::string& text, const std::string& context, std::string& clear) const;

 private:
  std::string m_key;
  bool m_made = false;
};

// The passwords of the state at start (FarmSealedState.cpp), once the table
// has read the jobs.  Those sealed under a key that does not open them
// (the key in data is missing and was made anew, or another or damaged
// one): false with error set, the key made now taken back and the table
// cleared, unless told to forget them (forget: the jobs are stored again
// without).
bool checkSealedPasswords(JobTable& table, FarmSeal& seal, const std::string& data, bool forget,
                          std::string& error);
// Those that older versions kept in the clear, sealed in one change, and
// the bytes they left in the state file wiped; false (error set) when the
// change was not kept.
bool sealClearPasswords(JobTable& table, const std::string& data, std::string& error);

#endif
