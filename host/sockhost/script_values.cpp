// The value objects of the Lua API: ref(name), binary(bytes), list{...}
// definitions, list objects, and the `vars` table.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/sockhost/script.h"

namespace sockhost {

namespace {

// --- helpers ---------------------------------------------------------------

// A userdata of `type` whose first user value is the string or table on top
// of the stack (which it replaces).
void WrapTop(lua_State* L, const char* type) {
  lua_newuserdatauv(L, 0, 1);
  lua_insert(L, -2);
  lua_setiuservalue(L, -2, 1);
  luaL_setmetatable(L, type);
}

// The first user value of the userdata of `type` at `index`, pushed; false
// (nothing pushed) when the value there is not one.
bool PushWrapped(lua_State* L, int index, const char* type) {
  if (luaL_testudata(L, index, type) == nullptr) return false;
  lua_getiuservalue(L, index, 1);
  return true;
}

std::string StringAt(lua_State* L, int index) {
  size_t length = 0;
  const char* data = lua_tolstring(L, index, &length);
  return data ? std::string(data, length) : std::string();
}

std::string KeyName(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TSTRING) throw ScriptUsage("a variable name is a string");
  std::string name = StringAt(L, index);
  if (name.empty()) throw ScriptUsage("a variable name is not empty");
  return name;
}

// --- ref -------------------------------------------------------------------

// The argument checks of the functions that scripts call are Lua's own
// (luaL_check*, luaL_argexpected), made before any C++ object exists.

int RefNew(lua_State* L) {
  luaL_argexpected(L, lua_type(L, 1) == LUA_TSTRING, 1, "string");
  luaL_argcheck(L, lua_rawlen(L, 1) > 0, 1, "the name of a host variable, not empty");
  lua_settop(L, 1);
  WrapTop(L, kRefType);
  return 1;
}

// A host variable's value for Lua: a list object for a list, the value
// otherwise, nil when there is no such variable.
void PushVariable(lua_State* L, const std::string& name) {
  host::Host& host = Script::From(L).host();
  if (!host.HasVariable(name))
    lua_pushnil(L);
  else if (host.Kind(name) == host::VariableKind::List)
    PushList(L, name);
  else
    PushValue(L, host.Get(name));
}

int RefIndexBody(lua_State* L) {
  const std::string key = StringAt(L, 2);
  lua_getiuservalue(L, 1, 1);
  if (key == "name") return 1;
  if (key == "value") {
    PushVariable(L, StringAt(L, -1));
    return 1;
  }
  lua_pushnil(L);
  return 1;
}
int RefIndex(lua_State* L) { return Guarded(L, RefIndexBody); }

int RefToString(lua_State* L) {
  lua_getiuservalue(L, 1, 1);
  lua_pushfstring(L, "ref(\"%s\")", lua_tostring(L, -1));
  return 1;
}

// --- binary ----------------------------------------------------------------

int BinaryNew(lua_State* L) {
  luaL_argexpected(L, lua_type(L, 1) == LUA_TSTRING, 1, "string");
  lua_settop(L, 1);
  WrapTop(L, kBinaryType);
  return 1;
}

int BinaryLength(lua_State* L) {
  lua_getiuservalue(L, 1, 1);
  lua_pushinteger(L, static_cast<lua_Integer>(lua_rawlen(L, -1)));
  return 1;
}

int BinaryToString(lua_State* L) {
  lua_getiuservalue(L, 1, 1);
  return 1;
}

int BinaryEqual(lua_State* L) {
  const std::optional<std::string> a = BinaryBytes(L, 1);
  const std::optional<std::string> b = BinaryBytes(L, 2);
  lua_pushboolean(L, a && b && *a == *b);
  return 1;
}

// --- list definitions --------------------------------------------------------

// list{"col1", "col2"} or list({"col1", "col2"}, {{...}, {...}}): kept as a
// table {columns, rows} until it is assigned into vars.
int ListDefinitionNew(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  const lua_Integer count = static_cast<lua_Integer>(lua_rawlen(L, 1));
  luaL_argcheck(L, count > 0, 1, "at least one column");
  for (lua_Integer i = 1; i <= count; ++i) {
    lua_rawgeti(L, 1, i);
    luaL_argcheck(L, lua_type(L, -1) == LUA_TSTRING && lua_rawlen(L, -1) > 0, 1,
                  "each column is the name of a host variable");
    lua_pop(L, 1);
  }
  luaL_argexpected(L, lua_isnoneornil(L, 2) || lua_type(L, 2) == LUA_TTABLE, 2, "table of rows");
  lua_createtable(L, 0, 2);
  lua_pushvalue(L, 1);
  lua_setfield(L, -2, "columns");
  if (lua_type(L, 2) == LUA_TTABLE) {
    lua_pushvalue(L, 2);
    lua_setfield(L, -2, "rows");
  }
  WrapTop(L, kListDefinitionType);
  return 1;
}

// --- list objects ------------------------------------------------------------

std::string ListName(lua_State* L, int index) {
  if (!PushWrapped(L, index, kListType)) throw ScriptUsage("not a list object");
  std::string name = StringAt(L, -1);
  lua_pop(L, 1);
  return name;
}

// The cells of the row table at `index`, in column order: either an array
// in column order or a table keyed by column name.
std::vector<host::Value> RowCells(lua_State* L, int index, const std::vector<std::string>& columns) {
  if (lua_type(L, index) != LUA_TTABLE) throw ScriptUsage("a row is a table of cells");
  index = lua_absindex(L, index);
  // Raw access: a metamethod of the script's table must not raise an error
  // through this frame.
  const bool positional = lua_rawlen(L, index) > 0;
  std::vector<host::Value> cells;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (positional) {
      lua_rawgeti(L, index, static_cast<lua_Integer>(c + 1));
    } else {
      lua_pushlstring(L, columns[c].data(), columns[c].size());
      lua_rawget(L, index);
    }
    cells.push_back(lua_isnil(L, -1) ? host::Value::Text({}) : ValueFromLua(L, -1, "column " + columns[c]));
    lua_pop(L, 1);
  }
  return cells;
}

