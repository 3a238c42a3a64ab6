// The walk below follows libplist's XML reader (2.x, xplist.c) step by step:
// its top-level loop, the way it finds the end of a tag, a processing
// instruction, a comment and a document type line, and the way it reads the
// text of a value up to its closing tag. Where libplist would give up, the
// text is refused here (the parser would refuse it too, having built part of
// a tree that must still be freed). Where libplist stops reading and keeps
// what it has (the root closed, a root that is a plain value, a second
// <plist>), the walk stops too: whatever follows is never parsed.
#include "discovery-runtime/core/plist_guard.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "discovery-runtime/core/plist_limits.h"

namespace cfrt {

namespace {

constexpr const char* kNotAPropertyList = "not an XML property list";

// True when `reference` (the text after "&#") names character 0.
bool ReferencesNul(std::string_view reference) {
  bool hex = !reference.empty() && (reference[0] == 'x' || reference[0] == 'X');
  size_t i = hex ? 1 : 0;
  size_t digits = 0;
  for (; i < reference.size() && reference[i] != ';'; ++i, ++digits) {
    char c = reference[i];
    bool digit = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!digit) return false;
    if (c != '0') return false;
  }
  return digits > 0;
}

// The parser keeps a NUL inside a string and then fails its own length
// check: text with one, written or referenced, is refused.
bool HoldsNul(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return true;
  for (size_t at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 2)) {
    if (ReferencesNul(text.substr(at + 2))) return true;
  }
  return false;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The elements whose text libplist reads as one value up to the closing tag.
bool IsValueElement(std::string_view name) {
  static constexpr std::string_view kValues[] = {"integer", "real", "true", "false", "string", "key", "data", "date"};
  return std::find(std::begin(kValues), std::end(kValues), name) != std::end(kValues);
}

// An open element on libplist's path of open elements: the closing tag must
// name the innermost one.
enum class Open : char { kPlist, kArray, kDict };

std::string_view NameOf(Open open) {
  switch (open) {
    case Open::kPlist:
      return "plist";
    case Open::kArray:
      return "array";
    case Open::kDict:
      return "dict";
  }
  return {};
}

class Walk {
 public:
  explicit Walk(std::string_view text) : text_(text) {}

  PlistTextCheck Run();

 private:
  bool AtEnd() const { return at_ >= text_.size(); }
  char Here() const { return text_[at_]; }
  size_t Left() const { return text_.size() - at_; }
  bool Sees(std::string_view marker) const { return text_.substr(at_).starts_with(marker); }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(Here())) ++at_;
  }
  void SkipTo(char c) {
    while (!AtEnd() && Here() != c) ++at_;
  }
  // Stops at the first of `stops`, or at the end. With `quotes`, text
  // between double quotes is passed over whole (single quotes are not
  // special to libplist).
  void SkipToAny(std::string_view stops, bool quotes) {
    while (!AtEnd()) {
      if (quotes && Here() == '"') {
        ++at_;
        SkipTo('"');
        if (AtEnd()) return;
      }
      if (stops.find(Here()) != std::string_view::npos) return;
      ++at_;
    }
  }
  // Moves to the next `marker`; false when there is none. The scan ends one
  // short of where the marker could still fit, as libplist's does.
  bool SkipToMarker(std::string_view marker, bool quotes) {
    while (at_ + marker.size() < text_.size()) {
      if (Sees(marker)) break;
      if (quotes && Here() == '"') {
        ++at_;
        SkipTo('"');
        if (AtEnd()) return false;
      }
      ++at_;
    }
    return Sees(marker);
  }
  // After the '>' of a value element's opening tag: its text, comments and
  // CDATA sections, and the closing tag `</name ... >`.
  bool SkipValue(std::string_view name);
  bool SkipDocumentType(const char** refusal);

  PlistTextCheck Refuse(const char* reason) const { return {reason, deepest_, containers_}; }
  PlistTextCheck Accept() const { return {nullptr, deepest_, containers_}; }

  std::string_view text_;
  size_t at_ = 0;
  size_t deepest_ = 0;
  size_t containers_ = 0;
};

bool Walk::SkipValue(std::string_view name) {
  for (;;) {
    SkipTo('<');
    if (AtEnd()) return false;
    ++at_;
    if (AtEnd()) return false;
    if (Here() == '/') break;
    if (Here() != '!') return false;
    ++at_;
    if (at_ + 1 >= text_.size()) return false;
    if (Sees("--")) {
      at_ += 2;
      if (!SkipToMarker("-->", false)) return false;
      at_ += 3;
    } else if (Here() == '[') {
      ++at_;
      if (at_ + 8 >= text_.size() || !Sees("CDATA[")) return false;
      at_ += 6;
      if (!SkipToMarker("]]>", false)) return false;
      at_ += 3;
    } else {
      return false;
    }
  }
  ++at_;
  if (at_ + name.size() >= text_.size() || !Sees(name)) return false;
  at_ += name.size();
  SkipSpace();
  if (AtEnd() || Here() != '>') return false;
  ++at_;
  return true;
}

