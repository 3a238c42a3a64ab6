-- An HTTPS server: handler rows answered as in http_server.lua, over TLS.
-- The session is secure, so each connection's handshake runs before its
-- request is read; the certificate is a self-signed one that the script
-- makes with the openssl program the first time it runs.
--   /          a greeting, with the query's arguments listed (/?name=Ann)
--   anything else: 404
--   build/bin/sockhost examples/https_server.lua [port [folder]]
-- `folder` keeps server.pem (the certificate, for localhost and 127.0.0.1)
-- and server.key (its private key, readable by its owner only); default:
-- https-cert in the current directory. Files already there are used as
-- they are. Clients trust the certificate with, for example,
--   curl --cacert https-cert/server.pem https://localhost:8443/

local port = tonumber(arg[1]) or 8443
local folder = arg[2] or "https-cert"
local certPath, keyPath = folder .. "/server.pem", folder .. "/server.key"

local function check(code, what)
  if code ~= 0 then error(what .. " returned " .. tostring(code) .. ": " .. tostring(vars.errorText), 2) end
end

-- One word for the shell, whatever the text holds.
local function quote(text)
  return "'" .. text:gsub("'", "'\\''") .. "'"
end

local function exists(path)
  local file = io.open(path, "rb")
  if file then file:close() end
  return file ~= nil
end

if not (exists(certPath) and exists(keyPath)) then
  -- umask 077 before anything is made: a new folder and the key are
  -- private from the moment they exist, not only once a chmod has run.
  local command = "(umask 077 && mkdir -p -- " .. quote(folder) ..
                  " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 365" ..
                  " -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1" ..
                  " -keyout " .. quote(keyPath) .. " -out " .. quote(certPath) .. ") 2>&1"
  local shell = assert(io.popen(command))
  local said = shell:read("a")
  if not shell:close() then
    error("could not make a certificate in " .. folder .. ": " .. said:gsub("%s+$", ""))
  end
  print("made a self-signed certificate in " .. folder)
end

vars.session = 0
vars.errorCode = 0
-- server? and secure?: the session's TLS context is made for the server side.
check(TCP.NewSession(ref("session"), ref("errorCode"), ref("errorText"), 1, 1), "TCP.NewSession")
-- The certificate first: the key is checked against it.
check(TCP.AddSSLCertFile(ref("session"), certPath), "TCP.AddSSLCertFile " .. certPath)
check(TCP.AddSSLKeyFile(ref("session"), keyPath), "TCP.AddSSLKeyFile " .. keyPath)
-- Read each request whole, close each connection after its answer, and keep
-- the request line as it came (dontConvert, dontConvertFL): the arguments
-- are decoded one by one after the split, so an escaped "&" or "=" in a
-- value stays part of it.
check(TCP.SetServerModes(ref("session"), 1, 1, 1, 0, 1), "TCP.SetServerModes")

vars.pattern, vars.procedure, vars.data = "", "", ""
vars.connection = 0
vars.handlers = list({"pattern", "procedure"}, {
  {"GET / ", "$home"},
  {"GET /?", "$home"},
  {"", "$other"},
})
check(TCP.SetServerHandlers(ref("session"), vars.handlers, ref("pattern"), ref("procedure"),
                            ref("connection"), ref("data")), "TCP.SetServerHandlers")
vars.name, vars.value = "", ""
vars.arguments = list{"name", "value"}
check(TCP.SetParsedArgsList(ref("session"), ref("arguments"), 1), "TCP.SetParsedArgsList")

local function escape(text)
  return (text:gsub("[&<>\"']", {["&"] = "&amp;", ["<"] = "&lt;", [">"] = "&gt;", ['"'] = "&quot;",
                                 ["'"] = "&#39;"}))
end

-- The library hands over each byte of a request as one character, which
-- reaches Lua as that character's UTF-8: back to the bytes the client sent
-- (a form's UTF-8 text).
local function requestBytes(text)
  local bytes = {}
  for _, code in utf8.codes(text) do bytes[#bytes + 1] = string.char(code & 0xFF) end
  return table.concat(bytes)
end

-- The answer goes out from a binary variable, byte for byte, so that its
-- Content-Length holds in both builds whatever the page contains.
local function answer(status, body)
  vars.reply = binary("HTTP/1.0 " .. status .. "\r\nContent-Type: text/html; charset=utf-8\r\n" ..
                      "Content-Length: " .. #body .. "\r\nConnection: close\r\n\r\n" .. body)
  TCP.SendData(ref("connection"), ref("reply"))
end

sockhost.procedure("$home", function()
  local items = {}
  for _, row in vars.arguments:rows() do
    items[#items + 1] = "<li><b>" .. escape(requestBytes(row.name)) .. "</b>: " .. escape(requestBytes(row.value)) ..
                        "</li>"
  end
  answer("200 OK", "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Sockwell over TLS</title></head>" ..
                   "<body><h1>Hello over TLS</h1><ul id=\"arguments\">" .. table.concat(items) .. "</ul></body></html>")
end)

sockhost.procedure("$other", function()
  answer("404 Not Found", "<!DOCTYPE html><html><body><h1>Not found</h1></body></html>")
end)

-- 512 connection records, as http_server.lua has them (a client that
-- trickles its handshake holds one until HandshakeTimeoutMs); only clients
-- on this machine (127.0.0.1 as an IP number) are served.
check(TCP.OpenServer(ref("session"), 512, port, 16777343), "TCP.OpenServer")
print("listening on https://127.0.0.1:" .. port .. "/")
