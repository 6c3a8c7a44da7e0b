// Token protection on Windows: the data protection API bound to the current
// user, never showing a prompt.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <dpapi.h>

#include <fmt/format.h>

#include <memory>

#include "app/token_protector.hpp"

namespace kivra::app {

namespace {

struct LocalBlob {
  DATA_BLOB blob{};
  ~LocalBlob() {
    if (blob.pbData) {
      SecureZeroMemory(blob.pbData, blob.cbData);
      LocalFree(blob.pbData);
    }
  }
};

class DpapiProtector final : public TokenProtector {
 public:
  Result<std::vector<std::uint8_t>> Protect(std::string_view token) override {
    DATA_BLOB in{static_cast<DWORD>(token.size()), reinterpret_cast<BYTE*>(const_cast<char*>(token.data()))};
    LocalBlob out;
    if (!CryptProtectData(&in, L"KIVRA SERVICE", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
      return fail(fmt::format("data protection failed (error {})", GetLastError()));
    return std::vector<std::uint8_t>(out.blob.pbData, out.blob.pbData + out.blob.cbData);
  }

  Result<std::optional<std::string>> Unprotect(const std::vector<std::uint8_t>& data) override {
    DATA_BLOB in{static_cast<DWORD>(data.size()), const_cast<BYTE*>(data.data())};
    LocalBlob out;
    // Anything that does not open is not this user's protected data (a
    // token of an earlier version in plain text, for one).
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
      return std::optional<std::string>();
    return std::optional<std::string>(std::string(reinterpret_cast<char*>(out.blob.pbData), out.blob.cbData));
  }
};

}  // namespace

std::unique_ptr<TokenProtector> NewSystemProtector() { return std::make_unique<DpapiProtector>(); }

}  // namespace kivra::app
