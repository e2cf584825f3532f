// The update server's transfers over libcurl and their SHA-256 digests by OpenSSL (see
// tavrofetch.h).
#include "tavrofetch.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Runs HTTPS transfers through libcurl and checks files by size and SHA-256. Fetch and Download
// each fill a Sink and pass it to Perform, which sets up a curl handle whose callbacks feed the
// sink and can end the transfer. Perform then turns curl's result and the sink's flags into one
// status. Download goes further: it compares the length and digest with the expected ones before
// the file gets its final name. The default options are shared between threads, so they are read
// and replaced under a mutex.
std::mutex g_optionsMutex;
FetchOptions g_defaultOptions;

void GlobalInit() {
  // libcurl's global set-up must come before the first handle and run once, even when two threads
  // start their first transfers together.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct DigestDeleter {
  void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

std::string Hex(const unsigned char *digest, unsigned int length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte comes first, so 0x3f becomes "3f".
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

std::string Lower(std::string s) {
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // may hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// One transfer's sink: bytes go to memory or to a file and its digest; the cap and the
// stop flag end the transfer from inside the callbacks.
struct Sink {
  std::string *memory = nullptr;
  std::ofstream *file = nullptr;
  EVP_MD_CTX *digest = nullptr;
  int64_t cap = 0;
  int64_t count = 0;
  bool overCap = false;
  bool writeFailed = false;
  const std::atomic<bool> *stop = nullptr;
  std::atomic<int64_t> *received = nullptr;
};

size_t OnData(char *data, size_t size, size_t n, void *user) {
  Sink &s = *static_cast<Sink *>(user);
  const size_t bytes = size * n;
  // Tested before anything is stored, so count never passes cap. With a cap of 10 and 8 bytes
  // received, a block of 2 is accepted and a block of 3 ends the transfer.
  if (s.count + static_cast<int64_t>(bytes) > s.cap) {
    s.overCap = true;
    return 0;  // ends the transfer with a write error
  }
  if (s.memory) s.memory->append(data, bytes);
  if (s.file) {
    s.file->write(data, static_cast<std::streamsize>(bytes));
    if (!*s.file) {
      s.writeFailed = true;
      return 0;
    }
  }
  // Reached only after the file accepted the block, so the digest and count cover the same bytes
  // that were handed to the file.
  if (s.digest) EVP_DigestUpdate(s.digest, data, bytes);
  s.count += static_cast<int64_t>(bytes);
  if (s.received) s.received->store(s.count);
  return bytes;
}

int OnProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const Sink &s = *static_cast<const Sink *>(user);
  // A non-zero result makes curl abort with CURLE_ABORTED_BY_CALLBACK, which Perform reports as
  // Stopped. Without a stop flag the transfer always goes on.
  return s.stop && s.stop->load() ? 1 : 0;
}

// Runs one GET into the sink. Returns the status of the transfer itself.
FetchStatus Perform(const FetchOptions &options, const std::string &url, Sink &sink) {
  if (!IsHttpsAddress(url)) return FetchStatus::Refused;
  GlobalInit();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return FetchStatus::Failed;
  CURL *c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // HTTPS only, for the first request and for every redirect.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.testTrustedCertificate.empty())
    curl_easy_setopt(c, CURLOPT_CAINFO, options.testTrustedCertificate.c_str());
  // Keeps curl from using signals for its time-outs, which would be a hazard in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Without this, the body of an HTTP error page (status 400 and above) would arrive as if it were
  // the document asked for.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.timeoutSeconds));
  // A transfer that delivers less than a byte a second for the time-out is stalled.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.timeoutSeconds));
  // Ends the transfer early when the server announces too great a length; OnData enforces the cap
  // when no length is announced.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.cap));
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 0x80000L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &sink);
  // Curl leaves the progress callback uncalled by default, and the stop flag would then have no
  // effect.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) return FetchStatus::Ok;
  // Going over the cap and failing to write both reach curl as the same write error, so the sink's
  // flags must be looked at before the general result.
  if (sink.overCap || rc == CURLE_FILESIZE_EXCEEDED) return FetchStatus::TooLarge;
  if (sink.writeFailed) return FetchStatus::FileError;
  if (rc == CURLE_ABORTED_BY_CALLBACK) return FetchStatus::Stopped;
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) return FetchStatus::Refused;
  return FetchStatus::Failed;
}

}  // namespace

