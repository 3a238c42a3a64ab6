// docs/commands.md against the command table the library carries in its
// string resources. The table is the one copy of each command's name and
// parameter list; the reference's summary ("## All commands") is the one
// list of the return codes each command sets, and everything else is held
// to those two:
// - the summary has one row per command, in number order, and every
//   command has one "### name(parameters)" heading; both name the table's
//   parameters in the table's order and nesting of brackets (spacing and
//   where a comma stands beside a bracket are free);
// - every code of the summary is a return code that "### Return values"
//   explains, and that table holds exactly the codes frame/return_codes.h
//   names;
// - the "Returns ..." sentences of a command's section give the codes of
//   its summary row (7, which the dispatcher sets, is named once, in
//   "### Loading");
// - the commands that answer 7 without the event handler are the ones
//   "### Loading" names, and a call without parameters gives one of the
//   command's documented codes.
// A command whose handler is not built sets no return value; its row may
// say "not built", and then it needs no heading.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frame/return_codes.h"
#include "platform/modules.h"
#include "platform/resources.h"
#include "tests/support/library_fixture.h"

namespace {

constexpr int kCommands = 58;
constexpr int kFirstString = 50;
constexpr const char* kDocs = "docs/commands.md";

// True for exactly the values frame::ReturnCode names: a new code that this
// switch lacks is a warning (-Wswitch), and the reference must explain it.
bool IsReturnCode(int value) {
  switch (static_cast<frame::ReturnCode>(value)) {
    case frame::kDone:
    case frame::kNoMemory:
    case frame::kBadParameter:
    case frame::kWinSockUnavailable:
    case frame::kScheduleFull:
    case frame::kNetworkFailed:
    case frame::kNotAttached:
    case frame::kNoSuchRecord:
    case frame::kNoDnsAnswer:
    case frame::kNoSupportPath:
    case frame::kPingCutShort:
    case frame::kFileNotOpened:
    case frame::kFileOrLoadFailed:
    case frame::kWrongSessionKind:
    case frame::kTlsFailed:
    case frame::kNoTlsIdentity:
    case frame::kDiscoveryUnavailable:
      return true;
  }
  return false;
}
// Beyond every code the commands set.
constexpr int kCodeBound = 1000;

// --- parameter lists -------------------------------------------------------------

// One parameter and how many brackets it stands in.
struct Parameter {
  std::string name;
  int depth;
  bool operator==(const Parameter&) const = default;
};
using Parameters = std::vector<Parameter>;

// "a, b [,c [,d]]" and "a,b,[c[,d]]" both give a, b, [c, [[d.
Parameters ParseParameters(const std::string& text) {
  Parameters parameters;
  std::string name;
  int depth = 0;
  auto flush = [&] {
    if (!name.empty()) parameters.push_back({name, depth});
    name.clear();
  };
  for (char c : text) {
    if (c == '[') {
      flush();
      ++depth;
    } else if (c == ']') {
      flush();
      --depth;
    } else if (c == ',') {
      flush();
    } else if (c != ' ' && c != '\\') {  // "\|" is a table's escaped "|"
      name += c;
    }
  }
  flush();
  return parameters;
}

// The canonical form the failure messages show: "a, b [,c [,d]]".
std::string Render(const Parameters& parameters) {
  std::string text;
  int depth = 0;
  for (const Parameter& p : parameters) {
    for (; depth < p.depth; ++depth) text += " [";
    for (; depth > p.depth; --depth) text += "]";
    if (!text.empty() && text.back() != '[') text += ", ";
    if (!text.empty() && text.back() == '[') text += ",";
    text += p.name;
  }
  for (; depth > 0; --depth) text += "]";
  if (!text.empty() && text[0] == ' ') text.erase(0, 1);
  return "(" + text + ")";
}

// --- the command table, from the library's string resources -------------------------

struct TableRow {
  int number;
  std::string name;
  Parameters parameters;
};

std::vector<TableRow> ReadCommandTable(host::Build build) {
  std::vector<TableRow> rows;
  plat::ModuleHandle module = plat::LoadModule(testsupport::CommandLibrary(build).c_str());
  if (module == nullptr) return rows;
  for (int number = 1; number <= kCommands; ++number) {
    char16_t units[1024];
    const int32_t length =
        plat::LoadStringResource(module, static_cast<uint32_t>(kFirstString - 1 + number), units, 1024);
    std::string text;
    for (int32_t i = 0; i < length; ++i) text += static_cast<char>(units[i]);  // the texts are ASCII
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    rows.push_back({number, text.substr(0, open), ParseParameters(text.substr(open + 1, close - open - 1))});
  }
  plat::UnloadModule(module);
  return rows;
}

// --- the reference ------------------------------------------------------------------

struct Line {
  int number;  // 1-based, for "docs/commands.md:N:"
  std::string text;
};

std::vector<Line> ReadDocs() {
  std::ifstream in(std::string(SOCKWELL_SOURCE_DIR) + "/" + kDocs);
  std::vector<Line> lines;
  std::string text;
  while (std::getline(in, text)) lines.push_back({static_cast<int>(lines.size()) + 1, text});
  return lines;
}

std::string Where(int line) { return std::string(kDocs) + ":" + std::to_string(line) + ": "; }

// The cells of a Markdown table row; "\|" stays inside its cell.
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += "\\|";
      ++i;
    } else if (row[i] == '|') {
      cells.push_back(cell);
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  if (!cells.empty()) cells.erase(cells.begin());  // before the first "|"
  for (std::string& c : cells) {
    c.erase(0, c.find_first_not_of(' '));
    c.erase(c.find_last_not_of(' ') + 1);
  }
  return cells;
}

