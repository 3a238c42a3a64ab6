// The variable store and the meaning of a field reference in the current
// call: 200 the return value, 210 the parameter count, 211..241 the
// parameter slots, everything else a variable.
#include <stdexcept>
#include <string>

#include "host/host_internal.h"

namespace host {

// Keeps the host's variables and answers field references during a call. The store holds variables
// in variables_, with byName_ leading from a name to a reference and byRef_ from a reference to an
// address, so adding or removing a named variable has to update all three. byRef_ holds plain
// pointers, which relies on the elements of variables_ staying in place. Read, ReadNumber and
// Write serve the return value and parameter count from the top call frame and send other
// references through Resolve to the store.
VariableStore::VariableStore() {
  Variable lineCount;
  lineCount.name = "#LN";
  lineCount.kind = VariableKind::Number;
  lineCount.value = EmptyDatum(VariableKind::Number);
  lineCount.builtIn = true;
  Index(kLineCountRef, &variables_.emplace(kLineCountRef, std::move(lineCount)).first->second);
  byName_.emplace("#LN", kLineCountRef);
}

// The checks run before nextVariable_ moves, so a refused definition changes nothing. `name`
// replaces any name the variable already carries.
int16_t VariableStore::Define(const std::string& name, Variable variable) {
  if (name.empty()) throw std::invalid_argument("a host variable needs a name");
  if (byName_.count(name) != 0) throw std::invalid_argument("host variable already defined: " + name);
  if (nextVariable_ > kLastVariableRef) throw std::logic_error("no field reference left for " + name);
  const int16_t ref = nextVariable_++;
  variable.name = name;
  Index(ref, &variables_.emplace(ref, std::move(variable)).first->second);
  byName_.emplace(name, ref);
  // Moves when a named variable is added or removed; temporaries leave it alone.
  ++stamp_;
  return ref;
}

// Clears the reference's slot before erasing the variable, so byRef_ never points at freed
// storage.
void VariableStore::Remove(const std::string& name) {
  auto found = byName_.find(name);
  if (found == byName_.end()) throw std::invalid_argument("no host variable " + name);
  if (variables_.at(found->second).builtIn) throw std::invalid_argument(name + " is built in");
  // The reference is not handed out again: a library that kept it reaches
  // nothing rather than a newer variable.
  Index(found->second, nullptr);
  variables_.erase(found->second);
  byName_.erase(found);
  ++stamp_;
}

// Hands out references in a circle, skipping those in use, so one just freed is not normally
// reused at once. A full round without a gap returns 0.
int16_t VariableStore::AddTemporary(const Value& value) {
  constexpr int kRange = kLastTemporaryRef - kFirstTemporaryRef + 1;
  for (int tries = 0; tries < kRange; ++tries) {
    const int16_t ref = nextTemporary_;
    nextTemporary_ = ref == kLastTemporaryRef ? kFirstTemporaryRef : static_cast<int16_t>(ref + 1);
    if (Find(ref) != nullptr) continue;
    Variable temporary;
    // A temporary is never a list: a list becomes a number, and since it arrives as no characters,
    // that number is 0.
    temporary.kind = value.kind == VariableKind::List ? VariableKind::Number : value.kind;
    temporary.value = Held(temporary.kind, IncomingOf(value));
    Index(ref, &variables_.emplace(ref, std::move(temporary)).first->second);
    return ref;
  }
  return 0;
}

void VariableStore::RemoveTemporary(int16_t ref) {
  if (ref < kFirstTemporaryRef) return;
  Index(ref, nullptr);
  variables_.erase(ref);
}

// Storing at 300 in a table of 250 grows it to 301 slots, the gap filled with null. `ref` must not
// be negative when storing, as the cast would make it a huge index.
void VariableStore::Index(int16_t ref, Variable* variable) {
  const auto at = static_cast<size_t>(ref);
  if (at >= byRef_.size()) {
    if (variable == nullptr) return;
    byRef_.resize(at + 1, nullptr);
  }
  byRef_[at] = variable;
}

// 0 means no such name; Named turns it into an exception.
int16_t VariableStore::RefOf(const std::string& name) const {
  auto found = byName_.find(std::string_view(name));
  return found == byName_.end() ? 0 : found->second;
}

Variable& VariableStore::Named(const std::string& name) {
  const int16_t ref = RefOf(name);
  if (ref == 0) throw std::invalid_argument("no host variable " + name);
  return variables_.at(ref);
}

const Variable& VariableStore::Named(const std::string& name) const {
  const int16_t ref = RefOf(name);
  if (ref == 0) throw std::invalid_argument("no host variable " + name);
  return variables_.at(ref);
}

// `columnRef` leads to a variable whose name is then sought among the list's columns, ignoring
// ASCII case. Positions count from 0; -1 covers an unknown reference, a nameless temporary and no
// match.
int VariableStore::ColumnIndex(const Variable& list, int16_t columnRef) const {
  const Variable* column = Find(columnRef);
  if (column == nullptr || column->name.empty()) return -1;
  for (size_t i = 0; i < list.columns.size(); ++i) {
    if (SameName(list.columns[i], column->name)) return static_cast<int>(i);
  }
  return -1;
}

// ---- references in the current call ------------------------------------------

const Datum* Host::Impl::Read(int16_t ref, Datum& scratch) {
  CallFrame* frame = Top();
  if (ref == hostapi::kReturnValueRef || ref == hostapi::kParamCountRef) {
    if (frame == nullptr) return nullptr;
    // Set in place: the caller's scratch is read at once, and a whole new
    // value moved into it would cost more than the read.
    scratch.kind = VariableKind::Number;
    scratch.wide = false;
    scratch.narrow.clear();
    scratch.wideText.clear();
    scratch.number = ref == hostapi::kReturnValueRef ? frame->returnValue : static_cast<double>(frame->params.size());
    return &scratch;
  }
  const Variable* variable = variables.Find(Resolve(ref));
  if (variable == nullptr) return nullptr;
  // A list reads as an empty value; its own value is one.
  return &variable->value;
}

bool Host::Impl::ReadNumber(int16_t ref, double* number) {
  *number = 0;
  // Answers as Read does but without filling a Datum.
  if (ref == hostapi::kReturnValueRef || ref == hostapi::kParamCountRef) {
    CallFrame* frame = Top();
    if (frame == nullptr) return false;
    *number = ref == hostapi::kReturnValueRef ? frame->returnValue : static_cast<double>(frame->params.size());
    return true;
  }
  const Variable* variable = variables.Find(Resolve(ref));
  if (variable == nullptr) return false;
  *number = NumberOf(variable->value);
  return true;
}

bool Host::Impl::Write(int16_t ref, const Incoming& value) {
  CallFrame* frame = Top();
  if (ref == hostapi::kReturnValueRef) {
    if (frame == nullptr) return false;
    frame->returnValue = NumberOf(value);
    // Kept apart from the number, which could not show whether a 0 was set.
    frame->returnSet = true;
    return true;
  }
  if (ref == hostapi::kParamCountRef) return false;
  Variable* variable = variables.Find(Resolve(ref));
  if (variable == nullptr || variable->builtIn || variable->kind == VariableKind::List) return false;
  // The variable keeps its kind and the value is converted to it: writing the number 3 to a
  // character variable stores the text 3.
  Assign(variable->value, variable->kind, value);
  variable->written = true;
  return true;
}

// Null covers both an unknown reference and a variable of another kind.
Variable* Host::Impl::ListOf(int16_t ref) {
  Variable* variable = variables.Find(Resolve(ref));
  return variable != nullptr && variable->kind == VariableKind::List ? variable : nullptr;
}

}  // namespace host