bool IsHttpsAddress(const std::string &url) {
  return url.size() > 8 && Lower(url.substr(0, 8)) == "https://";
}

bool IsSha256Text(const std::string &text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string Sha256Hex(const void *data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr)) return std::string();
  return Hex(digest, length);
}

std::string Sha256OfFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr)) return std::string();
  std::string buffer(0x10000, '\0');
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually falls short and sets the stream's fail state, yet its bytes still
    // count: a file of 70000 bytes is hashed as 65536 and then 4464.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return std::string();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_DigestFinal_ex(ctx.get(), digest, &length)) return std::string();
  return Hex(digest, length);
}

bool FileMatches(const fs::path &path, const DownloadCheck &check) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // The size is compared first, which spares hashing a file that cannot match. As the expected
  // text has 64 digits, the empty result of an unreadable file never equals it.
  if (ec || static_cast<int64_t>(size) != check.size || !IsSha256Text(check.sha256)) return false;
  return Sha256OfFile(path) == Lower(check.sha256);
}

// The options are copied when the fetcher is built, so a later SetDefaultOptions does not reach
// existing fetchers.
CurlFetcher::CurlFetcher(FetchOptions options) : m_options(std::move(options)) {}

FetchOptions CurlFetcher::DefaultOptions() {
  std::lock_guard<std::mutex> lock(g_optionsMutex);
  return g_defaultOptions;
}

void CurlFetcher::SetDefaultOptions(const FetchOptions &options) {
  std::lock_guard<std::mutex> lock(g_optionsMutex);
  g_defaultOptions = options;
}

FetchStatus CurlFetcher::Fetch(const std::string &url, int64_t maxBytes, std::string &body) {
  body.clear();
  Sink sink;
  sink.memory = &body;
  sink.cap = maxBytes;
  const FetchStatus status = Perform(m_options, url, sink);
  // Drops the part received before a failure, so callers never see a truncated document.
  if (status != FetchStatus::Ok) body.clear();
  return status;
}

FetchStatus CurlFetcher::Download(const std::string &url, const fs::path &target, const DownloadCheck &check,
                                  const std::atomic<bool> *stop, std::atomic<int64_t> *received) {
  std::error_code ec;
  // An earlier file goes first, before any check can return, so that it is not taken for the
  // result of a failed download.
  fs::remove(target, ec);
  if (received) received->store(0);
  // An expected size of zero or less, or a malformed digest, ends here without contacting the
  // server.
  if (check.size <= 0 || !IsSha256Text(check.sha256)) return FetchStatus::Mismatch;
  if (!IsHttpsAddress(url)) return FetchStatus::Refused;
  fs::path part = target;
  part += ".part";
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr)) return FetchStatus::Failed;
  FetchStatus status;
  {
    std::ofstream file(part, std::ios::binary | std::ios::trunc);
    if (!file) return FetchStatus::FileError;
    Sink sink;
    sink.file = &file;
    sink.digest = ctx.get();
    sink.cap = check.size;  // never more than the list promised
    sink.stop = stop;
    sink.received = received;
    status = Perform(m_options, url, sink);
    // Closing flushes the stream's buffer, so a full disk may show only now; the stream is
    // therefore tested after it.
    file.close();
    if (status == FetchStatus::Ok && !file) status = FetchStatus::FileError;
    // Catches a body that is too short; one that is too long has already ended as TooLarge through
    // the cap.
    if (status == FetchStatus::Ok && sink.count != check.size) status = FetchStatus::Mismatch;
  }
  if (status == FetchStatus::Ok) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    if (Hex(digest, length) != Lower(check.sha256)) status = FetchStatus::Mismatch;
  }
  if (status == FetchStatus::Ok) {
    // The temporary file lies in the target's own folder, so this is a plain rename and the final
    // name never shows a half-written file.
    fs::rename(part, target, ec);
    if (ec) status = FetchStatus::FileError;
  }
  if (status != FetchStatus::Ok) fs::remove(part, ec);
  return status;
}