void PushRow(lua_State* L, host::Host& host, const std::string& list, int row) {
  const std::vector<std::string> columns = host.ListColumns(list);
  lua_createtable(L, 0, static_cast<int>(columns.size()));
  for (const std::string& column : columns) {
    PushValue(L, host.Cell(list, row, column));
    lua_setfield(L, -2, column.c_str());
  }
}

int ListLengthBody(lua_State* L) {
  lua_pushinteger(L, Script::From(L).host().RowCount(ListName(L, 1)));
  return 1;
}
int ListLength(lua_State* L) {
  luaL_checkudata(L, 1, kListType);
  return Guarded(L, ListLengthBody);
}

int ListAddBody(lua_State* L) {
  host::Host& host = Script::From(L).host();
  const std::string name = ListName(L, 1);
  host.AddRow(name, RowCells(L, 2, host.ListColumns(name)));
  lua_pushinteger(L, host.RowCount(name));
  return 1;
}
int ListAdd(lua_State* L) {
  luaL_checkudata(L, 1, kListType);
  luaL_checktype(L, 2, LUA_TTABLE);
  return Guarded(L, ListAddBody);
}

int ListClearBody(lua_State* L) {
  Script::From(L).host().ClearList(ListName(L, 1));
  return 0;
}
int ListClear(lua_State* L) {
  luaL_checkudata(L, 1, kListType);
  return Guarded(L, ListClearBody);
}

int ListColumnsBody(lua_State* L) {
  const std::vector<std::string> columns = Script::From(L).host().ListColumns(ListName(L, 1));
  lua_createtable(L, static_cast<int>(columns.size()), 0);
  for (size_t i = 0; i < columns.size(); ++i) {
    lua_pushstring(L, columns[i].c_str());
    lua_seti(L, -2, static_cast<lua_Integer>(i + 1));
  }
  return 1;
}
int ListColumns(lua_State* L) {
  luaL_checkudata(L, 1, kListType);
  return Guarded(L, ListColumnsBody);
}

int ListCellBody(lua_State* L) {
  const std::string name = ListName(L, 1);
  PushValue(L, Script::From(L).host().Cell(name, static_cast<int>(lua_tointeger(L, 2)), StringAt(L, 3)));
  return 1;
}
int ListCell(lua_State* L) {
  luaL_checkudata(L, 1, kListType);
  luaL_checkinteger(L, 2);
  luaL_checktype(L, 3, LUA_TSTRING);
  return Guarded(L, ListCellBody);
}

int ListRowBody(lua_State* L) {
  const std::string name = ListName(L, 1);
  host::Host& host = Script::From(L).host();
  const lua_Integer row = lua_tointeger(L, 2);
  if (row < 1 || row > host.RowCount(name)) {
    lua_pushnil(L);
  } else {
    PushRow(L, host, name, static_cast<int>(row));
  }
  return 1;
}
int ListRow(lua_State* L) {
  luaL_checkudata(L, 1, kListType);
  luaL_checkinteger(L, 2);
  return Guarded(L, ListRowBody);
}

