// The "ADDR:PORT" a tool program prints once it listens.
#include <gtest/gtest.h>

#include <stdexcept>

#include "ListenAddress.h"

using toolcommon::parseListenAddress;

// Five digits up to 65535 are taken, and so is port 0. The address comes back as written.
TEST(ListenAddress, TakesTheAddressAndAPortOfUpToFiveDigits) {
  EXPECT_EQ(parseListenAddress("127.0.0.1:8080").address, "127.0.0.1");
  EXPECT_EQ(parseListenAddress("127.0.0.1:8080").port, 8080);
  EXPECT_EQ(parseListenAddress("10.77.0.1:65535").port, 65535);
  EXPECT_EQ(parseListenAddress("0.0.0.0:0").port, 0);
}

// 65536 is out of range and 123456 is too long. A sign, a space, trailing letters or a missing
// part each throw too.
TEST(ListenAddress, RefusesWhatIsNotAnAddressAndAPort) {
  for (const char* text : {"", "127.0.0.1", ":8080", "127.0.0.1:", "127.0.0.1:65536",
                           "127.0.0.1:123456", "127.0.0.1:80x", "127.0.0.1:-1", "127.0.0.1: 80"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parseListenAddress(text), std::runtime_error);
  }
}
