// A real HTTPS server on loopback for the updater's tests: a throwaway CA and server
// certificate made with OpenSSL at test time, and a Python server whose answers per host and
// path come from a routes file the test writes. Every request is logged for the test to read.
#pragma once

#include <gtest/gtest.h>
#include <support/temp_dir.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zibtest {

namespace fs = std::filesystem;

// The names the certificate is good for: the update host, its "www." form and a host that TLS
// accepts but the updater's allow-list must refuse.
inline const char* kUpdateHost = "upd.jorvane.test";

inline std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeAll(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// Proxies of the environment must not see loopback tests.
inline void clearProxies() {
  for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                        "ALL_PROXY", "no_proxy", "NO_PROXY"})
    unsetenv(v);
}

namespace detail {

inline EVP_PKEY* newKey() { return EVP_EC_gen("P-256"); }

inline void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(ext, nullptr) << "extension " << value;
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

inline X509* newCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial) {
  X509* c = X509_new();
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 2 * 86400);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
  X509* iss = issuer ? issuer : c;
  if (!issuer) {
    addExt(c, iss, NID_basic_constraints, "critical,CA:TRUE");
    addExt(c, iss, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExt(c, iss, NID_basic_constraints, "critical,CA:FALSE");
    addExt(c, iss, NID_key_usage, "critical,digitalSignature");
    addExt(c, iss, NID_ext_key_usage, "serverAuth");
    addExt(c, iss, NID_subject_alt_name,
           "DNS:upd.jorvane.test,DNS:www.upd.jorvane.test,DNS:evil.jorvane.test");
  }
  addExt(c, iss, NID_subject_key_identifier, "hash");
  X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256());
  return c;
}

inline void writePem(const fs::path& p, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(p.c_str(), "w");
  ASSERT_NE(f, nullptr);
  if (cert) PEM_write_X509(f, cert);
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

// The server: answers GET by the routes file, re-read for every request, keyed by
// "host/path" or "/path" (percent-decoded, the query left out). Fields of a route: status, headers, body or
// body_file, length ("exact", "none", "chunked" or a number to announce), piece (bytes per
// write), delay (seconds after each piece), close_after (bytes, then the connection drops),
// stall_after with stall (bytes, then silence for that many seconds).
inline const char* kServer = R"PY(
import http.server, ssl, sys, json, time, os, threading, socket, urllib.parse
root = sys.argv[1]
threading.Timer(600, lambda: os._exit(0)).start()
lock = threading.Lock()
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def do_GET(self):
        host = (self.headers.get("Host") or "").split(":")[0]
        path = urllib.parse.unquote(self.path.split("?")[0])
        with lock, open(os.path.join(root, "requests.log"), "a") as f:
            f.write(json.dumps({"host": host, "path": self.path,
                                "headers": {k.lower(): v for k, v in self.headers.items()}}) + "\n")
        with open(os.path.join(root, "routes.json")) as f:
            routes = json.load(f)
        r = routes.get(host + path) or routes.get(path) or {"status": 404, "body": "none"}
        if "body_file" in r:
            with open(r["body_file"], "rb") as f: body = f.read()
        else:
            body = r.get("body", "").encode()
        self.send_response(r.get("status", 200))
        for k, v in r.get("headers", {}).items(): self.send_header(k, v)
        mode = r.get("length", "exact")
        if mode == "exact": self.send_header("Content-Length", str(len(body)))
        elif mode == "chunked": self.send_header("Transfer-Encoding", "chunked")
        elif mode == "none": self.send_header("Connection", "close")
        else: self.send_header("Content-Length", str(int(mode)))
        self.end_headers()
        self.wfile.flush()
        piece = max(1, r.get("piece", len(body) or 1))
        sent = 0
        try:
            while sent < len(body):
                part = body[sent:sent + piece]
                if "close_after" in r and sent + len(part) > r["close_after"]:
                    part = part[:r["close_after"] - sent]
                if "stall_after" in r and sent + len(part) > r["stall_after"]:
                    part = part[:r["stall_after"] - sent]
                if part:
                    if mode == "chunked": self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
                    else: self.wfile.write(part)
                    self.wfile.flush()
                    sent += len(part)
                if "close_after" in r and sent >= r["close_after"]:
                    self.connection.shutdown(socket.SHUT_RDWR)
                    self.close_connection = True
                    return
                if "stall_after" in r and sent >= r["stall_after"]:
                    time.sleep(r.get("stall", 30))
                    self.close_connection = True
                    return
                time.sleep(r.get("delay", 0))
            if mode == "chunked":
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True
            return
        if mode == "none":
            # The body ends with the connection: close it cleanly (TLS close_notify).
            try: self.connection.unwrap()
            except (OSError, ssl.SSLError): pass
            self.close_connection = True
        elif mode not in ("exact", "chunked"):
            self.close_connection = True
class S(http.server.ThreadingHTTPServer):
    daemon_threads = True
srv = S(("127.0.0.1", 0), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(os.path.join(root, "server.pem"))
srv.socket = ctx.wrap_socket(srv.socket, server_side=True, do_handshake_on_connect=False)
with open(os.path.join(root, "port.tmp"), "w") as f: f.write(str(srv.server_address[1]))
os.rename(os.path.join(root, "port.tmp"), os.path.join(root, "port"))
srv.serve_forever()
)PY";

}  // namespace detail

// One server per test: its folder holds the certificates, the routes and the request log.
class LoopbackHttps {
 public:
  LoopbackHttps() {
    dir_ = zibtest::MakeTempDir("zib-https");
    EXPECT_FALSE(dir_.empty());
  }
  ~LoopbackHttps() {
    stop();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  LoopbackHttps(const LoopbackHttps&) = delete;
  LoopbackHttps& operator=(const LoopbackHttps&) = delete;

  const fs::path& dir() const { return dir_; }
  fs::path caFile() const { return dir_ / "ca.pem"; }
  int port() const { return port_; }
  std::string connectTo() const { return "::127.0.0.1:" + std::to_string(port_); }

  // Makes the certificates and starts the server; false (with a test failure) when it does not
  // come up.
  bool start() {
    if (dir_.empty()) return false;
    EVP_PKEY* caKey = detail::newKey();
    EVP_PKEY* key = detail::newKey();
    if (!caKey || !key) {
      ADD_FAILURE() << "key generation failed";
      return false;
    }
    X509* ca = detail::newCert(caKey, "Zib Test CA", nullptr, nullptr, 1);
    X509* cert = detail::newCert(key, kUpdateHost, ca, caKey, 2);
    detail::writePem(caFile(), ca, nullptr);
    detail::writePem(dir_ / "server.pem", cert, key);
    X509_free(cert);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(caKey);
    writeAll(dir_ / "server.py", detail::kServer);
    routes("{}");

    pid_ = fork();
    if (pid_ == 0) {
      execl("/usr/bin/python3", "python3", (dir_ / "server.py").c_str(), dir_.c_str(), nullptr);
      _exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      if (fs::exists(dir_ / "port")) {
        port_ = std::atoi(readAll(dir_ / "port").c_str());
        return port_ > 0;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the loopback HTTPS server did not start";
    return false;
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  // Replaces the routes (a JSON object, see the server's description).
  void routes(const std::string& json) {
    writeAll(dir_ / "routes.tmp", json);
    fs::rename(dir_ / "routes.tmp", dir_ / "routes.json");
  }

  // The request log: one JSON object per request, in arrival order.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::istringstream in(readAll(dir_ / "requests.log"));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(line);
    return out;
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zibtest
