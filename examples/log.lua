-- A log file of the script's own: TCP.WriteToLog appends (or replaces),
-- TCP.ReadFromLog reads the whole file or a slice of it.
--   build/bin/sockhost examples/log.lua [file]

local path = arg[1] or "example-log.txt"

assert(TCP.WriteToLog(path, "first entry; ", 1) == 0)  -- 1: replace the file
assert(TCP.WriteToLog(path, "second entry") == 0)      -- appended

assert(TCP.ReadFromLog(path, ref("content")) == 0)
print("whole file: " .. vars.content)

assert(TCP.ReadFromLog(path, ref("slice"), 13, 6) == 0)  -- 6 bytes from byte 13
print("slice:      " .. vars.slice)

print("missing:    " .. TCP.ReadFromLog(path .. ".none", ref("nothing")))  -- 12: cannot open

sockhost.stop()
