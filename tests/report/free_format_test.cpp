// The lines of the program's own text files as the readers that take them back see them: a file
// that went through an editor or a copy ending its lines with CR LF gives the lines it was
// written with.
#include "report/free_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/process.h"

namespace grelvantor {
namespace {

using testing::TempDir;

std::vector<std::string> lines_of(TextLines& lines) {
  std::vector<std::string> all;
  for (std::string line; lines.next(line);) all.push_back(line);
  return all;
}

// Lines cut at max_length, from a file; also the line numbers must follow the lines.
std::vector<std::string> file_lines(const std::string& text, size_t max_length) {
  TempDir dir;
  testing::write_file(dir / "text", text);
  std::FILE* file = std::fopen((dir / "text").c_str(), "rb");
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  TextLines lines(file, max_length);
  std::vector<std::string> all = lines_of(lines);
  EXPECT_EQ(lines.line_number(), static_cast<int64_t>(all.size()));
  EXPECT_FALSE(lines.failed());
  std::fclose(file);
  return all;
}

// A carriage return directly before the line feed, or at the end of the text, is part of the
// line end; anywhere else it is a character of the line. Text in memory and in a file read alike.
TEST(TextLines, ACarriageReturnBeforeTheLineFeedIsPartOfTheLineEnd) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
  };
  const std::string long_line(5000, 'x');
  // A line whose carriage return ends one piece of the file reader and whose line feed begins
  // the next.
  const std::string split_line(4094, 'y');
  const std::vector<Case> cases = {
      {"line feeds", "a b\nc\n", {"a b", "c"}},
      {"CR LF", "a b\r\nc\r\n", {"a b", "c"}},
      {"both in one text", "a\nb\r\nc\n", {"a", "b", "c"}},
      {"CR LF, the last line without", "a\r\nb", {"a", "b"}},
      {"a carriage return ending the text", "a\r\nb\r", {"a", "b"}},
      {"empty lines", "\r\n\n\r\n", {"", "", ""}},
      {"a carriage return inside a line", "a\rb\r\n", {"a\rb"}},
      {"two carriage returns", "a\r\r\n", {"a\r"}},
      {"a blank after the carriage return", "a\r \n", {"a\r "}},
      {"a carriage return alone", "\r", {""}},
      {"nothing", "", {}},
      {"a line longer than a piece", long_line + "\r\n" + long_line + "\n",
       {long_line, long_line}},
      {"a line end split between pieces", split_line + "\r\nz\r\n", {split_line, "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextLines in_memory(c.text);
    EXPECT_EQ(lines_of(in_memory), c.lines);
    EXPECT_EQ(file_lines(c.text, 10000), c.lines);
  }
}

// A line cut at the reader's length keeps its characters up to the cut: a carriage return there
// is not the one before the line end. A line of exactly that length loses its CR LF.
TEST(TextLines, ALineCutShortKeepsItsCharacters) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"as long as allowed, CR LF", "abcd\r\nef\r\n", {"abcd", "ef"}},
      {"as long as allowed with its carriage return", "abc\r\n", {"abc"}},
      {"cut before the carriage return", "abcde\r\n", {"abcd"}},
      {"cut after a carriage return inside", "abc\rde\r\n", {"abc\r"}},
      {"cut at the end of the text", "abcd\r", {"abcd"}},
      {"cut at the end of the text after a carriage return", "abcdef\r", {"abcd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(file_lines(c.text, 4), c.lines);
  }
}

}  // namespace
}  // namespace grelvantor
