#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "Eventually.h"
#include "UpdaterProcess.h"

namespace {

// An https update server whose certificate no authority of the system vouches for (a
// self-signed one, made for the test): the updater refuses to talk to it, and the trace says
// why. That the server itself is sound shows a client that is told to trust the certificate.
class SelfSignedServer {
 public:
  explicit SelfSignedServer(const std::string& directory)
      : cert_(directory + "/cert.pem"), key_(directory + "/key.pem") {
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key_ + "' -out '" + cert_ + "' 2>/dev/null";
    made_ = system(make.c_str()) == 0;
    if (!made_) return;
    server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str());
    server_->Get("/cgi/u", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("ok\n", "text/plain");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    running_ = eventually([this] { return server_->is_running(); });
  }
  ~SelfSignedServer() {
    if (!server_) return;
    server_->stop();
    thread_.join();
  }

  bool Made() const { return made_ && server_->is_valid() && port_ > 0 && running_; }
  const std::string& Certificate() const { return cert_; }
  int Port() const { return port_; }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/cgi/u"; }

 private:
  std::string cert_, key_;
  bool made_ = false;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  bool running_ = false;
};

TEST(HttpsUpdateServer, AnUnverifiableCertificateIsRefused) {
  UpdaterProcess updater;
  updater.SetTimeoutSeconds(60);
  SelfSignedServer server(updater.Home());
  if (!server.Made()) GTEST_SKIP() << "openssl could not make a certificate";

  httplib::SSLClient trusting("127.0.0.1", server.Port());
  trusting.set_ca_cert_path(server.Certificate().c_str());
  auto answer = trusting.Get("/cgi/u?op=hi&rv=2&");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "ok\n");

  ProcessResult r = updater.Run({"-G", "-d", "40F5849A", "-X", "0x20", "-u", server.Url()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ping ==> [SSL peer certificate or SSH remote key was not OK]\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Server request failed for " + server.Url() + "\n"), std::string::npos)
      << r.err;
}

}  // namespace