// "name(parameters)" of a heading or a summary cell.
std::optional<std::pair<std::string, Parameters>> Signature(std::string text) {
  if (text.size() >= 2 && text.front() == '`' && text.back() == '`') text = text.substr(1, text.size() - 2);
  static const std::regex kSignature(R"(^((?:AboutSockwell|TCP\.\w+))\((.*)\)$)");
  std::smatch match;
  if (!std::regex_match(text, match, kSignature)) return std::nullopt;
  return std::make_pair(match[1].str(), ParseParameters(match[2].str()));
}

// What a summary row says a command returns.
struct Returns {
  int line = 0;
  std::set<int> codes;
  bool noneSet = false;   // "none set": the command leaves the return value alone
  bool notBuilt = false;  // "not built": this build has no handler for it
  std::string problem;    // a token that is neither a code nor one of the words above
};

Returns ParseReturns(const std::string& cell, int line) {
  Returns returns;
  returns.line = line;
  std::stringstream tokens(cell);
  std::string token;
  while (std::getline(tokens, token, ',')) {
    token.erase(0, token.find_first_not_of(' '));
    token.erase(token.find_last_not_of(' ') + 1);
    if (token == "none set") {
      returns.noneSet = true;
    } else if (token == "not built") {
      returns.notBuilt = true;
    } else if (token == "stream errors") {
      // TCP.NetServiceRequest passes on a failed stream's own error number.
    } else if (!token.empty() && token.find_first_not_of("0123456789") == std::string::npos) {
      returns.codes.insert(std::stoi(token));
    } else {
      returns.problem = token;
    }
  }
  return returns;
}

std::string Codes(const std::set<int>& codes) {
  std::string text;
  for (int code : codes) text += (text.empty() ? "" : ", ") + std::to_string(code);
  return text.empty() ? "(none)" : text;
}

