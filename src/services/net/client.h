#pragma once
// The room client: what the lobby, room and online screens call on the
// multiplayer service. Every operation and every report runs on the game's
// main thread; network I/O runs on a worker thread. The frame loop calls
// Poll() at the start of each frame, and all reports, remote calls and events
// are delivered inside it.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/net/value.h"

namespace qv::net {

inline constexpr const char* kDefaultServerHost = "127.0.0.1";
inline constexpr std::uint16_t kDefaultServerPort = 7350;
inline constexpr const char* kDefaultAppId = "qorvane";

// Filled by the caller from the settings store or command-line flags.
struct ClientSettings {
  std::string host = kDefaultServerHost;
  std::uint16_t port = kDefaultServerPort;
  std::string appId = kDefaultAppId;
  std::string gameVersion;  // SetGameVersion() overrides it
  std::string userId;       // empty: the server assigns one
};

enum class ClientState {
  Disconnected, Connecting, ConnectedToMaster, JoiningLobby, JoinedLobby, Joining, Joined, Leaving, Disconnecting,
};
const char* StateName(ClientState s);

enum class DisconnectCause { None, ClientDisconnect, ExceptionOnConnect, ServerClosed, ConnectionLost };
const char* CauseName(DisconnectCause c);

// Why ReconnectAndRejoin() gave up: the place in the room is lost for good.
enum class RejoinEnd {
  KeepTimeOver,  // the room no longer keeps the place (its player time-to-live is over)
  RoomGone,      // the server has no room of that name any more (a restarted server, an expired room)
  ServerGone,    // no connection could be made before the keep time was over
  Refused,       // the server refused the rejoin for another reason (the message says which)
};
const char* RejoinEndName(RejoinEnd e);

// First retry after 0.5 s, doubling up to 8 s, each delay drawn within +-20% of its step
// (capped at 8 s), so devices cut off together do not come back in one burst.
inline constexpr double kReconnectFirstDelaySeconds = 0.5;
inline constexpr double kReconnectMaxDelaySeconds = 8.0;
inline constexpr double kReconnectJitter = 0.2;

enum class RpcTarget { All, Others, MasterClient };
enum class EventGroup { All, Others, MasterClient };

struct RoomOptions {
  int maxPlayers = 0;  // 0: no limit of ours (the server caps rooms at 32)
  int playerTtlMs = 0;
  int emptyRoomTtlMs = 0;
  bool publishUserId = false;
  bool isVisible = true;
  bool isOpen = true;
  PropertyTable customRoomProperties;
};

// One room of a lobby room-list report.
struct RoomInfo {
  std::string name;
  int playerCount = 0;
  int maxPlayers = 0;
  bool removedFromList = false;
};

class Client;

// A member of the current room. A light handle: it reads the client's copy of
// the room, so it never dangles; after the room is left it reads as empty.
class Player {
 public:
  Player() = default;
  bool IsValid() const;
  int ActorNumber() const { return actor_; }
  std::string NickName() const;
  std::string UserId() const;
  bool IsLocal() const;
  bool IsMasterClient() const;
  bool IsInactive() const;
  const PropertyTable& CustomProperties() const;
  std::optional<Value> Property(const std::string& key) const;
  // Next member by ascending id, wrapping round; itself when alone.
  Player GetNext() const;
  Player GetNextFor(int actor) const;
  std::int32_t GetScore() const;
  void SetScore(std::int32_t score) const;
  void AddScore(std::int32_t delta) const;
  std::int32_t GetPlayerNumber() const;  // -1 while unset
  void SetPlayerNumber(std::int32_t number) const;
  bool operator==(const Player& o) const { return client_ == o.client_ && actor_ == o.actor_ && epoch_ == o.epoch_; }

