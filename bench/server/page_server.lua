-- The server session the server benchmark measures: "GET /" (any request
-- but a POST) answers a 100-byte page; a POST is answered once the whole
-- body is in: "POST /length" with the number of request bytes received
-- (the benchmark's check), any other POST with "whole" (the timed one,
-- which leaves the body in the host variable, as nginx leaves it in its
-- buffer). Each connection is closed after its answer. Given a
-- certificate and its key (PEM files), the session is a secure one and
-- serves the same over TLS.
--   build-bench/bin/sockhost bench/server/page_server.lua port [records [cert.pem key.pem]]

local usage = "usage: page_server.lua port [records [cert.pem key.pem]]"
local port = assert(tonumber(arg[1]), usage)
local records = tonumber(arg[2]) or 64
local certPath, keyPath = arg[3], arg[4]
assert((certPath == nil) == (keyPath == nil), usage)

local function check(code, what)
  if code ~= 0 then error(what .. " returned " .. tostring(code) .. ": " .. tostring(vars.errorText), 2) end
end

vars.session, vars.errorCode, vars.errorText = 0, 0, ""
if certPath then
  -- server? and secure?; the certificate first, since the key is checked
  -- against it.
  check(TCP.NewSession(ref("session"), ref("errorCode"), ref("errorText"), 1, 1), "TCP.NewSession")
  check(TCP.AddSSLCertFile(ref("session"), certPath), "TCP.AddSSLCertFile " .. certPath)
  check(TCP.AddSSLKeyFile(ref("session"), keyPath), "TCP.AddSSLKeyFile " .. keyPath)
else
  check(TCP.NewSession(ref("session"), ref("errorCode"), ref("errorText"), 1), "TCP.NewSession")
end
-- The request's bytes as they came: no decoding, line feeds kept.
check(TCP.SetServerModes(ref("session"), 1, 1, 1, 1, 1, 1), "TCP.SetServerModes")

vars.pattern, vars.procedure = "", ""
vars.connection = 0
-- Binary, so a body reaches the handler without a text conversion.
vars.data = binary("")
vars.handlers = list({"pattern", "procedure"}, {
  {"POST /length", "$length"},
  {"POST ", "$post"},
  {"", "$page"},
})
check(TCP.SetServerHandlers(ref("session"), vars.handlers, ref("pattern"), ref("procedure"),
                            ref("connection"), ref("data")), "TCP.SetServerHandlers")

local body = string.rep("Sockwell ", 11) .. "\n"
assert(#body == 100, "the page is 100 bytes")
vars.page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" .. body

sockhost.procedure("$page", function()
  TCP.SendData(ref("connection"), ref("page"))
end)

local function answer(text)
  vars.reply = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " .. #text ..
               "\r\nConnection: close\r\n\r\n" .. text
  TCP.SendData(ref("connection"), ref("reply"))
end

sockhost.procedure("$length", function() answer(tostring(#vars.data) .. "\n") end)
sockhost.procedure("$post", function() answer("whole\n") end)

-- Only clients on this machine (127.0.0.1 as an IP number) are served.
check(TCP.OpenServer(ref("session"), records, port, 16777343), "TCP.OpenServer")
print("listening on 127.0.0.1:" .. port)
io.stdout:flush()
