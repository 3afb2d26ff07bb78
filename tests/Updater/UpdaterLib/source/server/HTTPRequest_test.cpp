#include "HTTPRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "BirdFile.h"
#include "Eventually.h"
#include "FakeUpdateServer.h"

namespace {

using Answer = FakeUpdateServer::Answer;

// A value is encoded only where it would split or end the query; a "%" stays, so a value
// that is encoded already goes out unchanged.
TEST(HTTPRequestURL, ParametersInNameOrderEachFollowedByAmpersandAndKeptWhole) {
  const struct {
    HTTPRequest::Parameters parameters;
    const char* expected;
  } cases[] = {
      {{}, "http://h/cgi/u"},
      {{{"op", "hi"}, {"rv", "2"}}, "http://h/cgi/u?op=hi&rv=2&"},
      {{{"sn", "1"}, {"op", "qu"}, {"bld", "7"}}, "http://h/cgi/u?bld=7&op=qu&sn=1&"},
      {{{"fp", "A%20B"}, {"x", "a b&c"}}, "http://h/cgi/u?fp=A%20B&x=a%20b%26c&"},
      {{{"fw", "FW1&sn=DEADBEEF&op=evil#"}},
       "http://h/cgi/u?fw=FW1%26sn%3DDEADBEEF%26op%3Devil%23&"},
      {{{"v", "1+1?=2"}}, "http://h/cgi/u?v=1%2B1%3F%3D2&"},
      {{{"v", std::string("\x00\t\r\n\x7f\x80\xff-._~:/;,!*'()@$%", 23)}},
       "http://h/cgi/u?v=%00%09%0D%0A%7F%80%FF-._~:/;,!*'()@$%&"},
      {{{"Z", ""}, {"a", "v"}}, "http://h/cgi/u?Z=&a=v&"},  // byte order: upper case first
  };
  for (const auto& c : cases)
    EXPECT_EQ(HTTPRequest::BuildURL("http://h/cgi/u", c.parameters), c.expected);
}

class HTTPRequestGet : public ::testing::Test {
 protected:
  FakeUpdateServer server;
};

TEST_F(HTTPRequestGet, AnswersStatusBodyAndTheExactURLRequested) {
  server.set_answer("qu", FakeUpdateServer::Lines({"ok", "42"}));
  HTTPResponse response = HTTPRequest::GET(server.url(), {{"op", "qu"}, {"sn", "00000001"}});
  EXPECT_EQ(response.get_status(), 200);
  EXPECT_EQ(response.get_response(), "ok\n42\n");
  EXPECT_EQ(response.get_request(), server.url() + "?op=qu&sn=00000001&");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], "/cgi/u?op=qu&sn=00000001&");
}

TEST_F(HTTPRequestGet, WithoutParametersRequestsTheBaseURLUnchanged) {
  HTTPResponse response = HTTPRequest::GET(server.url(), {});
  EXPECT_EQ(response.get_request(), server.url());
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/cgi/u"});
  EXPECT_EQ(response.get_status(), 404);  // no op: the fake has nothing to say
}

TEST_F(HTTPRequestGet, ALargeBodyArrivingInManyPiecesIsJoinedInOrder) {
  std::string body;
  for (int i = 0; body.size() < 3 * 1024 * 1024; ++i) body += std::to_string(i) + ",";
  Answer answer;
  answer.body = body;
  server.set_answer("big", answer);
  HTTPResponse response = HTTPRequest::GET(server.url(), {{"op", "big"}});
  EXPECT_EQ(response.get_status(), 200);
  EXPECT_TRUE(response.get_response() == body)
      << "body of " << response.get_response().size() << " bytes differs";
}

TEST_F(HTTPRequestGet, ErrorStatusesAndRedirectsComeBackWithoutRetryOrFollowing) {
  Answer moved;
  moved.status = 302;
  moved.location = server.url() + "?op=elsewhere&";
  moved.body = "moved";
  server.set_answer("qu", moved);
  HTTPResponse redirected = HTTPRequest::GET(server.url(), {{"op", "qu"}});
  EXPECT_EQ(redirected.get_status(), 302);
  EXPECT_EQ(redirected.get_response(), "moved");

  Answer failed;
  failed.status = 500;
  failed.body = "broken";
  server.set_answer("qu", failed);
  HTTPResponse error = HTTPRequest::GET(server.url(), {{"op", "qu"}});
  EXPECT_EQ(error.get_status(), 500);
  EXPECT_EQ(error.get_response(), "broken");
  EXPECT_EQ(server.requests().size(), 2u);
}