 private:
  friend class Client;
  friend class Room;
  Player(Client* c, int actor, std::uint64_t epoch) : client_(c), actor_(actor), epoch_(epoch) {}
  Client* client_ = nullptr;
  int actor_ = 0;
  std::uint64_t epoch_ = 0;
};

// The current room, read through the client.
class Room {
 public:
  bool IsValid() const;
  std::string Name() const;
  int PlayerCount() const;  // active and inactive members
  int MaxPlayers() const;
  bool IsOpen() const;
  bool IsVisible() const;
  void SetIsOpen(bool open) const;       // master client only
  void SetIsVisible(bool visible) const;  // master client only
  const PropertyTable& CustomProperties() const;
  std::optional<Value> Property(const std::string& key) const;
  void SetCustomProperties(const PropertyTable& update) const;  // merged
  std::vector<Player> Players() const;                          // ascending id
  Player GetPlayer(int actor) const;
  int MasterClientId() const;

 private:
  friend class Client;
  explicit Room(Client* c) : client_(c) {}
  Client* client_ = nullptr;
};

struct RemoteCall {
  std::string scene, view, method;
  ValueList args;
  Player sender;  // stamped by the server; the local player for the echo of one's own call
  // The room's count of remote calls, stamped by the server: rising in the room's order, the
  // same number on every device, kept by a replayed buffer. 0 for the master client's own copy
  // of a call to the master client (it never travels).
  std::int64_t seq = 0;
  // The room's master client when the room took the call, stamped by the server: the same on
  // every device, also for a call replayed from the buffer long after the master changed
  // (ask this, not the current master, whether the sender was the master). The local player's
  // id for the master client's own copy of a call to the master client.
  int master = 0;
  bool SentByMaster() const { return master != 0 && master == sender.ActorNumber(); }
};

// A write of room properties, or of a player's properties, number or score, with the member
// who wrote it as the server stamped it ("by"). Any member may write any player's number and
// score; a screen that trusts only the master tells the two apart here.
struct PropertyWrite {
  Player target;                   // whose table; invalid for a room write
  int writer = 0;                  // actor id of the writer
  bool writerWasMaster = false;    // the writer was the master client at this point of the room's order
  PropertyTable changed;           // the custom properties written (the change only)
  std::optional<std::int32_t> number;  // the player number this write set
  std::optional<std::int32_t> score;   // the score after this write (a set or an addition)
  bool IsRoom() const { return !target.IsValid(); }
};

struct NetEvent {
  int code = 0;
  ValueList content;
  Player sender;
};

// Reports. Override what the screen needs; every call is on the main thread.
class NetListener {
 public:
  virtual ~NetListener() = default;
  virtual void OnConnectedToMaster() {}
  virtual void OnDisconnected(DisconnectCause) {}
  virtual void OnJoinedLobby() {}
  virtual void OnLeftLobby() {}
  virtual void OnRoomListUpdate(const std::vector<RoomInfo>&) {}
  virtual void OnCreatedRoom() {}
  virtual void OnCreateRoomFailed(int /*code*/, const std::string& /*message*/) {}
  virtual void OnJoinedRoom() {}
  virtual void OnJoinRoomFailed(int /*code*/, const std::string& /*message*/) {}
  virtual void OnJoinRandomFailed(int /*code*/, const std::string& /*message*/) {}
  virtual void OnLeftRoom() {}
  virtual void OnPlayerEnteredRoom(const Player&) {}
  // The player is still readable here; IsInactive() tells whether it keeps its place.
  virtual void OnPlayerLeftRoom(const Player&) {}
  virtual void OnMasterClientSwitched(const Player&) {}
  virtual void OnRoomPropertiesUpdate(const PropertyTable& /*changed*/) {}
  virtual void OnPlayerPropertiesUpdate(const Player&, const PropertyTable& /*changed*/) {}
  // Every room or player write with its writer, just before the update report above. The
  // client's copy already holds the new values.
  virtual void OnPropertiesWritten(const PropertyWrite&) {}
  // ---- reconnecting (after ReconnectAndRejoin(); see Client)
  // ATTEMPTS attempts to get back have failed; the next one is made in NEXT_DELAY seconds.
  virtual void OnReconnecting(int /*attempts*/, double /*nextDelaySeconds*/) {}
  // The client took back a kept place: after a lost connection, or by joining again by name
  // the room it had left with its place kept. Comes right after OnJoinedRoom; the room's
  // buffered calls follow in order, as for any join.
  virtual void OnRejoined() {}
  // ReconnectAndRejoin() gave up; nothing more is tried. The client may still be connected to
  // the master server (a refused rejoin) or disconnected (no server).
  virtual void OnRejoinFailed(RejoinEnd, const std::string& /*message*/) {}
  virtual void OnEvent(const NetEvent&) {}
  virtual void OnServerError(int /*code*/, const std::string& /*message*/) {}
  // Once at the end of every Poll (the turn manager keeps time here).
  virtual void OnTick() {}
};

class Transport;
struct TransportEvent;
using TransportSink = std::function<void(TransportEvent)>;
// Makes the connection for one connect; the client uses the WebSocket transport unless told otherwise.
using TransportFactory = std::function<std::unique_ptr<Transport>(const ClientSettings&, TransportSink)>;

class Client {
 public:
  Client();
  explicit Client(ClientSettings settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // ---- connection
  void SetSettings(ClientSettings s) { settings_ = std::move(s); }
  const ClientSettings& Settings() const { return settings_; }
  void SetGameVersion(std::string v) { settings_.gameVersion = std::move(v); }
  const std::string& GameVersion() const { return settings_.gameVersion; }
  void SetNickName(std::string nick);
  const std::string& NickName() const { return nick_; }
  // Where later connections go: a real server (the default) or an in-process hub.
  void SetTransportFactory(TransportFactory f) { transportFactory_ = std::move(f); }
  // The local clock in ms that server time is reckoned on; the engine gives its own.
  void SetClock(std::function<std::int64_t()> nowMs);
  void SetAutomaticallySyncScene(bool on) { autoSyncScene_ = on; }
  bool AutomaticallySyncScene() const { return autoSyncScene_; }
  bool ConnectUsingSettings();
  void Disconnect();
  // After a lost connection: connect again and take back the place in the last room. The
  // first attempt is made at once; failed ones are retried with back-off (see
  // kReconnectFirstDelaySeconds) and reported with OnReconnecting, until the room's keep time
  // (its player time-to-live, counted from the loss) is over or the server refuses: then
  // OnRejoinFailed. Success reports OnJoinedRoom and OnRejoined. While it keeps trying, a
  // failed attempt reports no OnDisconnected, and calling this again changes nothing (true).
  // Disconnect() or ConnectUsingSettings() stop it.
  bool ReconnectAndRejoin();
  bool Reconnecting() const { return reconnect_.has_value(); }
  // Failed attempts of the reconnect in progress (0 before the first one has failed).
  int ReconnectFailures() const { return reconnect_ ? reconnect_->failures : 0; }
  // Seconds until the next attempt, or 0 while one is in flight or none is planned.
  double ReconnectDelaySeconds() const;
  // How the last reconnect ended, when it gave up; cleared by the next successful join.
  std::optional<RejoinEnd> LastRejoinEnd() const { return lastRejoinEnd_; }
  // Connections this client has opened or tried to open (diagnostics and tests).
  int ConnectionAttempts() const { return connectAttempts_; }
  // Where the back-off's jitter comes from: uniform in [0, 1). The engine gives its own.
  void SetRandom(std::function<double()> uniform01);
  // Cuts the connection as a network fault would: the room keeps the place for its time-to-live.
  void DropConnection();
  // True when this client's connections go to a server that keeps the wall clock, not to an
  // in-process hub on a virtual clock (scripted waits then take real time).
  bool RealTimeServer() const;

  bool IsConnected() const;
  bool IsConnectedAndReady() const;
  bool InLobby() const { return state_ == ClientState::JoinedLobby; }
  bool InRoom() const { return state_ == ClientState::Joined; }
  ClientState State() const { return state_; }
  int CountOfRooms() const { return roomCount_; }
  const std::string& UserId() const { return userId_; }
  // Server clock in ms, from the last greeting (turn timing).
  std::int64_t ServerTimeMs() const;

  // ---- lobby and rooms
  bool JoinLobby();
  bool LeaveLobby();
  bool CreateRoom(const std::string& name, const RoomOptions& options);
  bool JoinOrCreateRoom(const std::string& name, const RoomOptions& options);
  bool JoinRoom(const std::string& name);
  bool JoinRandomRoom();
  bool RejoinRoom(const std::string& name);
  bool LeaveRoom(bool becomeInactive);

  Room CurrentRoom() { return Room(this); }
  // The current room was entered by taking back a kept place (same player id): a rejoin
  // after a lost connection, or a join by name of the room left with the place kept. A lobby
  // charges nothing for this.
  bool Rejoined() const { return room_ && room_->rejoined; }
  Player LocalPlayer();
  bool IsMasterClient() const;
  // Replaces the local player's table; it goes with the player into every room.
  void SetLocalPlayerProperties(const PropertyTable& table);
  const PropertyTable& LocalPlayerProperties() const { return localProps_; }

  // ---- scenes and remote calls
  // The engine tells the client about every scene it has loaded.
  void SetCurrentScene(const std::string& scene);
  const std::string& CurrentScene() const { return scene_; }
  // Called when the room's master client loads a scene and automatic scene
  // sync is on; the engine loads it between frames.
  void SetSceneLoader(std::function<void(const std::string&)> loader) { sceneLoader_ = std::move(loader); }
  // Master client: load a scene for the whole room (this device included).
  bool LoadLevel(const std::string& scene);

  // A receiver of remote calls: a controller of a scene, named by its target
  // (networked view). Calls for the current scene that arrive before their
  // receiver registers are held and delivered in order once it does.
  using RpcHandler = std::function<void(const RemoteCall&)>;
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& o) noexcept : client_(o.client_), id_(o.id_) { o.client_ = nullptr; }
    Registration& operator=(Registration&& o) noexcept;
    ~Registration() { Reset(); }
    void Reset();

