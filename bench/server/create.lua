-- POST order creations, each with a phone number of its own, and count the orders that came back.
-- Each thread has one connection and stops right after an answer once the time is up, so no request
-- is in flight at the end: every order the server stored was answered and counted here.
local threads = {}
local index = 0

-- Wall-clock seconds; the Lua of wrk has no finer clock of its own.
local function now()
    local file = io.open("/proc/uptime")
    local seconds = file:read("*n")
    file:close()
    return seconds
end

function setup(thread)
    thread:set("index", index)
    index = index + 1
    table.insert(threads, thread)
end

function init(args)
    created = 0
    failed = 0
    sent = 0
    seconds = tonumber(args[1]) or 10
    -- Runs loading several instances at once pass their own number, so their phone numbers differ.
    instance = tonumber(args[2]) or 0
    started = now()
    elapsed = 0
end

function request()
    sent = sent + 1
    local phone = string.format("13%d%08d", 5 + (instance * 16 + index) % 5,
        ((instance * 16 + index) * 1000000 + sent) % 100000000)
    local product = 1 + sent % 6
    return wrk.format("POST", nil, {["Content-Type"] = "application/x-www-form-urlencoded"},
        string.format("version=20240111140552&id=%d&phone=%s&channel=id", product, phone))
end

function response(status, headers, body)
    if status == 200 and body:find('"order_sn"', 1, true) then
        created = created + 1
    else
        failed = failed + 1
    end
    local t = now() - started
    if t >= seconds then
        elapsed = t
        wrk.thread:stop()
    end
end

function done(summary, latency, requests)
    local c, f, longest = 0, 0, 0
    for _, thread in ipairs(threads) do
        c = c + thread:get("created")
        f = f + thread:get("failed")
        longest = math.max(longest, thread:get("elapsed"))
    end
    io.write(string.format("orders created: %d, failed answers: %d\n", c, f))
    if longest > 0 then
        io.write(string.format("creates per second over %.2f s: %.1f\n", longest, c / longest))
    end
end
