-- A server announced on the local network as a net service of the type
-- "_sockwell._tcp", under a name of its own, on a port the system chooses.
-- examples/net_service_client.lua finds it by browsing and asks it.
--   build/bin/sockhost examples/net_service_server.lua [name]
-- Requests (a first line ended by a carriage return):
--   HELLO        answers "hello from NAME"
--   SIZE n       answers n bytes: "x" repeated, ending in "end."
-- Needs the discovery runtime (InstallDir in the settings, see docs/commands.md).

local name = arg[1] or "Sockwell example"

local function check(code, what)
  if code ~= 0 then error(what .. " returned " .. tostring(code), 2) end
end

vars.session, vars.errorCode, vars.errorText = 0, 0, ""
-- server? 1, secure? 0, netService? 1
check(TCP.NewSession(ref("session"), ref("errorCode"), ref("errorText"), 1, 0, 1), "TCP.NewSession")
-- Each request is read whole, and its connection closed once answered: the
-- close tells the asking side that the answer is complete.
check(TCP.SetServerModes(ref("session"), 1, 1), "TCP.SetServerModes")

vars.pattern, vars.procedure, vars.data = "", "", ""
vars.connection = 0
vars.handlers = list({"pattern", "procedure"}, {
  {"HELLO", "$hello"},
  {"SIZE ", "$size"},
  {"", "$other"},
})
check(TCP.SetServerHandlers(ref("session"), vars.handlers, ref("pattern"), ref("procedure"),
                            ref("connection"), ref("data")), "TCP.SetServerHandlers")

local function answer(text)
  vars.reply = text
  TCP.SendData(ref("connection"), ref("reply"))
end

sockhost.procedure("$hello", function() answer("hello from " .. name) end)
-- The data field holds what follows the matched pattern: here the count.
sockhost.procedure("$size", function()
  local count = math.min(tonumber(vars.data:match("%d+")) or 0, 64 * 1024 * 1024)
  if count < 4 then answer(("x"):rep(count)) else answer(("x"):rep(count - 4) .. "end.") end
end)
sockhost.procedure("$other", function() answer("unknown request") end)

-- Eight connections at once. A net-service session takes no port of its
-- own: the system chooses one, and the announcement carries it.
check(TCP.OpenServer(ref("session"), 8, 0, 0, 0, "", "local.", "_sockwell._tcp", name), "TCP.OpenServer")
print("announced '" .. name .. "' as _sockwell._tcp in local.")