   private:
    friend class Client;
    Registration(Client* c, std::uint64_t id) : client_(c), id_(id) {}
    Client* client_ = nullptr;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Registration RegisterReceiver(const std::string& scene, const std::string& view, RpcHandler handler);
  // The room's order is the order. All: the server sends the call to every member, the
  // sender included, and every device runs it when it arrives, so four devices run the same
  // calls in the same order; the sender's copy comes back with `sender` = the local player
  // (show a pending state until then). Others: the other members only. MasterClient: the
  // master only; when this device is the master its own copy runs in the next Poll, without
  // the server. True when the call was sent (or queued for the master's own copy).
  bool Rpc(const std::string& view, const std::string& method, RpcTarget target, ValueList args);

  bool RaiseEvent(int code, ValueList content, EventGroup group, bool reliable = true);

  // ---- reports
  void AddListener(NetListener* l);
  void RemoveListener(NetListener* l);

  // Delivers everything that arrived since the last call. Main thread only.
  void Poll();

  // Sends bytes as they are (diagnostics and tests of the server's defences).
  void SendRawFrameForTests(std::string frame);
  // Takes FRAME as if the server had sent it; handled by the next Poll (the client's fuzz target).
  void ReceiveFrameForTests(std::string_view frame);

 private:
  friend class Player;
  friend class Room;
  struct PlayerState {
    int actor = 0;
    std::string nick, userId;
    PropertyTable props;
    std::optional<std::int32_t> number, score;
    bool inactive = false;
  };
  struct RoomState {
    bool rejoined = false;
    std::string name;
    int maxPlayers = 0, playerTtlMs = 0, emptyRoomTtlMs = 0;
    bool open = true, visible = true, publishUserId = false;
    PropertyTable props;
    std::map<int, PlayerState> players;
    int master = 0;
    int localActor = 0;
  };
  struct Receiver {
    std::string scene, view;
    RpcHandler handler;
  };
  struct Inbound;

