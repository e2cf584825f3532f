// The loopback HTTPS server of the update tests (see httpsserver.h).
#include "httpsserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace tavro::test {

namespace {

// A self-signed certificate for 127.0.0.1 with a fresh P-256 key, loaded into ctx and
// written to certFile.
bool MakeCertificate(SSL_CTX *ctx, const fs::path &certFile) {
  // The key and certificate are local to this function: the context takes its own references, and
  // only the certificate reaches the disk, never the key.
  EVP_PKEY *key = EVP_EC_gen("P-256");
  if (!key) return false;
  X509 *cert = X509_new();
  bool ok = cert != nullptr;
  if (ok) {
    // The version field counts from zero, so 2 means X.509 v3, the version that permits the
    // extension added below.
    X509_set_version(cert, 2);
    // The mask keeps the clock count within 31 bits, so the serial number is not negative and fits
    // any long.
    ASN1_INTEGER_set(
        X509_get_serialNumber(cert),
        static_cast<long>(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7fffffff));
    // Starting the validity an hour back keeps a small clock difference from making the
    // certificate not yet valid; it ends a day from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"),
                               -1, -1, 0);
    // Issuer and subject are the same name, and the certificate's own key signs it, so a client
    // can take the certificate itself as its trust anchor.
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    // A client that connects to an address looks for it in an IP entry of the subject alternative
    // name; the common name alone does not serve for that.
    X509_EXTENSION *san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
    ok = san && X509_add_ext(cert, san, -1);
    // X509_add_ext stores a copy, so this one is freed whether or not the call succeeded.
    X509_EXTENSION_free(san);
    // Signing comes after every field and the extension are set, since the signature covers them.
    // X509_sign returns the signature's length, hence the test for more than 0.
    ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
    ok = ok && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    if (ok) {
      FILE *f = std::fopen(certFile.c_str(), "wb");
      ok = f && PEM_write_X509(f, cert) == 1;
      if (f) std::fclose(f);
    }
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

const char *Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
  }
}

// A size of 0 succeeds without calling SSL_write, so a reply with nothing to send of its body can
// still go on to stall.
bool WriteAll(SSL *ssl, const char *data, size_t size) {
  while (size > 0) {
    const int n = SSL_write(ssl, data, static_cast<int>(size));
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

HttpsServer::HttpsServer(int maxRequests) : m_maxRequests(maxRequests) {
  // A client that gives up mid-body closes its end: the write then fails, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavro_https_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return;
  // Set only once the folder exists: the destructor removes m_dir when it is not empty.
  m_dir = tmpl;
  m_certFile = m_dir / "server.pem";
  SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
  // Stored before the checks, so the destructor frees the context after a failed setup too.
  m_ctx = ctx;
  if (!ctx || !MakeCertificate(ctx, m_certFile)) return;

  m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
  if (m_listen < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one; getsockname then reads the choice back into addr. An
  // early return leaves m_port at 0, which is what Ok() tests.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(m_listen, 8) != 0 ||
      ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    return;
  m_port = ntohs(addr.sin_port);
  // Started last, because Run uses the socket and the context without a lock.
  m_thread = std::thread([this] { Run(); });
}

HttpsServer::~HttpsServer() {
  // The order matters: the flag ends the polling loops, the join waits for a connection in
  // progress, and only then may the socket and the context go, as the thread uses both.
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_listen >= 0) ::close(m_listen);
  SSL_CTX_free(static_cast<SSL_CTX *>(m_ctx));
  std::error_code ec;
  if (!m_dir.empty()) fs::remove_all(m_dir, ec);
}

std::string HttpsServer::Base() const {
  return "https://127.0.0.1:" + std::to_string(m_port);
}

void HttpsServer::Route(const std::string &path, const HttpsReply &reply) {
  // Routes may change while the server runs; a later reply for the same path replaces the earlier
  // one.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_routes[path] = reply;
}

std::vector<std::string> HttpsServer::Requested() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requested;
}

void HttpsServer::Run() {
  // Each accepted connection counts, including one whose handshake fails: with a limit of 2, a
  // refused certificate and one good request use it up.
  for (int served = 0; served < m_maxRequests && !m_stop;) {
    pollfd p{m_listen, POLLIN, 0};
    // The 50 ms bound lets the loop notice m_stop; a timeout does not count as served.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept(m_listen, nullptr, nullptr);
    if (fd < 0) continue;
    // Connections are served one at a time, so a silent client must not block a read or write for
    // good.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    Serve(fd);
    ::close(fd);
    ++served;
  }
}

void HttpsServer::Serve(int fd) {
  SSL *ssl = SSL_new(static_cast<SSL_CTX *>(m_ctx));
  // The SSL object does not own a descriptor set this way; Run closes it after Serve returns.
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {  // the client refused the certificate
    SSL_free(ssl);
    return;
  }
  std::string request;
  char buf[4096];
  // The headers may arrive in several reads, and the blank line ends them. The size limit stops a
  // client that never sends it.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  std::string path;
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4.
  // Without two spaces the path stays empty and is still recorded.
  const size_t sp1 = request.find(' ');
  const size_t sp2 = sp1 == std::string::npos ? sp1 : request.find(' ', sp1 + 1);
  if (sp2 != std::string::npos) path = request.substr(sp1 + 1, sp2 - sp1 - 1);

  HttpsReply reply;
  {
    // The reply is copied under the lock and sent after it is released, so a stalled transfer does
    // not block Route or Requested.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requested.push_back(path);
    const auto it = m_routes.find(path);
    if (it != m_routes.end())
      reply = it->second;
    else
      reply.status = 404;
  }
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
  head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  if (!reply.location.empty()) head += "Location: " + reply.location + "\r\n";
  head += "Connection: close\r\n\r\n";
  // The default sendBytes is clamped to the whole body. With a body of 100 bytes and sendBytes 40,
  // the header announces 100 and 40 are sent.
  const size_t bodyBytes = std::min(reply.sendBytes, reply.body.size());
  if (WriteAll(ssl, head.data(), head.size()) && WriteAll(ssl, reply.body.data(), bodyBytes) && reply.stall) {
    // Hold the connection until the client closes it or the server ends.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!m_stop && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char c;
        // Peeking detects a closed socket without taking bytes that the TLS layer still has to
        // read; SSL_read then consumes them and also ends the wait on a TLS close.
        if (::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) break;
        if (SSL_read(ssl, buf, sizeof buf) <= 0) break;
      }
    }
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
}

}  // namespace tavro::test
