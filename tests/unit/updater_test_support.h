// Helpers shared by the update framework's tests: temporary folders, files and signing keys.
#pragma once

#include <openssl/evp.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "common/encoding.h"
#include "unit/temp_folder.h"
#include "unit/test_files.h"
#include "updater/verify.h"

namespace tamsel::testing {

using TempFolder = tavori::testing::TemporaryFolder;

/// A table row that spoils one member of a valid document: a bad value, or (null) no member.
struct MemberRow {
  const char* what;
  const char* key;
  nlohmann::json value;
};

/// The error a step that gives nothing back failed with, or none when it succeeded: what the
/// tests compare.
inline std::optional<Error> failureOf(const Expected<void>& outcome) {
  if (outcome) return std::nullopt;
  return outcome.error();
}

/// Sets `key` of `object` to `value`, or removes it when `value` is null, as a MemberRow asks.
inline void setOrRemove(nlohmann::json& object, const std::string& key,
                        const nlohmann::json& value) {
  if (value.is_null()) object.erase(key);
  else object[key] = value;
}

using tavori::testing::writeFile;

inline std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline std::string base64(const std::string& bytes) { return tavori::encodeBase64(bytes); }

/// A freshly generated Ed25519 key pair.
class SigningKey {
 public:
  SigningKey() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &key) != 1) {
      throw std::runtime_error("Ed25519 key generation failed");
    }
    key_.reset(key);
  }

  /// The raw 32-byte public key.
  std::string publicKey() const {
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &length);
    return raw;
  }

  /// The 64-byte signature of `message`.
  std::string sign(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return signature;
  }

  /// The signature a publisher gives `archive` released as build `version`.
  std::string signRelease(const std::string& version, const std::string& archive) const {
    Release release;
    release.version = version;
    release.size = archive.size();
    release.sha256 = sha256(archive);
    return sign(signedMessage(release));
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

}  // namespace tamsel::testing
