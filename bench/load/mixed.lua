-- A fresh connection carrying ten pipelined requests of every kind the other
-- scenarios ask for one at a time (a small file, a folder's index, a missing
-- file, a range, a 100 KiB file, the site's root), the last of which closes
-- it: the shape of a browser's or a crawler's visit, where new connections,
-- pipelining and responses of every size meet on one loop.
local paths = {
  {"/f1k.bin"}, {"/docs/"}, {"/missing.bin"}, {"/f100k.bin", {["Range"] = "bytes=0-99"}},
  {"/"}, {"/f1k.bin"}, {"/f100k.bin"}, {"/missing.bin"}, {"/noindex/a.txt"},
  {"/f1k.bin", {["Connection"] = "close"}},
}

local visit

init = function(args)
  local parts = {}
  for i, p in ipairs(paths) do
    parts[i] = wrk.format("GET", p[1], p[2])
  end
  visit = table.concat(parts)
end

request = function()
  return visit
end
