// The agent-assist client of "voicecapture" calls, as the call intake makes and ends it: at call
// start a websocket client to the agent's WEBSOCKET server that greets the server with Connect,
// Subscribe (the agent name), RoomIn (room: the agent name; agent: the call's AgentID) and
// CallStart on every connection; at call end CallEnd, RoomOut and Disconnect after everything the
// call still holds, then the websocket is closed. The connection is made in the background, so a
// call start never waits for the server; a server that cannot be reached is logged and the call
// is transcribed all the same.
#pragma once

#include "vekintake/vekintake.h"
#include "vekws/ws_client.h"

namespace vek {

// `tuning` gives the time-outs, backoff and hold bounds (the address comes from each agent's
// WEBSOCKET element, the server id from the session number).
AgentAssistSeam NewAgentAssistSeam(WSClientOptions tuning = {});

}  // namespace vek