  struct Reconnect {
    int failures = 0;
    std::int64_t deadlineMs = 0;  // keep time over: the last attempt is made here
    std::int64_t nextAtMs = -1;   // -1 while an attempt is in flight
    double stepSeconds = kReconnectFirstDelaySeconds;
  };
  bool Connect(bool rejoinAfter);
  void ReconnectAttemptFailed(const std::string& why);
  void EndReconnect(RejoinEnd end, const std::string& message);
  void RunReconnect();
  std::optional<Reconnect> reconnect_;
  std::optional<RejoinEnd> lastRejoinEnd_;
  std::int64_t keptUntilMs_ = 0;  // until when the last room keeps this client's place
  int lastTtlMs_ = 0;
  int connectAttempts_ = 0;
  std::function<double()> random01_;
  bool SendJson(const void* json);  // nlohmann::json*, kept out of this header
  bool Ready(const char* what) const;
  void Handle(Inbound& in);
  void HandleMessage(const void* json);
  void OnJoined(const void* json);
  void ClearRoom();
  void DeliverCall(RemoteCall call);
  void FlushHeld();
  void Unregister(std::uint64_t id);
  template <class F>
  void Notify(F&& f);
  void PushLocal(RemoteCall call);
  const PlayerState* FindPlayer(int actor) const;
  void WritePlayerStat(int actor, const char* op, std::int32_t value, bool add);

