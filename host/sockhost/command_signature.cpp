#include "host/sockhost/command_signature.h"

namespace sockhost {

namespace {

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

bool CommandSignature::PassesFieldName(size_t index) const {
  if (index >= params.size()) return false;
  const std::string& param = params[index];
  return param.size() > 2 && param.front() == '\'' && param.back() == '\'' && param.find('|') == std::string::npos;
}

CommandSignature ParseCommandText(const std::string& text) {
  CommandSignature signature;
  const size_t open = text.find('(');
  const size_t colon = text.rfind(':');
  signature.name = Trim(text.substr(0, std::min(open, colon)));
  if (open == std::string::npos) return signature;
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close < open) return signature;

  // '[' opens an optional tail and always starts a new parameter, whether or
  // not a comma is written before it.
  std::string current;
  auto finish = [&] {
    std::string param = Trim(current);
    if (!param.empty()) signature.params.push_back(param);
    current.clear();
  };
  for (size_t i = open + 1; i < close; ++i) {
    const char c = text[i];
    if (c == ',' || c == '[') {
      finish();
    } else if (c != ']') {
      current += c;
    }
  }
  finish();
  return signature;
}

}  // namespace sockhost
