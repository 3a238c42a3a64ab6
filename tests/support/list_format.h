// A list of text columns and the format list TCP.SetListFormat reads for it,
// as variables of our host: the tests' and the benchmarks' one spelling of
// them. The format list is "format", its columns "fld" (a column's name) and
// "delim" (the column's delimiter, or its width as decimal text).
#pragma once

#include <string>
#include <vector>

#include "host/host.h"

namespace testsupport {

// The text variables `columns` and the list `list` of them.
inline void DefineTextList(host::Host& host, const std::string& list, const std::vector<std::string>& columns) {
  for (const std::string& column : columns) host.DefineText(column);
  host.DefineList(list, columns);
}

// The empty format list "format" and its columns.
inline void DefineFormatList(host::Host& host) { DefineTextList(host, "format", {"fld", "delim"}); }

struct FormatRow {
  std::string column, delimiter;
};

// The format list's rows, in place of the ones it had.
inline void FillFormatList(host::Host& host, const std::vector<FormatRow>& rows) {
  host.ClearList("format");
  for (const FormatRow& row : rows)
    host.AddRow("format", {host::Value::Latin1(row.column), host::Value::Latin1(row.delimiter)});
}

// TCP.SetListFormat's arguments: `session`'s list `list` formatted by "format".
inline std::vector<host::Arg> ListFormatArgs(const std::string& session, const std::string& list) {
  return {host::Arg::Ref(session), host::Arg::Text(list), host::Arg::Ref("format"), host::Arg::Text("fld"),
          host::Arg::Text("delim")};
}

}  // namespace testsupport