// for i, row in list:rows() do ... end
int ListRowsNext(lua_State* L) {
  // Called as next(list, previous row number).
  const lua_Integer next = lua_tointeger(L, 2) + 1;
  lua_pushcfunction(L, ListRow);
  lua_pushvalue(L, 1);
  lua_pushinteger(L, next);
  lua_call(L, 2, 1);
  if (lua_isnil(L, -1)) return 1;
  lua_pushinteger(L, next);
  lua_insert(L, -2);
  return 2;
}
int ListRows(lua_State* L) {
  luaL_checkudata(L, 1, kListType);
  lua_pushcfunction(L, ListRowsNext);
  lua_pushvalue(L, 1);
  lua_pushinteger(L, 0);
  return 3;
}

int ListIndex(lua_State* L) {
  if (lua_isinteger(L, 2)) return ListRow(L);
  if (lua_type(L, 2) == LUA_TSTRING && std::strcmp(lua_tostring(L, 2), "name") == 0) {
    lua_getiuservalue(L, 1, 1);
    return 1;
  }
  luaL_getmetatable(L, kListType);
  lua_getfield(L, -1, "methods");
  lua_pushvalue(L, 2);
  lua_rawget(L, -2);
  return 1;
}

int ListToString(lua_State* L) {
  lua_getiuservalue(L, 1, 1);
  lua_pushfstring(L, "list \"%s\"", lua_tostring(L, -1));
  return 1;
}

// --- vars ------------------------------------------------------------------

int VarsIndexBody(lua_State* L) {
  PushVariable(L, KeyName(L, 2));
  return 1;
}
int VarsIndex(lua_State* L) { return Guarded(L, VarsIndexBody); }

void DefineListFrom(lua_State* L, host::Host& host, const std::string& name, int definition) {
  lua_getiuservalue(L, definition, 1);
  const int table = lua_gettop(L);
  lua_getfield(L, table, "columns");
  std::vector<std::string> columns;
  const lua_Integer count = static_cast<lua_Integer>(lua_rawlen(L, -1));
  for (lua_Integer i = 1; i <= count; ++i) {
    lua_rawgeti(L, -1, i);
    columns.push_back(StringAt(L, -1));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  for (const std::string& column : columns) {
    if (column == name) throw ScriptUsage("list " + name + " cannot be a column of itself");
    if (!host.HasVariable(column)) host.DefineText(column);
  }
  if (host.HasVariable(name)) host.RemoveVariable(name);
  host.DefineList(name, columns);
  lua_getfield(L, table, "rows");
  if (lua_type(L, -1) == LUA_TTABLE) {
    const lua_Integer rows = static_cast<lua_Integer>(lua_rawlen(L, -1));
    for (lua_Integer r = 1; r <= rows; ++r) {
      lua_rawgeti(L, -1, r);
      host.AddRow(name, RowCells(L, -1, columns));
      lua_pop(L, 1);
    }
  }
  lua_settop(L, table - 1);
}

int VarsNewIndexBody(lua_State* L) {
  const std::string name = KeyName(L, 2);
  host::Host& host = Script::From(L).host();
  const bool exists = host.HasVariable(name);
  if (lua_isnil(L, 3)) {
    if (exists) host.RemoveVariable(name);
    return 0;
  }
  if (luaL_testudata(L, 3, kListDefinitionType)) {
    DefineListFrom(L, host, name, 3);
    return 0;
  }
  if (exists && host.Kind(name) == host::VariableKind::List)
    throw ScriptUsage("vars." + name + " is a list: assign list{...} to define it anew, or nil to remove it");
  if (luaL_testudata(L, 3, kListType)) throw ScriptUsage("a list is defined with list{...}, not copied");
  const host::Value value = ValueFromLua(L, 3, "vars." + name);
  if (exists) {
    host.Set(name, value);  // into the variable's own kind
    return 0;
  }
  switch (value.kind) {
    case host::VariableKind::Number:
      host.DefineNumber(name, value.number);
      break;
    case host::VariableKind::Binary:
      host.DefineBinary(name, value.bytes);
      break;
    default:
      host.DefineText(name, value.text);
      break;
  }
  return 0;
}
int VarsNewIndex(lua_State* L) { return Guarded(L, VarsNewIndexBody); }

void NewType(lua_State* L, const char* type, const luaL_Reg* functions) {
  luaL_newmetatable(L, type);
  luaL_setfuncs(L, functions, 0);
  lua_pop(L, 1);
}

}  // namespace

