-- A UDP echo server written as a host program: every datagram that comes
-- in is sent back to its sender, upper-cased.
--   build/bin/sockhost examples/udp_echo.lua [port]

local port = tonumber(arg[1]) or 7007

local function check(code, what)
  if code ~= 0 then error(what .. " returned " .. tostring(code), 2) end
end

vars.session = 0
vars.errorCode = 0
-- server? 1, secure? 0, netService? 0, UDPServer? 1
check(TCP.NewSession(ref("session"), ref("errorCode"), ref("errorText"), 1, 0, 0, 1), "TCP.NewSession")

-- A UDP server hands each datagram to the procedure of its first handler
-- row: the data into the row's data field, the record's id into its
-- connection field, and the sender's address as text into the field that
-- named the procedures.
vars.pattern, vars.procedure, vars.data = "", "", ""
vars.connection = 0
vars.handlers = list({"pattern", "procedure"}, {{"", "$echo"}})
check(TCP.SetServerHandlers(ref("session"), vars.handlers, ref("pattern"), ref("procedure"),
                            ref("connection"), ref("data")), "TCP.SetServerHandlers")

sockhost.procedure("$echo", function()
  vars.remotePort, vars.remoteIP = 0, 0
  check(TCP.CallerID(ref("connection"), ref("remotePort"), ref("remoteIP")), "TCP.CallerID")
  vars.reply = string.upper(vars.data)
  check(TCP.SendUDPData(vars.remoteIP, vars.remotePort, ref("reply")), "TCP.SendUDPData")
end)

-- One record; a UDP server takes datagrams from the address given
-- (127.0.0.1 here, as an IP number).
check(TCP.OpenServer(ref("session"), 1, port, 16777343), "TCP.OpenServer")
print("echoing on udp://127.0.0.1:" .. port)
