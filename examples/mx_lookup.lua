-- Mail exchangers of a domain and their addresses, from the library's own
-- DNS client: TCP.MailExchangeHosts lists the MX records, TCP.DNSQuery asks
-- for each exchanger's A records. The name server is the one of the
-- settings file (DhcpNameServer, else DefaultNameServer; see
-- examples/README.md), so the lookup can go to a server of your choice:
--   SOCKWELL_SETTINGS=dns.ini build/bin/sockhost examples/mx_lookup.lua domain

local domain = arg[1]
if domain == nil or domain == "" then
  io.stderr:write("usage: sockhost examples/mx_lookup.lua domain\n")
  os.exit(2)
end

local failures = {[3] = "the name or the query is unusable", [6] = "the exchange with the name server failed",
                  [9] = "the name server did not answer in time"}

local function check(code, what)
  if code ~= 0 then error(what .. ": " .. (failures[code] or "returned " .. tostring(code)), 2) end
end

-- The exchangers, sorted by preference (the answer gives them in any order).
vars.pref, vars.host = 0, ""
vars.mx = list{"pref", "host"}
check(TCP.MailExchangeHosts(domain, vars.mx, ref("pref"), ref("host")), "MX lookup of " .. domain)
-- The command gives a preference as a signed 16-bit number; on the wire it
-- is unsigned (0 to 65535), so one above 32767 comes back negative.
local exchangers = {}
for _, row in vars.mx:rows() do
  local pref = math.tointeger(row.pref) or 0
  if pref < 0 then pref = pref + 65536 end
  exchangers[#exchangers + 1] = {pref = pref, host = row.host}
end
table.sort(exchangers, function(a, b)
  if a.pref ~= b.pref then return a.pref < b.pref end
  return a.host < b.host
end)

-- One list takes every record of an answer: its section (1 the question,
-- 2 an answer ...), owner, time to live, class, type, data and a number.
vars.section, vars.ttl, vars.number = 0, 0, 0
vars.owner, vars.class, vars.type, vars.data = "", "", "", ""
vars.records = list{"section", "owner", "ttl", "class", "type", "data", "number"}

local function addresses(name)
  check(TCP.DNSQuery(name, "A", vars.records, ref("section"), ref("owner"), ref("ttl"), ref("class"), ref("type"),
                     ref("data"), ref("number")), "A lookup of " .. name)
  local found = {}
  for _, row in vars.records:rows() do
    if row.section == 2 and row.type == "A" then found[#found + 1] = row.data end
  end
  table.sort(found)
  return found
end

if #exchangers == 0 then
  print(domain .. " has no mail exchangers")
else
  print("mail exchangers of " .. domain .. ":")
  for _, exchanger in ipairs(exchangers) do
    local found = addresses(exchanger.host)
    print(string.format("  %5d %s  %s", exchanger.pref, exchanger.host,
                        #found > 0 and table.concat(found, " ") or "(no address)"))
  end
end
sockhost.stop()
