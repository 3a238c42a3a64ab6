// What the command table's strings tell about each parameter: whether it
// passes the name of a field ('errorFld') rather than a value.
#pragma once

#include <string>
#include <vector>

namespace sockhost {

struct CommandSignature {
  std::string name;                 // "TCP.NewSession"
  std::vector<std::string> params;  // in order, as written ("sessIDFld", "'errorFld'")
  // True for a parameter whose name is quoted and is one field name, not a
  // choice of words ('OPEN'|'READ'|'WRITE').
  bool PassesFieldName(size_t index) const;
};

// Reads "Name(p1, p2 [,p3 [,p4]]):code". Optional parts count as parameters
// in the order they are written; a missing comma before '[' is allowed.
CommandSignature ParseCommandText(const std::string& text);

}  // namespace sockhost
