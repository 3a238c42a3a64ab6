// Shared set-up of the payload tests: both libraries of one build with the
// discovery runtime in a support folder, host lists defined from column
// names, their content as rows of texts, and Python's plistlib as the other
// side (tests/discovery/plist_peer.py, run with the system's python3).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/discovery/discovery_fixture.h"
#include "tests/support/child_process.h"

namespace payloadtest {

using Rows = std::vector<std::vector<std::string>>;

// A list column: its variable's name and whether it is binary.
struct Column {
  std::string name;
  bool binary = false;
};

class PayloadTest : public discoverytest::DiscoveryTest {
 protected:
  void SetUp() override {
    UseSettingsText(discoverytest::DiscoverySettings(discoverytest::RuntimeFolder().string()));
    LoadBoth();
  }

  // A list of fresh column variables (text unless binary), empty.
  void DefineList(const std::string& list, const std::vector<Column>& columns) {
    std::vector<std::string> names;
    for (const Column& column : columns) {
      if (host_.HasVariable(column.name)) host_.RemoveVariable(column.name);
      if (column.binary)
        host_.DefineBinary(column.name);
      else
        host_.DefineText(column.name);
      names.push_back(column.name);
    }
    if (host_.HasVariable(list)) host_.RemoveVariable(list);
    host_.DefineList(list, names);
  }
  void DefineTextList(const std::string& list, const std::vector<std::string>& names) {
    std::vector<Column> columns;
    for (const std::string& name : names) columns.push_back({name, false});
    DefineList(list, columns);
  }

  // Rows of text cells (UTF-8 here; each build gets the text as its host
  // would hold it).
  void AddRows(const std::string& list, const Rows& rows) {
    for (const auto& row : rows) {
      std::vector<host::Value> cells;
      for (const std::string& cell : row) cells.push_back(host::Value::Utf8(cell));
      host_.AddRow(list, cells);
    }
  }

  // The list's cells as texts (UTF-8), row by row; binary cells as hex.
  Rows Content(const std::string& list) {
    Rows rows;
    const std::vector<std::string> columns = host_.ListColumns(list);
    for (int r = 1; r <= host_.RowCount(list); ++r) {
      std::vector<std::string> row;
      for (const std::string& column : columns) {
        const host::Value value = host_.Cell(list, r, column);
        row.push_back(value.kind == host::VariableKind::Binary ? Hex(value.bytes) : host::Utf8FromUtf32(value.text));
      }
      rows.push_back(row);
    }
    return rows;
  }

  static std::string Hex(const host::Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : bytes) {
      hex += digits[byte >> 4];
      hex += digits[byte & 15];
    }
    return hex;
  }

  // The payload text the libraries wrote into `field`, as its bytes.
  std::string PayloadBytes(const std::string& field) { return host_.Text(field); }

  // What plistlib reads in `payload` (the one-line form of plist_peer.py),
  // or its error.
  std::string PeerReads(const std::string& payload) {
    const std::string file = (directory_.path() / "peer-in.plist").string();
    std::ofstream(file, std::ios::binary) << payload;
    return Trimmed(testsupport::CommandOutput("command -p python3 " + Peer() + " read " + file + " 2>&1"));
  }

  // The XML property list plistlib writes for the JSON value `spec`, as
  // bytes.
  std::string PeerWrites(const std::string& spec) {
    const std::string in = (directory_.path() / "peer-spec.json").string();
    const std::string out = (directory_.path() / "peer-out.plist").string();
    std::ofstream(in, std::ios::binary) << spec;
    const std::string errors =
        testsupport::CommandOutput("command -p python3 " + Peer() + " write " + in + " " + out + " 2>&1");
    EXPECT_EQ(errors, "") << spec;
    std::ifstream file(out, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  static std::string Peer() { return std::string(SOCKWELL_SOURCE_DIR) + "/tests/discovery/plist_peer.py"; }
  static std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
};

}  // namespace payloadtest
