-- An HTTP server written as a host program. Each request goes to the
-- handler row whose pattern begins its first line; the handler answers with
-- TCP.SendData and the session closes the connection after the answer.
--   /          a form
--   /echo      the form's values, posted, echoed back (HTML-escaped)
--   /status    the server's busy counters from TCP.Status
--   /source    this script's own text, sent from its file by TCP.SendFileData
--   anything else: 404
-- Every page ends with the address and port that served it, which tells
-- the processes apart behind a proxy (examples/nginx/run).
--   build/bin/sockhost examples/http_server.lua [port]

local port = tonumber(arg[1]) or 8080

local function check(code, what)
  if code ~= 0 then error(what .. " returned " .. tostring(code) .. ": " .. tostring(vars.errorText), 2) end
end

vars.session = 0
vars.errorCode = 0
check(TCP.NewSession(ref("session"), ref("errorCode"), ref("errorText"), 1), "TCP.NewSession")
-- Read each request whole, close each connection after its answer, and
-- keep the request's bytes as they came (dontConvert): the arguments are
-- decoded one by one after the split, so an escaped "&" or "=" in a value
-- stays part of it.
check(TCP.SetServerModes(ref("session"), 1, 1, 1), "TCP.SetServerModes")

-- The handler rows: pattern and procedure. The fields named after them
-- receive, for each request, the pattern matched, the connection id and the
-- request's data.
vars.pattern, vars.procedure, vars.data = "", "", ""
vars.connection = 0
vars.handlers = list({"pattern", "procedure"}, {
  {"GET / ", "$home"},
  {"POST /echo", "$echo"},
  {"GET /status", "$status"},
  {"GET /source", "$source"},
  {"", "$other"},
})
check(TCP.SetServerHandlers(ref("session"), vars.handlers, ref("pattern"), ref("procedure"),
                            ref("connection"), ref("data")), "TCP.SetServerHandlers")

-- A request's arguments (the query, or the posted form), decoded.
vars.name, vars.value = "", ""
vars.arguments = list{"name", "value"}
check(TCP.SetParsedArgsList(ref("session"), ref("arguments"), 1), "TCP.SetParsedArgsList")

local function escape(text)
  return (text:gsub("[&<>\"']", {["&"] = "&amp;", ["<"] = "&lt;", [">"] = "&gt;", ['"'] = "&quot;",
                                 ["'"] = "&#39;"}))
end

-- No Content-Length: the bytes on the wire are not Lua's count of the
-- body (text from the library reaches Lua one character a byte, each
-- written in UTF-8), so the end of the connection, which the session closes
-- after the answer, marks the end of the body. X-Served-By names this
-- process's port, which tells several servers behind one proxy apart.
local servedBy = "127.0.0.1:" .. port
local function answer(status, body)
  vars.reply = "HTTP/1.0 " .. status .. "\r\nContent-Type: text/html; charset=utf-8\r\n" ..
               "X-Served-By: " .. servedBy .. "\r\nConnection: close\r\n\r\n" .. body
  TCP.SendData(ref("connection"), ref("reply"))
end

local function page(title, content)
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" .. title .. "</title></head><body>" ..
         content .. "<p id=\"served-by\">Served by " .. servedBy .. "</p></body></html>"
end

sockhost.procedure("$home", function()
  answer("200 OK", page("Sockwell", [[
<h1>Sockwell</h1>
<form method="post" action="/echo">
<p><label>Name <input name="name" id="name"></label></p>
<p><label>Message <input name="message" id="message"></label></p>
<p><button type="submit" id="send">Send</button></p>
</form>
<p><a href="/status">Server status</a></p>]]))
end)

sockhost.procedure("$echo", function()
  local items = {}
  for _, row in vars.arguments:rows() do
    items[#items + 1] = "<li><b>" .. escape(row.name) .. "</b>: <span class=\"value\">" .. escape(row.value) ..
                        "</span></li>"
  end
  answer("200 OK", page("Echo", "<h1>You sent</h1><ul id=\"echo\">" .. table.concat(items) .. "</ul>" ..
                                "<p><a href=\"/\">Back</a></p>"))
end)

sockhost.procedure("$status", function()
  vars.selector, vars.sentence = 0, ""
  TCP.Status(ref("session"), ref("selector"), ref("sentence"))
  local peak = vars.sentence
  vars.selector = -2
  TCP.Status(ref("session"), ref("selector"), ref("sentence"))
  answer("200 OK", page("Status", "<h1>Status</h1><p id=\"peak\">" .. escape(peak) .. "</p><p id=\"busy\">" ..
                                  escape(vars.sentence) .. "</p>"))
end)

-- The file goes out after the prefix, and the session closes the
-- connection at its end, which tells the client where the body ends.
local scriptPath = arg[0]
sockhost.procedure("$source", function()
  TCP.SendFileData(ref("connection"), scriptPath,
                   "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n")
end)

sockhost.procedure("$other", function()
  answer("404 Not Found", page("Not found", "<h1>Not found</h1>"))
end)

-- 512 connection records, as many as nginx gives a worker by default: each
-- holds one client from its connect to its answer, so a client that sends
-- slowly holds one until its deadline (the settings HeadTimeoutMs and
-- BodyTimeoutMs) and the others wait in the listen queue only once all are
-- taken. A record is a waiting thread and a
-- 32 KB buffer. Only clients on this machine (127.0.0.1, as an IP number:
-- its four bytes read little-endian) are served.
check(TCP.OpenServer(ref("session"), 512, port, 16777343), "TCP.OpenServer")
print("listening on http://127.0.0.1:" .. port .. "/")
