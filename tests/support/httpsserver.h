// A loopback HTTPS server for the update tests: it listens on 127.0.0.1 (a free port),
// presents a certificate for 127.0.0.1 that it made itself at start (a fresh key, written
// to a file the client can trust), and answers GET requests from a table of replies, one
// connection at a time, until it has served its request count or is destroyed.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavro::test {

struct HttpsReply {
  int status = 200;
  std::string body;
  std::string location;  // sent as Location (for a redirect)
  // Sends only this many bytes of the body (the Content-Length stays the whole body's)
  // and closes: a truncated transfer.
  size_t sendBytes = std::string::npos;
  // After the headers and sendBytes of the body, holds the connection open without
  // sending until the client gives up or the server ends: a stalled transfer.
  bool stall = false;
};

class HttpsServer {
 public:
  // Serves at most maxRequests requests, then stops accepting.
  explicit HttpsServer(int maxRequests);
  ~HttpsServer();
  HttpsServer(const HttpsServer &) = delete;
  HttpsServer &operator=(const HttpsServer &) = delete;

  // False when the certificate or the socket could not be set up.
  bool Ok() const { return m_port != 0; }
  // "https://127.0.0.1:<port>"
  std::string Base() const;
  int Port() const { return m_port; }
  // The server's certificate in PEM, for the client's trust.
  const std::filesystem::path &CertificateFile() const { return m_certFile; }
  // Sets the reply for a path ("/Software/update.xml"); other paths get 404.
  void Route(const std::string &path, const HttpsReply &reply);
  // The paths requested so far, in order.
  std::vector<std::string> Requested() const;

 private:
  void Run();
  void Serve(int fd);

  int m_maxRequests;
  int m_listen = -1;
  int m_port = 0;
  std::filesystem::path m_dir;
  std::filesystem::path m_certFile;
  void *m_ctx = nullptr;  // SSL_CTX
  mutable std::mutex m_mutex;
  std::map<std::string, HttpsReply> m_routes;
  std::vector<std::string> m_requested;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace tavro::test