struct Reference {
  struct Row {
    int line;
    int number;
    std::string name;
    Parameters parameters;
    Returns returns;
  };
  struct Heading {
    int line;
    std::string name;
    Parameters parameters;
  };
  // A run of command headings with the text below them, up to the next
  // heading or rule; the headings share the text.
  struct Section {
    std::vector<std::string> names;
    int line;
    std::string text;
  };
  std::vector<Row> summary;
  std::vector<Heading> headings;
  std::vector<Section> sections;
  std::map<int, int> explained;  // "### Return values": code -> line
  std::vector<std::string> needHandler;
  int needHandlerLine = 0;
};

Reference ReadReference() {
  Reference doc;
  enum class Part { Other, ReturnValues, Summary } part = Part::Other;
  Reference::Section* section = nullptr;
  bool inCode = false;
  const std::vector<Line> lines = ReadDocs();
  for (const Line& line : lines) {
    const std::string& text = line.text;
    if (text.rfind("```", 0) == 0) {
      inCode = !inCode;
      continue;
    }
    if (inCode) continue;
    const bool heading = text.rfind("#", 0) == 0;
    if (heading || text == "---") {
      part = text == "### Return values" ? Part::ReturnValues : text == "## All commands" ? Part::Summary : Part::Other;
      if (text.rfind("### ", 0) == 0) {
        if (std::optional<std::pair<std::string, Parameters>> signature = Signature(text.substr(4))) {
          doc.headings.push_back({line.number, signature->first, signature->second});
          if (section == nullptr || !section->text.empty()) {
            doc.sections.push_back({{}, line.number, {}});
            section = &doc.sections.back();
          }
          section->names.push_back(signature->first);
          continue;
        }
      }
      section = nullptr;
      continue;
    }
    if (section != nullptr) section->text += text + "\n";
    if (doc.needHandlerLine == 0 && text.find("need the event handler") != std::string::npos)
      doc.needHandlerLine = line.number;
    if (part == Part::ReturnValues && text.rfind("| ", 0) == 0) {
      const std::vector<std::string> cells = Cells(text);
      if (!cells.empty() && !cells[0].empty() && cells[0].find_first_not_of("0123456789") == std::string::npos)
        doc.explained[std::stoi(cells[0])] = line.number;
    }
    if (part == Part::Summary && text.rfind("| ", 0) == 0) {
      const std::vector<std::string> cells = Cells(text);
      if (cells.size() < 4 || cells[0].empty() || cells[0].find_first_not_of("0123456789") != std::string::npos)
        continue;
      Reference::Row row{line.number, std::stoi(cells[0]), cells[1], {}, ParseReturns(cells[3], line.number)};
      if (std::optional<std::pair<std::string, Parameters>> signature = Signature(cells[1])) {
        row.name = signature->first;
        row.parameters = signature->second;
      }
      doc.summary.push_back(row);
    }
  }
  // The paragraph of "### Loading" that names the commands that need the
  // event handler, up to its "Every other command" sentence.
  if (doc.needHandlerLine > 0) {
    std::string paragraph;
    for (size_t i = static_cast<size_t>(doc.needHandlerLine - 1); i < lines.size() && !lines[i].text.empty(); ++i)
      paragraph += lines[i].text + " ";
    paragraph = paragraph.substr(0, paragraph.find("Every other command"));
    static const std::regex kName(R"(`((?:AboutSockwell|TCP\.\w+))`)");
    for (auto it = std::sregex_iterator(paragraph.begin(), paragraph.end(), kName); it != std::sregex_iterator(); ++it)
      doc.needHandler.push_back((*it)[1].str());
  }
  return doc;
}

