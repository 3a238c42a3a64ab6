-- A scheduled procedure: TCP.ScheduleProcedure asks the event handler to
-- run a procedure, by name, at a time of day. The handler's timer checks the
-- table once a period and runs what is due on the host's main thread, from
-- the message loop; the procedure schedules itself again until it has run
-- `count` times, then stops the loop.
--   build/bin/sockhost examples/schedule.lua [count]
-- The procedure is scheduled for the current minute, which counts as due
-- at the timer's next check. The timer checks once a minute unless the
-- settings file says otherwise (TimerPeriod under
-- SOFTWARE\Sockwell\Sockherald, in milliseconds), so each run can take up
-- to a minute; examples/README.md shows a settings file with a short period.

local count = math.tointeger(tonumber(arg[1])) or 2
if count < 1 then count = 1 end
local runs = 0

-- A time of day is minutes to the library, so the minute the clock shows
-- when the command runs is the one that counts. Should the minute change
-- between reading the clock and the command, the entry would wait for that
-- time tomorrow: then the table is emptied and the current minute asked for
-- again.
local function scheduleForNow(name)
  for _ = 1, 3 do
    local minute = os.date("%H:%M")
    local code = TCP.ScheduleProcedure(name, minute)
    if code ~= 0 then error("TCP.ScheduleProcedure returned " .. tostring(code), 2) end
    if os.date("%H:%M") == minute then return minute end
    TCP.ScheduleProcedure("", "0:00")
  end
  error("the clock kept changing its minute", 2)
end

sockhost.procedure("$reminder", function()
  runs = runs + 1
  if runs < count then
    scheduleForNow("$reminder")
    print("$reminder ran (" .. runs .. " of " .. count .. "), scheduled again")
  else
    print("$reminder ran (" .. runs .. " of " .. count .. ")")
    print("done")
    sockhost.stop()
  end
end)

print("scheduled $reminder for " .. scheduleForNow("$reminder"))
print("waiting for the event handler's timer")
