/*
 * Supplies the two hooks by which a call gets and gives up its agent-assist connection. The open
 * hook fills a copy of the tuning with the address of the session's agent, makes a client and
 * starts it with the opening messages; the close hook finds that client again behind the interface
 * and ends it with the closing ones. In between, the holder of the connection builds a text with
 * SendMessage and passes it to Write, two separate steps.
 */
#include "vekapp/agent_assist_seam.h"

#include "recorddata/readcallsignal.h"
#include "vekws/kab.h"

namespace vek {

namespace {

// The session's connection: its messages are built with KAB and queued on the websocket client.
class AgentAssistClient final : public AgentAssistConn {
 public:
  AgentAssistClient(WSClientOptions options, std::string room, std::string agentID,
                    std::string caller)
      : client_(std::move(options)),
        room_(std::move(room)),
        agentID_(std::move(agentID)),
        caller_(std::move(caller)) {}

  std::string SendMessage(std::string_view txrx, std::string_view roomID, std::string_view message,
                          int64_t seq) override {
    KAB k;
    k.SendMessage(txrx, roomID, message, seq);
    // The KAB leaves the built text in its message member; it is a local, so the text can be moved
    // out.
    return std::move(k.message);
  }

  VekErr Write(const std::string& message) override { return client_.Write(message); }

  void Open() {
    KAB k;
    // A braced list is evaluated left to right, so the shared KAB builds the messages in the order
    // written.
    client_.Start(
        {k.Connect(), k.Subscribe(room_), k.RoomIn(room_, agentID_), k.CallStart(room_, caller_)});
  }

  void End() {
    KAB k;
    // Undoes Open in reverse: the call first, then the room, then the connection.
    client_.Close({k.CallEnd(room_, caller_), k.RoomOut(room_, agentID_), k.Disconnect()});
  }

 private:
  WSClient client_;
  const std::string room_;
  const std::string agentID_;
  const std::string caller_;
};

}  // namespace

AgentAssistSeam NewAgentAssistSeam(WSClientOptions tuning) {
  AgentAssistSeam seam;
  seam.open = [tuning](VekSession& session,
                       const CallSignal& start) -> std::shared_ptr<AgentAssistConn> {
    const AgentConfig* agent = session.GetAgentConfig();
    // Without an agent there is no address to connect to: the call gets a null connection, which
    // the close hook accepts.
    if (agent == nullptr) return nullptr;
    // The captured tuning is const and serves later calls too, so each call fills in a copy.
    WSClientOptions options = tuning;
    options.ip = agent->WebSocket.IP;
    options.port = agent->WebSocket.Port;
    options.path = agent->WebSocket.Path;
    options.sessionID = session.GetSessionID();
    auto conn = std::make_shared<AgentAssistClient>(std::move(options), agent->Name,
                                                    std::string(CutAtZero(start.AgentID)),
                                                    std::string(CutAtZero(start.CustID)));
    conn->Open();
    return conn;
  };
  seam.close = [](VekSession&, const std::shared_ptr<AgentAssistConn>& conn) {
    // Casting a null pointer gives null, so closing a call that never got a connection does
    // nothing.
    if (auto client = std::dynamic_pointer_cast<AgentAssistClient>(conn)) client->End();
  };
  return seam;
}

}  // namespace vek
