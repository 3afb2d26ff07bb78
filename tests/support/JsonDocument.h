#pragma once

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

// What a --json run printed on stdout, read as the one document it must be: a single JSON
// object on one line that ends in a newline. Anything else is a test failure, and an empty
// object is answered, so that the test's own checks fail too without throwing.
inline nlohmann::json OneJsonDocument(const std::string& out) {
  EXPECT_TRUE(!out.empty() && out.find('\n') == out.size() - 1) << "not one line: " << out;
  nlohmann::json document = nlohmann::json::parse(out, nullptr, false);
  EXPECT_TRUE(document.is_object()) << "not a JSON object: " << out;
  return document.is_object() ? document : nlohmann::json::object();
}