// Each throws a runtime_error carrying the transport library's own text.
TEST_F(HTTPRequestGet, TransportFailuresThrow) {
  Answer cut;
  cut.body = std::string(100000, 'x');
  cut.close_mid_body = true;
  server.set_answer("cut", cut);

  std::string closedPort;
  {
    FakeUpdateServer gone;
    closedPort = std::to_string(gone.port());
  }
  const std::string malformed = "URL using bad/illegal format or missing URL";
  const struct {
    std::string url;
    HTTPRequest::Parameters parameters;
    std::string text;
  } cases[] = {
      {server.url(), {{"op", "cut"}}, "Transferred a partial file"},
      {"http://127.0.0.1:" + closedPort + "/cgi/u", {{"op", "hi"}}, "Couldn't connect to server"},
      {"htp://127.0.0.1/cgi/u", {{"op", "hi"}}, "Unsupported protocol"},
      // Nothing but HTTP is spoken, whoever passes the URL.
      {"ftp://127.0.0.1:" + closedPort + "/cgi/u", {}, "Unsupported protocol"},
      {"file:///etc/passwd", {}, "Unsupported protocol"},
      {"http://[::1/cgi/u", {{"op", "hi"}}, malformed},
      {"http://127.0.0.1:99999/cgi/u", {}, malformed},
      {"", {}, malformed},
  };
  for (const auto& c : cases) {
    try {
      HTTPRequest::GET(c.url, c.parameters);
      ADD_FAILURE() << "no exception for [" << c.url << "]";
    } catch (const std::runtime_error& e) { EXPECT_EQ(e.what(), c.text) << c.url; }
  }
}

// An answer is refused while it arrives, once it would be larger than the largest firmware
// file could make it; up to that it is taken whole.
TEST(HTTPResponseBody, TakesUpToTheCapAndNotAByteMore) {
  HTTPResponse response("http://h/cgi/u");
  const std::string piece(1024 * 1024, 'A');
  while (response.get_response().size() + piece.size() <= HTTPResponse::MAX_ANSWER_SIZE)
    response.process(piece.data(), piece.size());
  const size_t room = HTTPResponse::MAX_ANSWER_SIZE - response.get_response().size();
  response.process(piece.data(), room);
  EXPECT_EQ(response.get_response().size(), HTTPResponse::MAX_ANSWER_SIZE);
  EXPECT_THROW(response.process("A", 1), std::length_error);
  EXPECT_EQ(response.get_response().size(), HTTPResponse::MAX_ANSWER_SIZE);
}

TEST_F(HTTPRequestGet, AnEndlessAnswerIsStoppedAtTheCap) {
  Answer endless = FakeUpdateServer::Lines({"ok"});
  endless.endless = true;
  server.set_answer("bird", endless);
  EXPECT_GE(HTTPResponse::MAX_ANSWER_SIZE, (BirdFile::MAX_FILE_SIZE + 2) / 3 * 4 + 2 * 3);
  try {
    HTTPRequest::GET(server.url(), {{"op", "bird"}});
    ADD_FAILURE() << "an endless answer ended";
  } catch (const HTTPRequest::LimitExceeded& e) {
    EXPECT_EQ(e.what(), "Server answer larger than " +
                            std::to_string(HTTPResponse::MAX_ANSWER_SIZE) + " bytes");
  }
}

// A server that sends a byte now and then escapes the stall rule; the deadline ends it, and
// an answer that trickles in complete before it is taken.
TEST_F(HTTPRequestGet, ATricklingAnswerEndsAtTheDeadline) {
  Answer trickle = FakeUpdateServer::Lines({"ok"});
  trickle.byte_interval_ms = 50;
  server.set_answer("qu", trickle);
  HTTPResponse whole = HTTPRequest::GET(server.url(), {{"op", "qu"}}, std::chrono::seconds(5));
  EXPECT_EQ(whole.get_response(), "ok\n");

  trickle.endless = true;
  server.set_answer("qu", trickle);
  const auto start = std::chrono::steady_clock::now();
  try {
    HTTPRequest::GET(server.url(), {{"op", "qu"}}, std::chrono::seconds(2));
    ADD_FAILURE() << "an endless trickle ended";
  } catch (const HTTPRequest::LimitExceeded& e) {
    EXPECT_STREQ(e.what(), "Server answer not complete within 2 seconds");
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::seconds(2));
  EXPECT_LT(took, std::chrono::seconds(30));
}

// A GET waits while the server holds the answer back; a server that goes away releases it
// with an error.
TEST(HTTPRequestHang, AHeldAnswerBlocksUntilTheServerGoesAway) {
  auto server = std::make_unique<FakeUpdateServer>();
  Answer hang;
  hang.delay_ms = FakeUpdateServer::kHang;
  server->set_answer("bird", hang);
  std::string url = server->url();

  std::promise<std::string> outcome;
  std::future<std::string> done = outcome.get_future();
  std::thread client([&] {
    try {
      HTTPRequest::GET(url, {{"op", "bird"}});
      outcome.set_value("answered");
    } catch (const std::runtime_error& e) { outcome.set_value(e.what()); }
  });
  // Ending the server releases the client whatever happens, so the thread always ends.
  EXPECT_TRUE(eventually([&] { return !server->requests().empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  server.reset();
  client.join();
  EXPECT_EQ(done.get(), "Server returned nothing (no headers, no data)");
}

}  // namespace
