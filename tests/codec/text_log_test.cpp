// The log files' text mode.
#include "codec/text_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

std::string ToCrlf(const std::string& in) {
  std::string out(2 * in.size(), '\0');
  out.resize(
      codec::LfToCrlf(reinterpret_cast<const uint8_t*>(in.data()), in.size(), reinterpret_cast<uint8_t*>(out.data())));
  return out;
}

std::string ToLf(std::string in) {
  in.resize(codec::CrlfToLf(reinterpret_cast<uint8_t*>(in.data()), in.size()));
  return in;
}

TEST(TextLog, LineFeedsAreStoredAsCrLfAndReadBackAlone) {
  const struct {
    std::string text, stored;
  } cases[] = {
      {"", ""},
      {"a", "a"},
      {"\n", "\r\n"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"a\rb", "a\rb"},        // a lone CR is no line end
      {"a\r\nb", "a\r\r\nb"},  // the LF of a CR LF still gets its CR
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToCrlf(c.text), c.stored) << c.text;
    EXPECT_EQ(ToLf(c.stored), c.text) << c.text;
  }
}

TEST(TextLog, ReadingTurnsOnlyCompletePairs) {
  const struct {
    std::string stored, text;
  } cases[] = {
      {"a\r\n", "a\n"}, {"a\r", "a\r"}, {"\r\r\n", "\r\n"}, {"\n\r", "\n\r"}, {"\r\n\r\n", "\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToLf(c.stored), c.text);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Through a stream, across the pieces the writer translates in, and read
// back in slices of the stored bytes.
TEST(TextLog, StreamRoundTripAcrossPieces) {
  std::string text;
  for (int i = 0; text.size() < 20000; ++i) text += std::string(static_cast<size_t>(i % 4097), 'x') + "\n";
  std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
  ASSERT_TRUE(file);
  ASSERT_TRUE(codec::WriteTextMode(file.get(), text.data(), text.size()));
  const std::string stored = ToCrlf(text);
  ASSERT_EQ(std::ftell(file.get()), static_cast<long>(stored.size()));

  std::rewind(file.get());
  std::string back(stored.size(), '\0');
  size_t delivered = 0;
  ASSERT_TRUE(codec::ReadTextMode(file.get(), reinterpret_cast<uint8_t*>(back.data()), back.size(), &delivered));
  back.resize(delivered);
  EXPECT_EQ(back, text);

  // A slice that ends between CR and LF keeps the CR.
  const size_t crAt = stored.find('\r');
  std::fseek(file.get(), 0, SEEK_SET);
  std::string slice(crAt + 1, '\0');
  ASSERT_TRUE(codec::ReadTextMode(file.get(), reinterpret_cast<uint8_t*>(slice.data()), slice.size(), &delivered));
  slice.resize(delivered);
  EXPECT_EQ(slice, stored.substr(0, crAt + 1));
}

}  // namespace
