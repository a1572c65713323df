// The readers of credentials, on arbitrary bytes: a credential file as the
// client reads it (its certificates and key, in PEM), and ztfarm's lists
// of credentials made and revoked, and the durations and user names of
// ztfarm token.  The first byte picks the reader.  Properties: nothing
// crashes or reads past the end; a credential is taken only with a server
// certificate to trust; a list's words hold no blank and are no longer
// than a line may be; a duration read is 1 second to 100 years, from
// digits and at most one unit letter; a good user name is 1 to 64 bytes
// of the allowed ones.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FarmCredentials.h"
#include "FuzzParts.h"
#include "utils/transport/ZtTlsContext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      std::string why;
      auto context = ZtTlsContext::clientFromText(text, why);
      FUZZ_CHECK(context || !why.empty());
      if (context) FUZZ_CHECK(!context->isServer());
      break;
    }
    case 1: {
      const auto lines = FarmCredentials::parseLines(text);
      FUZZ_CHECK(lines.size() <= FarmCredentials::kMaxLines);
      for (const auto& words : lines) {
        FUZZ_CHECK(!words.empty());
        for (const auto& w : words) {
          FUZZ_CHECK(!w.empty() && w.size() <= FarmCredentials::kMaxLine);
          FUZZ_CHECK(w.find_first_of(" \t\r\n") == std::string::npos);
        }
      }
      break;
    }
    case 2: {
      long long seconds = -1;
      if (FarmCredentials::parseDuration(text, seconds)) {
        FUZZ_CHECK(seconds >= 1 && seconds <= 100LL * 365 * 24 * 3600);
        FUZZ_CHECK(!text.empty() && std::isdigit(static_cast<unsigned char>(text[0])));
        size_t digits = 0;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
        FUZZ_CHECK(digits == text.size() || (digits + 1 == text.size() && std::string("smhd").find(text[digits]) != std::string::npos));
      }
      break;
    }
    default:
      if (FarmCredentials::goodUser(text)) {
        FUZZ_CHECK(!text.empty() && text.size() <= 64 && text[0] != '-');
        for (unsigned char c : text) FUZZ_CHECK(std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == '@');
      }
      break;
  }
  return 0;
}
