-- The keep-alive server the server benchmark measures: a session without
-- auto-close, so a connection stays open after its answer and the handler
-- answers every request the client sends on it. The first request comes
-- through the handler row as any request does (read whole by the library);
-- the handler answers it and then reads the following ones itself with
-- TCP.ReadBytes, answering each complete head ("GET /" or any request
-- without a body) with the 100-byte page as HTTP/1.1, until the client
-- closes or `requests` answers have gone out on the connection; the last of
-- them says "Connection: close" and the handler closes the connection
-- (nginx's keepalive_requests does the same).
--   build-bench/bin/sockhost bench/server/keepalive_server.lua port [records [requests]]
-- While the handler serves one connection the host's thread is its: the
-- session's other connections wait, complete, until it closes.

local usage = "usage: keepalive_server.lua port [records [requests]]"
local port = assert(tonumber(arg[1]), usage)
local records = tonumber(arg[2]) or 64
local perConnection = tonumber(arg[3]) or 100
assert(perConnection >= 1, usage)
-- A head is a few dozen bytes; more than this without its end is no
-- client of the benchmark, and the connection is closed.
local headLimit = 65536
-- Every read brings at least one byte, so a connection's reads are bounded
-- by what it may send: its answers' heads and a little more.
local readLimit = perConnection * 8

local function check(code, what)
  if code ~= 0 then error(what .. " returned " .. tostring(code) .. ": " .. tostring(vars.errorText), 2) end
end

vars.session, vars.errorCode, vars.errorText = 0, 0, ""
check(TCP.NewSession(ref("session"), ref("errorCode"), ref("errorText"), 1), "TCP.NewSession")
-- Auto-read on, auto-close off; the request's bytes as they came (no
-- decoding, line feeds kept), so a head ends with CR LF CR LF.
check(TCP.SetServerModes(ref("session"), 1, 0, 1, 1, 1, 1), "TCP.SetServerModes")
-- Every read of a connection waits at most this long (seconds) for its
-- client's next bytes.
check(TCP.SetTimeout(ref("session"), "READ", 10), "TCP.SetTimeout")

vars.pattern, vars.procedure = "", ""
vars.connection, vars.closing = 0, 0
vars.data = binary("")
vars.chunk = binary("")
vars.handlers = list({"pattern", "procedure"}, {{"", "$serve"}})
check(TCP.SetServerHandlers(ref("session"), vars.handlers, ref("pattern"), ref("procedure"),
                            ref("connection"), ref("data")), "TCP.SetServerHandlers")

local body = string.rep("Sockwell ", 11) .. "\n"
assert(#body == 100, "the page is 100 bytes")
local head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100\r\n"
vars.page = head .. "\r\n" .. body
vars.lastPage = head .. "Connection: close\r\n\r\n" .. body

sockhost.procedure("$serve", function()
  local id = vars.connection
  local pending = vars.data
  local served, reads = 0, 0
  while true do
    -- Answer every complete head that has arrived, in order.
    local from = 1
    while served < perConnection do
      local ends = string.find(pending, "\r\n\r\n", from, true)
      if not ends then break end
      served = served + 1
      from = ends + 4
      TCP.SendData(id, ref(served == perConnection and "lastPage" or "page"))
    end
    pending = string.sub(pending, from)
    if served >= perConnection or #pending > headLimit or reads >= readLimit then break end
    reads = reads + 1
    vars.chunk = binary("")
    -- What is waiting, at least one byte; not 0 when the client has closed
    -- (or sent nothing for the READ time-out): the library has closed the
    -- connection then.
    if TCP.ReadBytes(id, ref("chunk"), 0) ~= 0 then return end
    pending = pending .. vars.chunk
  end
  -- Closed once the last answer is out (the close waits for its send).
  vars.closing = id
  TCP.Close(ref("closing"))
end)

-- Only clients on this machine (127.0.0.1 as an IP number) are served.
check(TCP.OpenServer(ref("session"), records, port, 16777343), "TCP.OpenServer")
print("listening on 127.0.0.1:" .. port)
io.stdout:flush()
