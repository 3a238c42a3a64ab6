-- The encoding and digest commands: each works on a host variable in place
-- or writes its result into one.
--   build/bin/sockhost examples/encoding.lua

local function check(code, command)
  if code ~= 0 then error(command .. " returned " .. tostring(code), 2) end
end

-- Base64 in place, and back.
vars.text = "Grüße & more"
check(TCP.Base64Encode(ref("text")), "TCP.Base64Encode")
print("Base64:   " .. vars.text)
check(TCP.Base64Decode(ref("text")), "TCP.Base64Decode")
print("decoded:  " .. vars.text)

-- Percent escapes as a form or a URL query needs them.
vars.query = "name=Ann Lee&note=50% off"
check(TCP.HexEncode(ref("query")), "TCP.HexEncode")
print("escaped:  " .. vars.query)
check(TCP.HexDecode(ref("query")), "TCP.HexDecode")
print("restored: " .. vars.query)

-- Every occurrence of a key replaced.
vars.page = "Hello, {name}! Bye, {name}."
check(TCP.ExpandKeys(ref("page"), "{name}", "Ann"), "TCP.ExpandKeys")
print("expanded: " .. vars.page)

-- Binary data between a text prefix and suffix.
vars.payload = binary("\1\2\3")
check(TCP.WrapBinary("<", ref("payload"), ">"), "TCP.WrapBinary")
print("wrapped:  " .. #vars.payload .. " bytes, " .. vars.payload:gsub(".", function(c)
  return string.format("%02x", c:byte())
end))

-- The MD5 digest of a text, as 32 hex digits.
check(TCP.MD5Digest("The quick brown fox jumps over the lazy dog", ref("digest")), "TCP.MD5Digest")
print("MD5:      " .. vars.digest)

-- A CRAM-MD5 login answer (the example exchange of RFC 2195).
local challenge = "PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+"
check(TCP.MakeCRAMresponse(challenge, "tim", "tanstaaftanstaaf", ref("response")), "TCP.MakeCRAMresponse")
print("CRAM-MD5: " .. vars.response)

sockhost.stop()
