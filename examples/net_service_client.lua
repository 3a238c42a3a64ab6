-- Finds the net service that examples/net_service_server.lua announces and
-- sends it one request. It announces a service of the same type itself,
-- which its own browse leaves out.
--   build/bin/sockhost examples/net_service_client.lua [name [request]]
-- name: the server's name ("Sockwell example"); request: "HELLO" (default)
-- or "SIZE n". Exit status 1 when the service is not found or does not answer.
-- Needs the discovery runtime (InstallDir in the settings, see docs/commands.md).

local wanted = arg[1] or "Sockwell example"
local request = arg[2] or "HELLO"

local function check(code, what)
  if code ~= 0 then error(what .. " returned " .. tostring(code), 2) end
end

-- This process's own announcement, "NAME (asking)".
local own = wanted .. " (asking)"
vars.own, vars.errorCode, vars.errorText = 0, 0, ""
check(TCP.NewSession(ref("own"), ref("errorCode"), ref("errorText"), 1, 0, 1), "TCP.NewSession")
vars.pattern, vars.procedure, vars.data, vars.connection = "", "", "", 0
vars.handlers = list({"pattern", "procedure"}, {{"", "$busy"}})
check(TCP.SetServerHandlers(ref("own"), vars.handlers, ref("pattern"), ref("procedure"),
                            ref("connection"), ref("data")), "TCP.SetServerHandlers")
sockhost.procedure("$busy", function()
  vars.reply = "busy asking"
  TCP.SendData(ref("connection"), ref("reply"))
end)
check(TCP.OpenServer(ref("own"), 1, 0, 0, 0, "", "local.", "_sockwell._tcp", own), "TCP.OpenServer")

-- Announcements take a moment to be heard, and a browse ends as soon as
-- the network has nothing more to say: browse again, a second apart, for
-- up to 30 attempts.
vars.name, vars.id, vars.host, vars.ip, vars.port = "", 0, "", 0, 0
vars.services = list{"name", "id", "host", "ip", "port"}

local function ask(found)
  print("found '" .. found.name .. "' on " .. found.host .. " port " .. math.tointeger(found.port))
  vars.answer = ""
  local code = TCP.NetServiceRequest(found.id, request .. "\r", ref("answer"), 60)
  if code ~= 0 then
    print("TCP.NetServiceRequest returned " .. code)
    sockhost.stop(1)
    return
  end
  local answer = vars.answer
  if #answer > 40 then answer = answer:sub(1, 16) .. "..." .. answer:sub(-16) end
  print("answer of " .. #vars.answer .. " bytes: " .. answer)
  check(TCP.DisposeSession(ref("own")), "TCP.DisposeSession")
  sockhost.stop()
end

local attempts = 0
sockhost.procedure("$browse", function()
  attempts = attempts + 1
  check(TCP.GetNetServices("", "_sockwell._tcp", vars.services), "TCP.GetNetServices")
  for _, row in vars.services:rows() do
    if row.name == own .. ".local." then error("the browse listed this process's own service") end
    if row.name == wanted .. ".local." then return ask(row) end
  end
  if attempts < 30 then return sockhost.after(1, "$browse") end
  print("'" .. wanted .. "' was not found")
  sockhost.stop(1)
end)
sockhost.after(0, "$browse")
