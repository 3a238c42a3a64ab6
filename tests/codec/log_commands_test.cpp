// TCP.WriteToLog and TCP.ReadFromLog, in the test's own temporary directory.
#include <filesystem>
#include <fstream>

#include "tests/codec/codec_fixture.h"

namespace {

using host::Arg;

class LogCommands : public codectest::CodecCommandTest {
 protected:
  void Store(const std::string& name, const std::string& bytes) {
    std::ofstream(directory_.path() / name, std::ios::binary) << bytes;
  }
  int Write(const std::string& path, const std::string& text, int replace = -1) {
    std::vector<Arg> args{Arg::Text(path), Arg::Text(text)};
    if (replace >= 0) args.push_back(Arg::Num(replace));
    return Run("TCP.WriteToLog", args);
  }
  // Reads into "field", which starts as "old".
  int Read(const std::string& path, std::vector<double> slice = {}) {
    DefineText("field", "old");
    std::vector<Arg> args{Arg::Text(path), Arg::Ref("field")};
    for (double n : slice) args.push_back(Arg::Num(n));
    return Run("TCP.ReadFromLog", args);
  }
};

TEST_P(LogCommands, AppendsOrReplaces) {
  EXPECT_EQ(Write("log.txt", "a"), 0);
  EXPECT_EQ(Write("log.txt", "b"), 0);
  EXPECT_EQ(directory_.Read("log.txt"), "ab");
  EXPECT_EQ(Write("log.txt", "c", 0), 0);
  EXPECT_EQ(directory_.Read("log.txt"), "abc");
  EXPECT_EQ(Write("log.txt", "d", 1), 0);
  EXPECT_EQ(directory_.Read("log.txt"), "d");
  EXPECT_EQ(Write("log.txt", "", 1), 0);  // an empty text empties a replaced file
  EXPECT_EQ(directory_.Read("log.txt"), "");
}

TEST_P(LogCommands, LineFeedsAreStoredAsCrLfAndReadBackAsLf) {
  EXPECT_EQ(Write("log.txt", "one\ntwo\n"), 0);
  EXPECT_EQ(directory_.Read("log.txt"), "one\r\ntwo\r\n");
  EXPECT_EQ(Read("log.txt"), 0);
  EXPECT_EQ(host_.Text("field"), "one\ntwo\n");
}

TEST_P(LogCommands, ReadsSlicesCountedInStoredBytes) {
  Store("log.txt", "ab\r\ncd");
  const struct {
    std::vector<double> slice;
    int code;
    std::string field;
  } cases[] = {
      {{}, 0, "ab\ncd"},      {{0}, 0, "ab\ncd"},  {{2}, 0, "\ncd"},  {{3}, 0, "\ncd"},  // from the LF of the pair
      {{2, 2}, 0, "\n"},      {{2, 1}, 0, "\r"},  // the pair is cut: the CR stays
      {{0, 10}, 0, "ab\ncd"},                     // more than the file holds
      {{0, 0}, 0, "ab\ncd"},                      // 0: to the end
      {{6}, 0, "old"},                            // at the end: nothing read, the field keeps its value
      {{7}, 3, "old"},                            // beyond the end
      {{-1}, 3, "old"},       {{0, -1}, 3, "old"}, {{3e9}, 3, "old"},  // outside int32: a negative offset
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read("log.txt", c.slice), c.code) << c.slice.size();
    EXPECT_EQ(host_.Text("field"), c.field);
  }
}

TEST_P(LogCommands, ReadsAFourByteFileWithLengthTen) {
  Store("four.txt", "wxyz");
  EXPECT_EQ(Read("four.txt", {0, 10}), 0);
  EXPECT_EQ(host_.Text("field"), "wxyz");
}

TEST_P(LogCommands, FilesThatCannotBeOpenedReturn12) {
  EXPECT_EQ(Read("missing.txt"), 12);
  EXPECT_EQ(host_.Text("field"), "old");
  EXPECT_EQ(Write("no-such-folder/log.txt", "a"), 12);
  EXPECT_FALSE(directory_.Exists("no-such-folder"));
  // A folder opens for reading on this platform, but it is no log file.
  std::filesystem::create_directory(directory_.path() / "folder");
  EXPECT_EQ(Read("folder"), 12);
  EXPECT_EQ(host_.Text("field"), "old");
  EXPECT_EQ(Write("folder", "a"), 12);
}

TEST_P(LogCommands, CharactersAreBytesInTheFile) {
  EXPECT_EQ(Run("TCP.WriteToLog", {Arg::Text("log.txt"), Arg::Text(U"\u00e9\u20ac")}), 0);
  EXPECT_EQ(directory_.Read("log.txt"), "\xE9\xAC");  // the low 8 bits of each character
  EXPECT_EQ(Read("log.txt"), 0);
  EXPECT_EQ(host_.Text32("field"), U"\u00e9\u00ac");
}

// A path the command cannot read whole would name another file; it is
// refused before any file is touched.
TEST_P(LogCommands, PathsThatDoNotComeThroughWholeAreRefused) {
  const std::string cut = std::string(254, 'p') + "x";  // 255 characters: the longest accepted
  Store(cut, "keep");
  EXPECT_EQ(Write(cut + "y", "new", 1), 3);
  EXPECT_EQ(Read(cut + "y"), 3);
  EXPECT_EQ(Write("log.txt" + std::string(1, '\0') + "tail", "new", 1), 3);
  EXPECT_EQ(directory_.Read(cut), "keep");
  EXPECT_FALSE(directory_.Exists("log.txt"));
  EXPECT_EQ(Read(cut), 0);
  EXPECT_EQ(host_.Text("field"), "keep");
}

TEST_P(LogCommands, TooFewParametersReturn3) {
  EXPECT_EQ(Run("TCP.WriteToLog", {Arg::Text("log.txt")}), 3);
  EXPECT_EQ(Run("TCP.ReadFromLog", {Arg::Text("log.txt")}), 3);
  EXPECT_FALSE(directory_.Exists("log.txt"));
}

INSTANTIATE_BOTH_BUILDS(LogCommands);

}  // namespace
