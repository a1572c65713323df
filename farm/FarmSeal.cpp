/*
 * Keeps a 32-byte key in a file and seals strings with it under AES-256-GCM, bound to a context
 * string. open() reads the key, or makes one when the file does not exist, and must succeed before
 * seal() or unseal() can do anything. seal() writes the mark, then hex of a fresh nonce, the
 * ciphertext and the tag; unseal() takes that apart and checks it. unmake() removes a key only
 * when this object made it.
 */
#include "FarmSeal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// sealed() compares against the mark without its terminating NUL, hence the sizeof minus one here
// and in unseal().
const char kSealMark[] = "zt-sealed:1:";
constexpr size_t kSealKey = 32, kSealNonce = 12, kSealTag = 16;

// Lowercase hex, high nibble first: the byte 0xab gives "ab".
std::string sealHex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// Accepts lowercase digits only. An odd length or any other character fails, so uppercase hex is
// refused. "0f" gives 0*16+0, then 0*16+15 = 15.
bool sealBytes(const std::string& hex, std::vector<unsigned char>& out) {
  if (hex.size() % 2) return false;
  out.clear();
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = hex[i + k];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out.push_back(static_cast<unsigned char>(v));
  }
  return true;
}

struct SealCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

// Clearing first means a failed open leaves no key behind and ready() is false.
bool FarmSeal::open(const std::string& path, std::string& error) {
  m_key.clear();
  m_made = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // Only a missing file makes a new key; any other open failure falls through to the read error
  // below.
  if (fd < 0 && errno == ENOENT) {
    unsigned char key[kSealKey];
    if (RAND_bytes(key, sizeof key) != 1) {
      error = "no random bytes for the key " + path;
      return false;
    }
    const std::string fresh = path + ".new";
    ::unlink(fresh.c_str());
    // The new key is written under a side name with O_EXCL, then linked into place. If the link
    // fails with EEXIST, another process made the key meanwhile, and that key is the one read.
    const int out = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool written = out >= 0 && ::write(out, key, sizeof key) == static_cast<ssize_t>(sizeof key) &&
                         ::fsync(out) == 0;
    // errno is saved before close() can overwrite it.
    const int saved = errno;
    if (out >= 0) ::close(out);
    std::memset(key, 0, sizeof key);
    // Only a whole key takes the name: a key cut short would lose every
    // secret sealed under it.
    if (!written || ::link(fresh.c_str(), path.c_str()) != 0) {
      // Once the write succeeded, the error is the link's; otherwise it is the saved one from
      // open, write or fsync.
      const int why = written ? errno : saved;
      ::unlink(fresh.c_str());
      if (why != EEXIST) {
        error = "cannot make the key " + path + ": " + std::strerror(why);
        return false;
      }
    }
    ::unlink(fresh.c_str());
    m_made = true;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) {
    error = "cannot read the key " + path + ": " + std::strerror(errno);
    return false;
  }
  // Sets 0600 on a key that already existed too.
  fchmod(fd, 0600);
  // The buffer is one byte longer than a key, so a longer file reads 33 bytes and fails the size
  // check. EINTR is retried.
  char buffer[kSealKey + 1];
  ssize_t got = 0, n;
  while (got < static_cast<ssize_t>(sizeof buffer) &&
         ((n = ::read(fd, buffer + got, sizeof buffer - static_cast<size_t>(got))) > 0 || (n < 0 && errno == EINTR)))
    if (n > 0) got += n;
  ::close(fd);
  if (got != static_cast<ssize_t>(kSealKey)) {
    error = "the key " + path + " is not " + std::to_string(kSealKey) +
            " bytes: it is damaged. The passwords sealed in the state need it: put back a copy of it (from a "
            "backup of the data folder); to start without those passwords, move it aside and start once with "
            "--forget-passwords";
    return false;
  }
  m_key.assign(buffer, kSealKey);
  std::memset(buffer, 0, sizeof buffer);
  return true;
}

// A key found on disk is never deleted here, only one open() just made. The key bytes are zeroed
// before clearing.
void FarmSeal::unmake(const std::string& path) {
  if (!m_made) return;
  ::unlink(path.c_str());
  m_made = false;
  std::fill(m_key.begin(), m_key.end(), '\0');
  m_key.clear();
}

bool FarmSeal::sealed(const std::string& text) { return text.compare(0, sizeof kSealMark - 1, kSealMark) == 0; }

// Returns "" on any failure. The context is authenticated but not stored, so unseal needs the same
// one. Five clear bytes give 12 mark characters, 24 nonce hex and 2*(5+16) = 42 hex.
std::string FarmSeal::seal(const std::string& clear, const std::string& context) const {
  if (!ready()) return "";
  unsigned char nonce[kSealNonce];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return "";
  std::unique_ptr<EVP_CIPHER_CTX, SealCtxFree> c(EVP_CIPHER_CTX_new());
  std::vector<unsigned char> out(clear.size() + kSealTag);
  int len = 0, tail = 0;
  const auto* key = reinterpret_cast<const unsigned char*>(m_key.data());
  if (!c || EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, sizeof nonce, nullptr) != 1 ||
      EVP_EncryptInit_ex(c.get(), nullptr, nullptr, key, nonce) != 1 ||
      EVP_EncryptUpdate(c.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(context.data()),
                        static_cast<int>(context.size())) != 1 ||
      EVP_EncryptUpdate(c.get(), out.data(), &len, reinterpret_cast<const unsigned char*>(clear.data()),
                        static_cast<int>(clear.size())) != 1 ||
      EVP_EncryptFinal_ex(c.get(), out.data() + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kSealTag, out.data() + len + tail) != 1)
    return "";
  // The tag was written right after the ciphertext's len+tail bytes and is hexed together with
  // them.
  return kSealMark + sealHex(nonce, sizeof nonce) + sealHex(out.data(), static_cast<size_t>(len + tail) + kSealTag);
}

// The layout is 12 nonce bytes, n ciphertext bytes, then 16 tag bytes, so at least 28 bytes are
// needed.
bool FarmSeal::unseal(const std::string& text, const std::string& context, std::string& clear) const {
  std::vector<unsigned char> bytes;
  if (!ready() || !sealed(text) || !sealBytes(text.substr(sizeof kSealMark - 1), bytes) ||
      bytes.size() < kSealNonce + kSealTag)
    return false;
  const size_t n = bytes.size() - kSealNonce - kSealTag;
  std::unique_ptr<EVP_CIPHER_CTX, SealCtxFree> c(EVP_CIPHER_CTX_new());
  std::vector<unsigned char> out(n + 1);
  int len = 0, tail = 0;
  const auto* key = reinterpret_cast<const unsigned char*>(m_key.data());
  if (!c || EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, kSealNonce, nullptr) != 1 ||
      EVP_DecryptInit_ex(c.get(), nullptr, nullptr, key, bytes.data()) != 1 ||
      EVP_DecryptUpdate(c.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(context.data()),
                        static_cast<int>(context.size())) != 1 ||
      EVP_DecryptUpdate(c.get(), out.data(), &len, bytes.data() + kSealNonce, static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, kSealTag, bytes.data() + kSealNonce + n) != 1 ||
      EVP_DecryptFinal_ex(c.get(), out.data() + len, &tail) != 1)
    return false;
  clear.assign(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(len + tail));
  return true;
}
