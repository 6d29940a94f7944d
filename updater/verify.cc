#include "updater/verify.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/encoding.h"
#include "updater/settings.h"

namespace tamsel {

namespace {

/// A read-only view of a whole file.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error_ = errno;
      return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      error_ = errno;
    } else if (info.st_size > 0) {
      size_ = static_cast<std::size_t>(info.st_size);
      data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (data_ == MAP_FAILED) {
        error_ = errno;
        data_ = nullptr;
        size_ = 0;
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_) ::munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  int error() const { return error_; }
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  int error_ = 0;
};

}  // namespace

std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    return {};
  return std::string(reinterpret_cast<const char*>(digest), length);
}

bool verifyEd25519(std::string_view message, std::string_view signature,
                   std::string_view publicKey) {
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
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::string signedMessage(const Release& release) {
  return "tamsel-release-1\n" + release.version + "\n" + std::to_string(release.size) + "\n" +
         tavori::encodeHex(release.sha256) + "\n";
}

Expected<void> verifyArchive(const std::string& path, const Release& release,
                             std::string_view publicKey) {
  MappedFile archive(path);
  if (archive.error() != 0) {
    return frameworkError(ErrorCode::staging, "cannot read the downloaded archive",
                          archive.error());
  }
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
  if (!verifyEd25519(signedMessage(release), release.signature, publicKey)) {
    return frameworkError(ErrorCode::signature, "the release's Ed25519 signature does not verify");
  }
  return {};
}

}  // namespace tamsel
