-- wrk script: POST process requests to the scenario bot, cycling through a greeting, a scripted
-- follow-up, a relay turn between two tokens and a hang-up.
local bodies = {
  '{"token":"","oprMngCode":"VEK_RCP","method":"INIT","talkText":"","callId":"1700000000123456789@agent1","dnis":"1000","telNo":"01012345678","mentType":"VOICE","data":{"use":false}}',
  '{"token":"17000000-00-1234567891700","oprMngCode":"VEK_RCP","method":"STT","talkText":"","callId":"1700000000123456789@agent1","dnis":"1000","telNo":"01012345678","mentType":"VOICE","data":{}}',
  '{"token":"A","oprMngCode":"VEK_RCP","method":"STT","talkText":"hello there","callId":"1700000000123456789@agent1","dnis":"1000","telNo":"01012345678","mentType":"VOICE","data":{"use":true,"token":"B"}}',
  '{"token":"T","oprMngCode":"VEK_RCP","method":"HANGUP","talkText":"","callId":"1700000000123456789@agent1","dnis":"1000","telNo":"01012345678","mentType":"VOICE","data":{}}',
}
local n = 0
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json;charset=UTF-8"

request = function()
  n = n + 1
  return wrk.format(nil, nil, nil, bodies[(n % #bodies) + 1])
end

done = function(summary, latency, requests)
  io.write(string.format("requests/s: %.0f  p50: %.2f ms  p99: %.2f ms  errors: %d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000,
    latency:percentile(99) / 1000, summary.errors.status + summary.errors.connect +
    summary.errors.read + summary.errors.write + summary.errors.timeout))
end
