-- Procedures run from the host's message loop: the script registers them
-- by name and asks for them to be run later; the loop runs until one of
-- them stops it (or Ctrl-C).
--   build/bin/sockhost examples/ticker.lua [count]

local remaining = tonumber(arg[1]) or 3

sockhost.procedure("$tick", function()
  print("tick " .. remaining)
  remaining = remaining - 1
  if remaining > 0 then
    sockhost.after(0.2, "$tick")
  else
    sockhost.after(0, function()
      print("done")
      sockhost.stop()
    end)
  end
end)

sockhost.after(0, "$tick")
print("waiting in the message loop")