  ClientSettings settings_;
  std::string nick_;
  std::string userId_;
  bool autoSyncScene_ = false;
  ClientState state_ = ClientState::Disconnected;
  DisconnectCause pendingCause_ = DisconnectCause::None;
  int roomCount_ = 0;
  std::optional<RoomState> room_;
  std::uint64_t roomEpoch_ = 0;
  PropertyTable localProps_;
  std::string scene_;
  std::function<void(const std::string&)> sceneLoader_;
  std::string lastRoomName_, lastToken_;
  bool rejoinOnWelcome_ = false;
  // The join in flight and the state it started from.
  std::string joinOp_;
  ClientState joinFrom_ = ClientState::ConnectedToMaster;
  // Cluster: a join answered with the address of the node that holds the room is sent again
  // there, on a new connection with the same user id; the screen sees one join.
  bool SendJoin(const void* json);
  void FollowMove(const std::string& host, int port);
  std::string joinFrame_;
  // A join the server refused as busy goes again after a pause, a few times; the screen hears
  // of it only if the server stays busy.
  int busyRetries_ = 0;
  std::int64_t busyRetryAtMs_ = -1;
  void RetryBusyJoin();
  std::optional<std::pair<std::string, std::uint16_t>> node_;  // the room's node, when moved
  bool following_ = false;
  int moves_ = 0;
  void EnterJoining(const char* op);
  void ReportJoinFailed(const std::string& req, int code, const std::string& msg);
  bool helloSent_ = false;  // on this connection; later requests queue behind it
  bool CanSend() const;
  std::int64_t serverTimeBase_ = 0;
  std::int64_t localTimeBase_ = 0;
  std::function<std::int64_t()> nowMs_;
  TransportFactory transportFactory_;

  std::map<std::uint64_t, Receiver> receivers_;
  std::uint64_t nextReceiverId_ = 1;
  std::deque<RemoteCall> held_;
  std::vector<NetListener*> listeners_;
  int notifying_ = 0;
  bool listenersDirty_ = false;

  std::unique_ptr<Transport> transport_;
  std::uint64_t generation_ = 0;
  struct Inbox;
  std::shared_ptr<Inbox> inbox_;
};

// The name screens know it by: engine().Service<net::RoomClient>().
using RoomClient = Client;

}  // namespace qv::net