void InstallValueTypes(lua_State* L) {
  const luaL_Reg ref[] = {{"__index", RefIndex}, {"__tostring", RefToString}, {nullptr, nullptr}};
  NewType(L, kRefType, ref);
  const luaL_Reg binary[] = {
      {"__len", BinaryLength}, {"__tostring", BinaryToString}, {"__eq", BinaryEqual}, {nullptr, nullptr}};
  NewType(L, kBinaryType, binary);
  const luaL_Reg definition[] = {{nullptr, nullptr}};
  NewType(L, kListDefinitionType, definition);
  const luaL_Reg list[] = {
      {"__index", ListIndex}, {"__len", ListLength}, {"__tostring", ListToString}, {nullptr, nullptr}};
  NewType(L, kListType, list);
  luaL_getmetatable(L, kListType);
  const luaL_Reg methods[] = {{"add", ListAdd}, {"clear", ListClear}, {"columns", ListColumns}, {"cell", ListCell},
                              {"row", ListRow}, {"rows", ListRows},   {"count", ListLength},    {nullptr, nullptr}};
  luaL_newlib(L, methods);
  lua_setfield(L, -2, "methods");
  lua_pop(L, 1);

  lua_register(L, "ref", RefNew);
  lua_register(L, "binary", BinaryNew);
  lua_register(L, "list", ListDefinitionNew);

  lua_newtable(L);
  lua_createtable(L, 0, 2);
  lua_pushcfunction(L, VarsIndex);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, VarsNewIndex);
  lua_setfield(L, -2, "__newindex");
  lua_setmetatable(L, -2);
  lua_setglobal(L, "vars");
}

std::optional<std::string> ReferencedName(lua_State* L, int index) {
  if (!PushWrapped(L, index, kRefType) && !PushWrapped(L, index, kListType)) return std::nullopt;
  std::string name = StringAt(L, -1);
  lua_pop(L, 1);
  return name;
}

bool IsHostValue(lua_State* L, int index) {
  const int kind = lua_type(L, index);
  return kind == LUA_TNUMBER || kind == LUA_TBOOLEAN || kind == LUA_TSTRING ||
         luaL_testudata(L, index, kBinaryType) != nullptr;
}

std::string TypeName(lua_State* L, int index) {
  if (luaL_getmetafield(L, index, "__name") != LUA_TNIL) {
    const bool named = lua_type(L, -1) == LUA_TSTRING;
    std::string name = named ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    if (named) return name;
  }
  if (lua_type(L, index) == LUA_TLIGHTUSERDATA) return "light userdata";
  return luaL_typename(L, index);
}

std::optional<std::string> BinaryBytes(lua_State* L, int index) {
  if (!PushWrapped(L, index, kBinaryType)) return std::nullopt;
  std::string bytes = StringAt(L, -1);
  lua_pop(L, 1);
  return bytes;
}

void PushValue(lua_State* L, const host::Value& value) {
  switch (value.kind) {
    case host::VariableKind::Number: {
      const double number = value.number;
      // Whole numbers print as "42", not "42.0".
      if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9007199254740992.0) {
        lua_pushinteger(L, static_cast<lua_Integer>(number));
      } else {
        lua_pushnumber(L, number);
      }
      return;
    }
    case host::VariableKind::Binary:
      lua_pushlstring(L, reinterpret_cast<const char*>(value.bytes.data()), value.bytes.size());
      return;
    case host::VariableKind::Character: {
      const std::string text = host::Utf8FromUtf32(value.text);
      lua_pushlstring(L, text.data(), text.size());
      return;
    }
    case host::VariableKind::List:
      lua_pushnil(L);
      return;
  }
}

void PushList(lua_State* L, const std::string& name) {
  lua_pushlstring(L, name.data(), name.size());
  WrapTop(L, kListType);
}

host::Value ValueFromLua(lua_State* L, int index, const std::string& what) {
  switch (lua_type(L, index)) {
    case LUA_TNUMBER:
      return host::Value::Number(lua_tonumber(L, index));
    case LUA_TBOOLEAN:
      return host::Value::Number(lua_toboolean(L, index) ? 1 : 0);
    case LUA_TSTRING:
      return host::Value::Utf8(StringAt(L, index));
    default:
      break;
  }
  if (const std::optional<std::string> bytes = BinaryBytes(L, index))
    return host::Value::Binary(host::Bytes(bytes->begin(), bytes->end()));
  throw ScriptUsage(what + ": a " + luaL_typename(L, index) +
                    " is no host value (a number, a boolean, a string or binary(...))");
}

}  // namespace sockhost
