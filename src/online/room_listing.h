#pragma once
// The lobby's list of open rooms: one row per room, matched by exact name. The rows are copies
// of the scene's row template; the list shows a window of them with two arrows to move it.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/controller.h"
#include "services/net/client.h"

namespace qv {

class RoomsCanvases;
class RoomListingMenu;

// One room row.
class RoomListing {
 public:
  Widget* row = nullptr;    // the row's object (its button)
  Widget* _Text = nullptr;  // "#" and the room's name
  net::RoomInfo RoomInfo;

  RoomListing(RoomListingMenu& menu, Widget* rowObject);
  void SetRoomInfo(const net::RoomInfo& roomInfo);
  // Joins this room; the try costs what every try to enter a room costs.
  void Onclick_Button();

 private:
  RoomListingMenu& menu_;
};

class RoomListingMenu : public Controller, public net::NetListener {
 public:
  Widget* _content = nullptr;
  Widget* _roomListing = nullptr;  // row template
  std::vector<std::unique_ptr<RoomListing>> _listing;
  RoomsCanvases* _roomsCanvases = nullptr;
  int visibleRows = 5;
  float rowHeight = 64;

  void Describe(Binder& b) override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

  void FirstInitialize(RoomsCanvases* canvases) { _roomsCanvases = canvases; }
  void OnRoomListUpdate(const std::vector<net::RoomInfo>& roomList) override;
  // The client has joined a room (any path, either role): room panel up, rows gone.
  void OnJoinedRoomHere();
  // The connection is gone: the rows no longer say what the server has.
  void Clear();
  // Moves the shown window of rows by STEPS rows.
  void ScrollRooms(int steps);
  int FirstShown() const { return first_; }
  RoomListing* Find(const std::string& name) const;

 private:
  friend class RoomListing;
  void Layout();
  net::RoomClient* net_ = nullptr;
  bool listening_ = false;
  int first_ = 0;
  std::unordered_map<std::string, RoomListing*> byName_;
};

}  // namespace qv