// The codes the "Returns ..." sentences of a section give: the numbers of
// each sentence that begins with "Return(s)" and a code, outside
// parentheses (which hold the reasons: "3 (fewer than 5 parameters)").
std::set<int> StatedCodes(const std::string& text) {
  std::string flat;
  int depth = 0;
  for (char c : text) {
    if (c == '(')
      ++depth;
    else if (c == ')')
      depth = depth > 0 ? depth - 1 : 0;
    else if (depth == 0)
      flat += c == '\n' ? ' ' : c;
  }
  std::set<int> codes;
  static const std::regex kSentence(R"(\b[Rr]eturns?\s+(\d[^.]*))");
  static const std::regex kCode(R"(\b\d+\b)");
  for (auto s = std::sregex_iterator(flat.begin(), flat.end(), kSentence); s != std::sregex_iterator(); ++s) {
    const std::string sentence = (*s)[1].str();
    for (auto c = std::sregex_iterator(sentence.begin(), sentence.end(), kCode); c != std::sregex_iterator(); ++c)
      codes.insert(std::stoi(c->str()));
  }
  return codes;
}

class CommandDocs : public testsupport::LibraryTest {
 protected:
  void SetUp() override {
    table_ = ReadCommandTable(build());
    ASSERT_EQ(table_.size(), static_cast<size_t>(kCommands))
        << "the command table of " << testsupport::CommandLibrary(build());
    doc_ = ReadReference();
    ASSERT_FALSE(doc_.summary.empty()) << kDocs << ": no rows under \"## All commands\"";
    for (const Reference::Row& row : doc_.summary) summaryByName_[row.name] = &row;
  }
  const Reference::Row* SummaryOf(const std::string& name) const {
    const auto found = summaryByName_.find(name);
    return found == summaryByName_.end() ? nullptr : found->second;
  }

  std::vector<TableRow> table_;
  Reference doc_;
  std::map<std::string, const Reference::Row*> summaryByName_;
};

TEST_P(CommandDocs, SummaryHasEveryCommandWithTheTablesParameters) {
  EXPECT_EQ(doc_.summary.size(), table_.size()) << kDocs << ": rows under \"## All commands\"";
  for (size_t i = 0; i < doc_.summary.size() && i < table_.size(); ++i) {
    const Reference::Row& row = doc_.summary[i];
    const TableRow& command = table_[i];
    EXPECT_EQ(row.number, command.number) << Where(row.line) << "row " << i + 1 << " of the summary";
    EXPECT_EQ(row.name, command.name) << Where(row.line) << "command " << command.number << " is " << command.name
                                      << " in the table";
    EXPECT_TRUE(row.parameters == command.parameters)
        << Where(row.line) << command.name << ": the table's parameters are " << Render(command.parameters)
        << ", the summary has " << Render(row.parameters);
  }
}

TEST_P(CommandDocs, EveryCommandHasOneHeadingWithTheTablesParameters) {
  std::map<std::string, const TableRow*> byName;
  for (const TableRow& command : table_) byName[command.name] = &command;
  std::map<std::string, int> count;
  for (const Reference::Heading& heading : doc_.headings) {
    ++count[heading.name];
    const auto found = byName.find(heading.name);
    if (found == byName.end()) {
      ADD_FAILURE() << Where(heading.line) << "heading of " << heading.name << ", a command the table does not have";
      continue;
    }
    EXPECT_TRUE(heading.parameters == found->second->parameters)
        << Where(heading.line) << heading.name << ": the table's parameters are " << Render(found->second->parameters)
        << ", the heading has " << Render(heading.parameters);
  }
  for (const TableRow& command : table_) {
    const Reference::Row* row = SummaryOf(command.name);
    if (count[command.name] == 0 && !(row && row->returns.notBuilt))
      ADD_FAILURE() << kDocs << ": no heading \"### " << command.name << Render(command.parameters)
                    << "\" (a command that is not built may say \"not built\" in the summary instead)";
    EXPECT_LE(count[command.name], 1) << kDocs << ": " << command.name << " has more than one heading";
  }
}

