// Fetching from the update server: the update list and the release notes into memory,
// the software package and the firmware image into the work folder. HTTPS only, redirects
// included, with the server's certificate and host name verified against the system's
// trust store; connect and stall time-outs; a size cap on every body. A download is
// streamed into "<file>.part" while it is hashed with SHA-256 and becomes "<file>" only
// when its size and digest are the ones the update list gave; anything else leaves no
// file behind.
//
// UpdateFetcher is the interface the update check and the download worker use, so tests
// can put a script in its place; CurlFetcher is the program's one implementation.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

enum class FetchStatus {
  Ok,
  Refused,   // not an https address
  Failed,    // no connection, certificate refused, HTTP error, time-out, a short body
  TooLarge,  // the body passed its cap
  Mismatch,  // size or SHA-256 differ from what was expected
  Stopped,   // the caller's stop flag ended the transfer
  FileError  // the download file could not be written
};

// The largest update list or release-note document that is read (1 MiB).
constexpr int64_t kUpdateDocumentCap = 0x100000;

struct FetchOptions {
  // Connect time-out, and how long a transfer may deliver nothing before it is given up.
  int timeoutSeconds = 10;
  // A certificate file trusted in place of the system's store. Only tests set it (their
  // loopback server's own certificate); the program never reads it from a file.
  std::filesystem::path testTrustedCertificate;
};

// What a download must turn out to be.
struct DownloadCheck {
  int64_t size = 0;
  std::string sha256;  // 64 hexadecimal digits
};

class UpdateFetcher {
 public:
  virtual ~UpdateFetcher() = default;
  // A document into body (replaced). A body longer than maxBytes is refused whole.
  virtual FetchStatus Fetch(const std::string &url, int64_t maxBytes, std::string &body) = 0;
  // A file into target, as described above. stop (may be null) ends the transfer when it
  // turns true; received (may be null) follows the bytes written so far.
  virtual FetchStatus Download(const std::string &url, const std::filesystem::path &target,
                               const DownloadCheck &check, const std::atomic<bool> *stop,
                               std::atomic<int64_t> *received) = 0;
};

class CurlFetcher : public UpdateFetcher {
 public:
  explicit CurlFetcher(FetchOptions options = DefaultOptions());
  FetchStatus Fetch(const std::string &url, int64_t maxBytes, std::string &body) override;
  FetchStatus Download(const std::string &url, const std::filesystem::path &target,
                       const DownloadCheck &check, const std::atomic<bool> *stop,
                       std::atomic<int64_t> *received) override;

  // The options a default-built fetcher takes. Tests set the trusted certificate and a
  // short time-out here so that the program's own fetchers reach their loopback server.
  static FetchOptions DefaultOptions();
  static void SetDefaultOptions(const FetchOptions &options);

 private:
  FetchOptions m_options;
};

// True for an address with the scheme https (compared without regard to case).
bool IsHttpsAddress(const std::string &url);
// True for exactly 64 hexadecimal digits.
bool IsSha256Text(const std::string &text);
// The SHA-256 of the bytes or of a file's contents, as 64 lower-case hexadecimal digits
// (empty when the file cannot be read).
std::string Sha256Hex(const void *data, size_t size);
std::string Sha256OfFile(const std::filesystem::path &path);
// True when the file exists with exactly that size and SHA-256 (digits of either case).
bool FileMatches(const std::filesystem::path &path, const DownloadCheck &check);