// After "<!DOCTYPE": the line up to its '>', quoted names passed over.
bool Walk::SkipDocumentType(const char** refusal) {
  while (!AtEnd()) {
    SkipToAny(" \t\r\n[>", true);
    if (AtEnd()) {
      *refusal = "an unfinished document type";
      return false;
    }
    if (Here() == '[') {
      *refusal = "a document type subset is not allowed";
      return false;
    }
    if (Here() == '>') {
      ++at_;
      return true;
    }
    SkipSpace();
  }
  return true;
}

PlistTextCheck Walk::Run() {
  std::vector<Open> open;
  // The tree so far: whether it has its root, and the level of the element
  // new values go into (libplist's parent; 0 before the root). An empty
  // root (<array/>) still takes the values that follow it.
  bool haveRoot = false;
  size_t parentLevel = 0;
  bool hasContent = false;  // a </plist> needs something since its <plist>
  while (!AtEnd()) {
    SkipSpace();
    if (AtEnd()) break;
    if (Here() != '<') return Refuse(kNotAPropertyList);
    ++at_;
    if (AtEnd()) return Refuse("an unfinished tag");
    if (Here() == '?') {
      if (!SkipToMarker("?>", true)) return Refuse("an unfinished processing instruction");
      at_ += 2;
      continue;
    }
    if (Here() == '!') {
      if (Left() > 3 && Sees("!--")) {
        at_ += 3;
        if (!SkipToMarker("-->", false)) return Refuse("an unfinished comment");
        at_ += 3;
      } else if (Left() > 8 && Sees("!DOCTYPE")) {
        at_ += 8;
        const char* refusal = nullptr;
        if (!SkipDocumentType(&refusal)) return Refuse(refusal);
      } else {
        return Refuse("a declaration is not allowed");
      }
      continue;
    }

    // A tag: its name runs to white space or '>'; attributes follow, with
    // quoted values passed over whole.
    const size_t nameStart = at_;
    SkipToAny(" \r\n\t<>", false);
    if (AtEnd()) return Refuse("an unfinished tag");
    std::string_view name = text_.substr(nameStart, at_ - nameStart);
    if (Here() != '>') SkipToAny("<>", true);
    if (AtEnd()) return Refuse("an unfinished tag");
    if (Here() != '>') return Refuse(kNotAPropertyList);
    const bool empty = text_[at_ - 1] == '/';
    if (empty && at_ - nameStart - 1 < name.size()) name = name.substr(0, at_ - nameStart - 1);
    ++at_;

    if (name == "plist") {
      if (open.empty() && haveRoot) return Accept();  // libplist reads one document
      if (empty) return Refuse(kNotAPropertyList);
      open.push_back(Open::kPlist);
      hasContent = false;
      continue;
    }
    if (name == "/plist") {
      if (!hasContent || open.empty() || open.back() != Open::kPlist) return Refuse(kNotAPropertyList);
      open.pop_back();
      continue;
    }
    hasContent = true;
    if (name == "array" || name == "dict") {
      const size_t level = parentLevel + 1;
      deepest_ = std::max(deepest_, level);
      ++containers_;
      if (!haveRoot || !empty) parentLevel = level;
      haveRoot = true;
      if (!empty) open.push_back(name == "array" ? Open::kArray : Open::kDict);
      if (parentLevel > kMaxPlistDepth) return Refuse("the property list nests too deep");
      continue;
    }
    if (IsValueElement(name)) {
      if (!empty && !SkipValue(name)) return Refuse(kNotAPropertyList);
      if (!haveRoot) return Accept();  // a root that is a plain value ends the document
      continue;
    }
    if (!name.empty() && name[0] == '/') {
      if (open.empty() || name.substr(1) != NameOf(open.back())) return Refuse(kNotAPropertyList);
      open.pop_back();
      if (--parentLevel == 0) return Accept();  // the root is closed: libplist stops here
      continue;
    }
    return Refuse(kNotAPropertyList);
  }
  if (!open.empty()) return Refuse("an unfinished document");
  return Accept();
}

}  // namespace

PlistTextCheck CheckPlistText(std::string_view text) {
  if (text.size() > kMaxPlistBytes) return {"the property list is too large", 0, 0};
  if (text.starts_with("bplist")) return {"only the XML form is read", 0, 0};
  if (HoldsNul(text)) return {"a NUL character is not allowed", 0, 0};
  return Walk(text).Run();
}

}  // namespace cfrt
