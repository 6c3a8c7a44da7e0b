// Token protection on Linux: AES-256-GCM under a random 256-bit key of this
// user, kept in the desktop's Secret Service keyring (libsecret). The key
// is made on the first protection and read back afterwards; it never
// leaves the keyring and this process.
//
// Protected bytes: "KVT1", a 12-byte random nonce, the ciphertext, the
// 16-byte tag; the four magic bytes are also the authenticated data.
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>

#include "app/token_protector.hpp"
#include "engine/core/base64.hpp"

namespace kivra::app {

namespace {

constexpr std::array<std::uint8_t, 4> Magic = {'K', 'V', 'T', '1'};
constexpr std::size_t NonceSize = 12, TagSize = 16, KeySize = 32;

const SecretSchema* keySchema() {
  static const SecretSchema schema = {
      "org.kivra.Service.TokenKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}
constexpr const char* Purpose = "state-token";

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

using Key = std::array<std::uint8_t, KeySize>;

std::string takeError(GError* error, const char* what) {
  std::string text = std::string(what) + ": " + (error && error->message ? error->message : "unknown error");
  if (error) g_error_free(error);
  return text;
}

class KeyringProtector final : public TokenProtector {
 public:
  Result<std::vector<std::uint8_t>> Protect(std::string_view token) override {
    auto key = this->key(/*create=*/true);
    if (!key) return fail(key.error());
    std::vector<std::uint8_t> out(Magic.begin(), Magic.end());
    out.resize(Magic.size() + NonceSize + token.size() + TagSize);
    std::uint8_t* nonce = out.data() + Magic.size();
    std::uint8_t* ct = nonce + NonceSize;
    if (RAND_bytes(nonce, NonceSize) != 1) return fail("no random bytes for the nonce");
    CipherPtr c(EVP_CIPHER_CTX_new());
    int n = 0;
    bool ok = c && EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, (**key)->data(), nonce) == 1 &&
              EVP_EncryptUpdate(c.get(), nullptr, &n, Magic.data(), Magic.size()) == 1 &&
              EVP_EncryptUpdate(c.get(), ct, &n, reinterpret_cast<const std::uint8_t*>(token.data()),
                                static_cast<int>(token.size())) == 1 &&
              EVP_EncryptFinal_ex(c.get(), ct + n, &n) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, TagSize, ct + token.size()) == 1;
    if (!ok) return fail("token encryption failed");
    return out;
  }

  Result<std::optional<std::string>> Unprotect(const std::vector<std::uint8_t>& data) override {
    if (data.size() < Magic.size() + NonceSize + TagSize || !std::equal(Magic.begin(), Magic.end(), data.begin()))
      return std::optional<std::string>();  // not protected data
    auto key = this->key(/*create=*/false);
    if (!key) return fail(key.error());
    if (!*key) return std::optional<std::string>(std::string());  // the key is gone: signed out
    const std::uint8_t* nonce = data.data() + Magic.size();
    const std::uint8_t* ct = nonce + NonceSize;
    std::size_t ctSize = data.size() - Magic.size() - NonceSize - TagSize;
    std::array<std::uint8_t, TagSize> tag;
    std::memcpy(tag.data(), ct + ctSize, TagSize);
    std::string plain(ctSize, '\0');
    CipherPtr c(EVP_CIPHER_CTX_new());
    int n = 0;
    bool ok = c && EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, (**key)->data(), nonce) == 1 &&
              EVP_DecryptUpdate(c.get(), nullptr, &n, Magic.data(), Magic.size()) == 1 &&
              EVP_DecryptUpdate(c.get(), reinterpret_cast<std::uint8_t*>(plain.data()), &n, ct,
                                static_cast<int>(ctSize)) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(c.get(), reinterpret_cast<std::uint8_t*>(plain.data()) + n, &n) == 1;
    if (!ok) return std::optional<std::string>(std::string());  // changed, or another key's
    return std::optional<std::string>(std::move(plain));
  }

 private:
  // The user's key from the keyring (made there when create and missing);
  // null when missing and not to be made.
  Result<std::optional<const Key*>> key(bool create) {
    std::lock_guard lock(mu_);
    if (key_) return std::optional<const Key*>(&*key_);
    GError* error = nullptr;
    gchar* stored = secret_password_lookup_sync(keySchema(), nullptr, &error, "purpose", Purpose, nullptr);
    if (error) return fail(takeError(error, "keyring"));
    if (stored) {
      auto bytes = DecodeBase64(stored);
      secret_password_free(stored);
      if (bytes && bytes->size() == KeySize) {
        key_.emplace();
        std::copy(bytes->begin(), bytes->end(), key_->begin());
        return std::optional<const Key*>(&*key_);
      }
      if (!create) return std::optional<const Key*>(nullptr);
    }
    if (!create) return std::optional<const Key*>(nullptr);
    Key fresh;
    if (RAND_bytes(fresh.data(), KeySize) != 1) return fail("no random bytes for the key");
    std::string text = Base64(fresh);
    gboolean ok = secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT, "KIVRA SERVICE sign-in key",
                                             text.c_str(), nullptr, &error, "purpose", Purpose, nullptr);
    OPENSSL_cleanse(text.data(), text.size());
    if (error || !ok) return fail(takeError(error, "keyring"));
    key_ = fresh;
    OPENSSL_cleanse(fresh.data(), fresh.size());
    return std::optional<const Key*>(&*key_);
  }

  std::mutex mu_;
  std::optional<Key> key_;
};

}  // namespace

std::unique_ptr<TokenProtector> NewSystemProtector() { return std::make_unique<KeyringProtector>(); }

}  // namespace kivra::app
