#include <gtest/gtest.h>

#include "aTransport.h"

// Discovery, links, the command line and the reports all find a transport through these
// lookups, so every record must be found again by its type, its name and its keyword.
TEST(aTransport, EveryRecordIsFoundByTypeNameAndKeyword) {
  ASSERT_NE(aTransport_At(0), nullptr);
  const aTransport* transport = nullptr;
  for (size_t i = 0; (transport = aTransport_At(i)) != nullptr; ++i) {
    SCOPED_TRACE(transport->name);
    EXPECT_EQ(aTransport_Get(transport->type), transport);
    EXPECT_EQ(aTransport_Parse(transport->name), transport);
    EXPECT_EQ(aTransport_Parse(transport->keyword), transport);
    EXPECT_NE(transport->createLink, nullptr);
    EXPECT_NE(transport->openStream, nullptr);
    EXPECT_NE(transport->enumerate, nullptr);
  }
}

// A search that names no transport looks on USB before TCP/IP; the names are what reports print.
TEST(aTransport, SearchOrderAndNames) {
  ASSERT_NE(aTransport_At(0), nullptr);
  ASSERT_NE(aTransport_At(1), nullptr);
  EXPECT_EQ(aTransport_At(0)->type, USB);
  EXPECT_STREQ(aTransport_At(0)->name, "USB");
  EXPECT_FALSE(aTransport_At(0)->addressed);
  EXPECT_EQ(aTransport_At(1)->type, TCPIP);
  EXPECT_STREQ(aTransport_At(1)->name, "TCPIP");
  EXPECT_TRUE(aTransport_At(1)->addressed);
  EXPECT_EQ(aTransport_At(2), nullptr);
  EXPECT_EQ(aTransport_At(SIZE_MAX), nullptr);
}

TEST(aTransport, UnknownTypesAndWordsFindNothing) {
  // 0 is a link over a caller's own stream, 255 the command line's boot ROM recovery.
  for (uint32_t type : {0u, 3u, 255u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(aTransport_Get(type), nullptr);
  }
  for (const char* word : {"", "US", "usb", "tcp", "TC", "RECOVER", " USB"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(aTransport_Parse(word), nullptr);
  }
  EXPECT_EQ(aTransport_Parse(nullptr), nullptr);
}
