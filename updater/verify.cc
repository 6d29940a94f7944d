/*
 * Decides whether a downloaded archive may be accepted as a given release. verifyArchive maps the
 * file and compares its length and then its SHA-256 with the release's values; only then does it
 * rebuild the signed text from those same values and check the Ed25519 signature over it. The
 * first check that fails ends the sequence with its own error code.
 */
#include "updater/verify.h"

#include <openssl/evp.h>

#include <memory>

#include "common/encoding.h"
#include "updater/mapped_file.h"
#include "updater/settings.h"

namespace tamsel {

std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // On failure the caller gets an empty string instead of 32 raw bytes.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    return {};
  return std::string(reinterpret_cast<const char*>(digest), length);
}

bool verifyEd25519(std::string_view message, std::string_view signature,
                   std::string_view publicKey) {
  // A truncated or missing signature or key counts as a failed verification and never reaches
  // OpenSSL.
  if (signature.size() != signatureLength || publicKey.size() != publicKeyLength) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(publicKey.data()),
                                  publicKey.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  if (!key || !context) return false;
  // Ed25519 signs the message itself, not a digest, so it is checked in one call.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // OpenSSL may return a negative value on error, which would convert to true, so only exactly 1
  // counts as valid.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::string signedMessage(const Release& release) {
  // Version 1.2 and size 1500 give "1.2", "1500" and 64 hex digits, each on its own line. Changing
  // a single byte of this layout invalidates existing signatures.
  std::string lines = release.version + "\n" + std::to_string(release.size) + "\n" +
                      tavori::encodeHex(release.sha256) + "\n";
  // A release that lists a block map vouches for it too; the other releases keep the message
  // they were signed with before block maps existed.
  if (!release.blockMap) return "tamsel-release-1\n" + lines;
  // The different first line keeps a signature made for one form from verifying the other, so a
  // block map can be neither added nor dropped afterwards.
  return "tamsel-release-2\n" + lines + tavori::encodeHex(release.blockMap->sha256) + "\n";
}

bool verifyReleaseSignature(const Release& release, std::string_view publicKey) {
  return verifyEd25519(signedMessage(release), release.signature, publicKey);
}

Expected<void> verifyArchive(const std::string& path, const Release& release,
                             std::string_view publicKey) {
  MappedFile archive(path);
  if (archive.error() != 0) {
    return frameworkError(ErrorCode::staging, "cannot read the downloaded archive",
                          archive.error());
  }
  // Comparing lengths first rejects a cut-off download without hashing it.
  if (archive.bytes().size() != release.size) {
    return frameworkError(ErrorCode::sizeMismatch,
                          "the archive has " + std::to_string(archive.bytes().size()) +
                              " bytes, the feed says " + std::to_string(release.size));
  }
  if (std::string digest = sha256(archive.bytes()); digest != release.sha256) {
    return frameworkError(ErrorCode::digestMismatch,
                          "the archive's SHA-256 is " + tavori::encodeHex(digest));
  }
  // The digest matched, so signing it binds these bytes as firmly as signing them whole would.
  if (!verifyReleaseSignature(release, publicKey)) {
    return frameworkError(ErrorCode::signature, "the release's Ed25519 signature does not verify");
  }
  return {};
}

}  // namespace tamsel
