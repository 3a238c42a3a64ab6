-- Who is loaded: the library's versions and its command table.
--   build/bin/sockhost examples/about.lua
--   build/bin/sockhost --unicode examples/about.lua

-- Commands write into host variables passed with ref(); the return value
-- is the command's return code (0 = done).
assert(AboutSockwell(0, ref("winsock"), ref("version"), ref("logging")) == 0)
print("Sockwell " .. vars.version .. " (" .. sockhost.build .. " build), WinSock " .. vars.winsock ..
      ", logging " .. (vars.logging == 1 and "on" or "off"))

assert(TCP.Version(ref("versionText")) == 0)
print(vars.versionText)

local commands = sockhost.commands()
print(#commands .. " commands, from " .. commands[1] .. " to " .. commands[#commands])

sockhost.stop()
