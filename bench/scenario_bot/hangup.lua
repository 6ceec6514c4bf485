-- wrk script for the side-by-side runs: the same HANGUP turn on every request, which the daemon's
-- scenario bot and the Go reference (gobot/) answer with the same bytes.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json;charset=UTF-8"
wrk.body = '{"token":"17000000-00-1234567891700","oprMngCode":"VEK_RCP","method":"HANGUP","talkText":"","callId":"1700000000123456789@agent1","dnis":"1000","telNo":"01012345678","mentType":"VOICE","data":{}}'

done = function(summary, latency, requests)
  io.write(string.format("requests/s: %.0f  p50: %.2f ms  p99: %.2f ms  errors: %d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000,
    latency:percentile(99) / 1000, summary.errors.status + summary.errors.connect +
    summary.errors.read + summary.errors.write + summary.errors.timeout))
end