TEST_P(CommandDocs, SummaryListsOnlyCodesTheReferenceExplains) {
  for (const auto& [code, line] : doc_.explained)
    EXPECT_TRUE(IsReturnCode(code)) << Where(line) << code << " is explained but frame::ReturnCode has no such code";
  for (int code = 0; code < kCodeBound; ++code) {
    if (!IsReturnCode(code)) continue;
    EXPECT_TRUE(doc_.explained.count(code)) << kDocs << ": \"### Return values\" does not explain " << code;
  }
  for (const Reference::Row& row : doc_.summary) {
    EXPECT_EQ(row.returns.problem, "")
        << Where(row.line) << row.name
        << ": a returns cell holds codes, \"none set\", \"not built\" or \"stream errors\"";
    for (int code : row.returns.codes)
      EXPECT_TRUE(doc_.explained.count(code))
          << Where(row.line) << row.name << " lists " << code << ", which \"### Return values\" does not explain";
    EXPECT_FALSE(row.returns.codes.count(frame::kNotAttached))
        << Where(row.line) << row.name << ": 7 is named once, in \"### Loading\"";
  }
}

TEST_P(CommandDocs, SectionsStateTheCodesOfTheSummary) {
  for (const Reference::Section& section : doc_.sections) {
    std::set<int> listed;
    std::string names;
    bool noneSet = false;
    bool allNotBuilt = true;
    for (const std::string& name : section.names) {
      names += (names.empty() ? "" : " and ") + name;
      if (const Reference::Row* row = SummaryOf(name)) {
        listed.insert(row->returns.codes.begin(), row->returns.codes.end());
        noneSet = noneSet || row->returns.noneSet;
        allNotBuilt = allNotBuilt && row->returns.notBuilt;
      }
    }
    if (allNotBuilt) continue;  // a page written ahead of its handler
    std::set<int> stated = StatedCodes(section.text);
    stated.erase(frame::kNotAttached);
    if (stated.empty() && noneSet) continue;
    EXPECT_EQ(Codes(stated), Codes(listed)) << Where(section.line) << "the \"Returns\" sentences of " << names
                                            << " give " << Codes(stated) << "; the summary lists " << Codes(listed);
  }
}

TEST_P(CommandDocs, CommandsThatNeedTheEventHandlerAreTheOnesNamed) {
  LoadCommands();  // without the event handler
  std::set<std::string> refused;
  for (const TableRow& command : table_)
    if (Call(command.name) == frame::kNotAttached) refused.insert(command.name);
  const std::set<std::string> named(doc_.needHandler.begin(), doc_.needHandler.end());
  for (const std::string& name : refused)
    EXPECT_TRUE(named.count(name)) << Where(doc_.needHandlerLine) << name
                                   << " returns 7 without the event handler but is not named there";
  for (const std::string& name : named)
    EXPECT_TRUE(refused.count(name)) << Where(doc_.needHandlerLine) << name
                                     << " is named as needing the event handler but works without it";
}

TEST_P(CommandDocs, ACallWithoutParametersGivesADocumentedCode) {
  LoadBoth();
  for (const TableRow& command : table_) {
    const Reference::Row* row = SummaryOf(command.name);
    if (row == nullptr) continue;  // the summary test names it
    const host::CallResult result = host_.Call(command.name, {});
    if (!result.returnSet) {
      // No handler in this build, or a command that sets nothing.
      EXPECT_TRUE(row->returns.noneSet || row->returns.notBuilt || !row->returns.codes.empty())
          << Where(row->line) << command.name << " sets no return value";
      continue;
    }
    EXPECT_FALSE(row->returns.noneSet) << Where(row->line) << command.name << " is listed as \"none set\" but returned "
                                       << result.code();
    if (row->returns.notBuilt) {
      EXPECT_EQ(result.code(), frame::kDiscoveryUnavailable)
          << Where(row->line) << command.name << " is listed as \"not built\" but returned " << result.code();
      continue;
    }
    EXPECT_TRUE(row->returns.codes.count(result.code()))
        << Where(row->line) << command.name << " without parameters returned " << result.code()
        << "; the summary lists " << Codes(row->returns.codes);
  }
}

INSTANTIATE_BOTH_BUILDS(CommandDocs);

}  // namespace
