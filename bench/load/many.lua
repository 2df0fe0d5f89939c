-- A site of many small files asked for at random: every request names one
-- of COUNT files spread over FOLDERS folders under PREFIX, so that a
-- server's caches of file status and open files see a working set larger
-- than they may hold. Arguments (after wrk's "--"): PREFIX COUNT FOLDERS.
-- The paths are made once per thread, so choosing one costs a random
-- number and nothing else on the client's side.
local requests, count

init = function(args)
  local prefix, folders = args[1] or "many", tonumber(args[3] or "256")
  count = tonumber(args[2] or "32768")
  requests = {}
  for i = 0, count - 1 do
    requests[i + 1] = wrk.format("GET", string.format("/%s/d%03d/f%06d.bin", prefix, i % folders, i))
  end
  math.randomseed(os.time() + tonumber(tostring(requests):match("0x(%x+)") or "0", 16) % 100000)
end

request = function()
  return requests[math.random(count)]
end
