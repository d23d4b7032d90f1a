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
  Player sender;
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
  // After a lost connection: connect again and take back the place in the last room.
  bool ReconnectAndRejoin();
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
  // The sender's own copy (All, or MasterClient when it is the master) runs in
  // the next Poll, before the next frame.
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

  bool Connect(bool rejoinAfter);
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
